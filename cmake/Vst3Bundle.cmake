# quiltape_add_vst3_bundle (<target> NAME <name> SHARED_CODE <library>)
#
# Links the VST3 module <name>.vst3/Contents/<arch>-linux/<name>.so from JUCE's
# VST3 client (mended by MendJuceVst3Client.cmake) and the shared-code
# library, and writes the bundle's Contents/Resources/moduleinfo.json after
# every link: JUCE-based hosts read that file instead of loading the module
# when they scan, so it must never go stale.

# The machine's architecture as VST3 bundles name it (x86_64-linux,
# aarch64-linux) and as Debian packages do (amd64, arm64).
set (QUILTAPE_VST3_ARCH "${CMAKE_SYSTEM_PROCESSOR}-linux")
execute_process (COMMAND dpkg --print-architecture OUTPUT_VARIABLE QUILTAPE_DEB_ARCHITECTURE
                 OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

# JUCE's manifest helper describes the module as JSON. Up to JUCE 8.0.8 it
# loads a built module; from 8.0.9 it is compiled with the plug-in's own
# settings and describes the plug-in they define, as JUCE's CMake builds it.
quiltape_add_manifest_helper (juce_vst3_manifest_helper VST3)
target_include_directories (juce_vst3_manifest_helper SYSTEM PRIVATE "${QUILTAPE_JUCE_MODULES}" "${QUILTAPE_VST3_SDK}")
target_compile_definitions (juce_vst3_manifest_helper PRIVATE JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1)

if (EXISTS "${QUILTAPE_JUCE_MODULES}/juce_audio_plugin_client/VST3/juce_VST3ModuleInfo.h")
    set (QUILTAPE_VST3_HELPER_COMPILED_WITH_PLUGIN ON)
endif()

function (quiltape_add_vst3_bundle target)
    cmake_parse_arguments (arg "" "NAME;SHARED_CODE" "" ${ARGN})

    set (bundle "${CMAKE_BINARY_DIR}/${arg_NAME}.vst3")

    # JUCE's VST3 client, mended so that restoring a state cannot deadlock a host.
    set (client "${QUILTAPE_JUCE_MODULES}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp")
    set (mendedClient "${CMAKE_CURRENT_BINARY_DIR}/${target}/juce_audio_plugin_client_VST3.cpp")
    set (mend "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/MendJuceVst3Client.cmake")

    add_custom_command (OUTPUT "${mendedClient}"
        COMMAND ${CMAKE_COMMAND} -D "SOURCE=${client}" -D "OUTPUT=${mendedClient}"
                -D "JUCE_VERSION=${QUILTAPE_JUCE_VERSION}" -P "${mend}"
        DEPENDS "${client}" "${mend}"
        COMMENT "Mending JUCE's VST3 client"
        VERBATIM)

    # Exports only the three VST3 entry points.
    quiltape_add_plugin_wrapper (${target} MODULE
        FORMAT VST3
        SHARED_CODE ${arg_SHARED_CODE}
        OUTPUT "${bundle}/Contents/${QUILTAPE_VST3_ARCH}/${arg_NAME}"
        CLIENT "${mendedClient}"
        EXPORTS "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/vst3-exports.map")

    set (manifest "${bundle}/Contents/Resources/moduleinfo.json")

    if (QUILTAPE_VST3_HELPER_COMPILED_WITH_PLUGIN)
        target_compile_definitions (juce_vst3_manifest_helper PRIVATE
            $<TARGET_PROPERTY:${arg_SHARED_CODE},COMPILE_DEFINITIONS>)
        target_include_directories (juce_vst3_manifest_helper PRIVATE $<TARGET_PROPERTY:${arg_SHARED_CODE},INCLUDE_DIRECTORIES>)
        set (writeManifest sh -c "\"$0\" > \"$1\"" $<TARGET_FILE:juce_vst3_manifest_helper> "${manifest}")
    else()
        set (writeManifest juce_vst3_manifest_helper -create -version "${PROJECT_VERSION}" -path "${bundle}" -output "${manifest}")
    endif()

    add_custom_command (TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E make_directory "${bundle}/Contents/Resources"
        COMMAND ${writeManifest}
        VERBATIM)
    add_dependencies (${target} juce_vst3_manifest_helper)

    set_target_properties (${target} PROPERTIES QUILTAPE_BUNDLE "${bundle}")
endfunction()
