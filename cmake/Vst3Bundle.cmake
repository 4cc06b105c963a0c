# quiltape_add_vst3_bundle (<target> NAME <name> SHARED_CODE <library>)
#
# Links the VST3 module <name>.vst3/Contents/<arch>-linux/<name>.so from JUCE's
# VST3 client and the shared-code library, and writes the bundle's
# Contents/Resources/moduleinfo.json after every link: JUCE-based hosts read
# that file instead of loading the module when they scan, so it must never go
# stale.

set (QUILTAPE_VST3_ARCH "${CMAKE_SYSTEM_PROCESSOR}-linux")

# JUCE's manifest helper loads a built module and describes it as JSON.
add_executable (juce_vst3_manifest_helper
    "${QUILTAPE_JUCE_MODULES}/juce_audio_plugin_client/VST3/juce_VST3ManifestHelper.cpp")
target_include_directories (juce_vst3_manifest_helper SYSTEM PRIVATE "${QUILTAPE_JUCE_MODULES}" "${QUILTAPE_VST3_SDK}")
target_compile_definitions (juce_vst3_manifest_helper PRIVATE JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1)
target_link_libraries (juce_vst3_manifest_helper PRIVATE Threads::Threads ${CMAKE_DL_LIBS})

function (quiltape_add_vst3_bundle target)
    cmake_parse_arguments (arg "" "NAME;SHARED_CODE" "" ${ARGN})

    set (bundle "${CMAKE_BINARY_DIR}/${arg_NAME}.vst3")

    add_library (${target} MODULE
        "${QUILTAPE_JUCE_MODULES}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp")
    target_link_libraries (${target} PRIVATE ${arg_SHARED_CODE})

    # Export only the three VST3 entry points, and let a missing library fail
    # the link rather than the host's load. A sanitized module is the
    # exception: it takes the sanitizer's run-time from the program that
    # loads it, since clang links that into executables only.
    set (exports "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/vst3-exports.map")
    target_link_options (${target} PRIVATE -Wl,--version-script=${exports})

    if (NOT QUILTAPE_SANITIZE)
        target_link_options (${target} PRIVATE -Wl,--no-undefined)
    endif()
    set_property (TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${exports}")

    set_target_properties (${target} PROPERTIES
        OUTPUT_NAME "${arg_NAME}"
        PREFIX ""
        LIBRARY_OUTPUT_DIRECTORY "${bundle}/Contents/${QUILTAPE_VST3_ARCH}")

    add_custom_command (TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E make_directory "${bundle}/Contents/Resources"
        COMMAND juce_vst3_manifest_helper -create -version "${PROJECT_VERSION}"
                -path "${bundle}" -output "${bundle}/Contents/Resources/moduleinfo.json"
        VERBATIM)
    add_dependencies (${target} juce_vst3_manifest_helper)

    set_target_properties (${target} PROPERTIES QUILTAPE_BUNDLE "${bundle}")
endfunction()
