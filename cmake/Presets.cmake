# quiltape_add_presets (<target> TABLE <json> SHARED_CODE <library> LV2_URI <uri>)
#
# Makes the factory presets from their one table: the build tool
# quiltape-presets feeds each preset's settings to the plug-in's own code and
# writes the VST3 preset files into <build>/presets/vst3, one per preset named
# for it, and the LV2 presets into <build>/presets/lv2, which the LV2 bundle
# takes in (quiltape_add_lv2_bundle's PRESETS). The preset names are read from
# the table when configuring, so editing the table reconfigures.

function (quiltape_add_presets target)
    cmake_parse_arguments (arg "" "TABLE;SHARED_CODE;LV2_URI" "" ${ARGN})

    add_executable (quiltape-presets "${PROJECT_SOURCE_DIR}/tools/PresetMaker.cpp")
    target_compile_options (quiltape-presets PRIVATE ${QUILTAPE_WARNINGS})
    target_link_libraries (quiltape-presets PRIVATE ${arg_SHARED_CODE})

    set_property (DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${arg_TABLE}")
    file (READ "${arg_TABLE}" table)
    string (JSON count LENGTH "${table}")
    math (EXPR last "${count} - 1")

    set (vst3Folder "${CMAKE_BINARY_DIR}/presets/vst3")
    set (lv2Folder "${CMAKE_BINARY_DIR}/presets/lv2")
    set (outputs "${lv2Folder}/manifest.ttl" "${lv2Folder}/presets.ttl")

    foreach (index RANGE ${last})
        string (JSON name GET "${table}" ${index} name)
        list (APPEND outputs "${vst3Folder}/${name}.vstpreset")
    endforeach()

    add_custom_command (OUTPUT ${outputs}
        COMMAND ${CMAKE_COMMAND} -E rm -rf "${vst3Folder}" "${lv2Folder}"
        COMMAND quiltape-presets "${arg_TABLE}" --vst3 "${vst3Folder}" --lv2 "${lv2Folder}" --uri "${arg_LV2_URI}"
        DEPENDS quiltape-presets "${arg_TABLE}"
        COMMENT "Making the factory presets"
        VERBATIM)

    add_custom_target (${target} ALL DEPENDS ${outputs})
    set_target_properties (${target} PROPERTIES
        QUILTAPE_VST3_PRESETS "${vst3Folder}"
        QUILTAPE_LV2_PRESETS "${lv2Folder}")
endfunction()
