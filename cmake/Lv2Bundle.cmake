# quiltape_add_lv2_bundle (<target> NAME <name> URI <uri> SHARED_CODE <library>
#                          [PRESETS <presets target>])
#
# Links the LV2 plug-in <name>.lv2/<name>.so from JUCE's LV2 client and the
# shared-code library. After every link JUCE's manifest helper loads the
# library and writes the bundle's manifest.ttl, dsp.ttl and ui.ttl beside it,
# and MendJuceTurtle.cmake corrects what that generator gets wrong, so the
# description hosts read always matches the library they load. The factory
# presets (quiltape_add_presets) then join the bundle; a change to them links
# the library again, so that the bundle takes them in.

quiltape_find_juce_sdk (QUILTAPE_LV2_SDK LV2_SDK)

# LV2 tools read an odd or zero minor version as a development release and
# compare versions by minor, then micro. Version major.minor.patch is LV2 minor
# 2 x (1000 x major + minor), always even, and micro patch: each release reads
# as stable and compares as newer than the ones before it (1.0.0 is 2000.0,
# 1.2.3 is 2004.3, 2.0.0 is 4000.0).
math (EXPR QUILTAPE_LV2_MINOR_VERSION "2 * (1000 * ${PROJECT_VERSION_MAJOR} + ${PROJECT_VERSION_MINOR})")
set (QUILTAPE_LV2_MICRO_VERSION ${PROJECT_VERSION_PATCH})

# What MendJuceTurtle.cmake needs to know besides the bundle.
set (QUILTAPE_LV2_MEND_SETTINGS -D "LV2_MINOR_VERSION=${QUILTAPE_LV2_MINOR_VERSION}"
                                -D "LV2_MICRO_VERSION=${QUILTAPE_LV2_MICRO_VERSION}"
                                -D "JUCE_VERSION=${QUILTAPE_JUCE_VERSION}")

# JUCE's manifest helper loads a built LV2 library and has it write its TTL files.
quiltape_add_manifest_helper (juce_lv2_manifest_helper LV2)

function (quiltape_add_lv2_bundle target)
    cmake_parse_arguments (arg "" "NAME;URI;SHARED_CODE;PRESETS" "" ${ARGN})

    set (bundle "${CMAKE_BINARY_DIR}/${arg_NAME}.lv2")

    # Exports only lv2_descriptor and lv2ui_descriptor.
    quiltape_add_plugin_wrapper (${target} MODULE
        FORMAT LV2
        SHARED_CODE ${arg_SHARED_CODE}
        OUTPUT "${bundle}/${arg_NAME}"
        EXPORTS "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/lv2-exports.map")

    # JUCE's client reads the URI from a generated JuceLV2Defines.h. Debian's
    # copy of the modules defines a default URI (the plug-in's name, which is
    # no URI) before that header is read, so the target defines it as well.
    set (generated "${CMAKE_CURRENT_BINARY_DIR}/${target}")
    file (CONFIGURE OUTPUT "${generated}/JuceLV2Defines.h"
          CONTENT "#pragma once\n\n#ifndef JucePlugin_LV2URI\n #define JucePlugin_LV2URI \"@arg_URI@\"\n#endif\n"
          @ONLY)
    target_compile_definitions (${target} PRIVATE JucePlugin_LV2URI="${arg_URI}")
    target_include_directories (${target} PRIVATE "${generated}")
    target_include_directories (${target} SYSTEM PRIVATE "${QUILTAPE_LV2_SDK}" "${QUILTAPE_LV2_SDK}/lv2")

    set (addPresets "")

    if (arg_PRESETS)
        get_target_property (presets ${arg_PRESETS} QUILTAPE_LV2_PRESETS)
        set (addPresets COMMAND ${CMAKE_COMMAND} -D "BUNDLE=${bundle}" -D "PRESETS=${presets}"
                                -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/AddLv2Presets.cmake")
        add_dependencies (${target} ${arg_PRESETS})
        set_property (TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${presets}/manifest.ttl" "${presets}/presets.ttl")
    endif()

    # A change to the mend makes the bundle again.
    set_property (TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/MendJuceTurtle.cmake")

    add_custom_command (TARGET ${target} POST_BUILD
        COMMAND juce_lv2_manifest_helper "$<TARGET_FILE:${target}>"
        COMMAND ${CMAKE_COMMAND} -D "BUNDLE=${bundle}" ${QUILTAPE_LV2_MEND_SETTINGS}
                -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/MendJuceTurtle.cmake"
        ${addPresets}
        VERBATIM)
    add_dependencies (${target} juce_lv2_manifest_helper)

    set_target_properties (${target} PROPERTIES QUILTAPE_BUNDLE "${bundle}" QUILTAPE_LV2_URI "${arg_URI}")
endfunction()
