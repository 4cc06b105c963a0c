# quiltape_build_formats (<target> <formats...>)
#
# Tells JUCE which plug-in formats a target is compiled for:
# JucePlugin_Build_<format> is 1 for the formats named and 0 for every other.
# As in JUCE's own CMake, the shared code is compiled once for every format the
# product ships, and each format's wrapper sees only its own.
#
# quiltape_add_plugin_wrapper (<target> MODULE|EXECUTABLE FORMAT <format> SHARED_CODE <library>
#                              OUTPUT <folder>/<file name> [EXPORTS <version script>]
#                              [CLIENT <client source>] [SOURCES <more sources>])
#
# A format's thin wrapper: JUCE's client source for the format (or CLIENT, a
# mended copy of it), any sources of its own, and the shared code, linked into
# the file OUTPUT (a module gets no "lib" prefix). A missing library fails the link rather than the host's load;
# a plug-in module exports only what its version script names.
#
# quiltape_add_manifest_helper (<target> <format>)
#
# JUCE's manifest helper for a plug-in format: a small program, built without
# the JUCE modules, that loads a built plug-in and has it describe itself.

set (QUILTAPE_JUCE_FORMATS VST VST3 AU AUv3 AAX Standalone Unity LV2)

function (quiltape_build_formats target)
    foreach (format IN LISTS QUILTAPE_JUCE_FORMATS)
        if (format IN_LIST ARGN)
            target_compile_definitions (${target} PRIVATE JucePlugin_Build_${format}=1)
        else()
            target_compile_definitions (${target} PRIVATE JucePlugin_Build_${format}=0)
        endif()
    endforeach()
endfunction()

function (quiltape_add_plugin_wrapper target kind)
    cmake_parse_arguments (arg "" "FORMAT;SHARED_CODE;OUTPUT;EXPORTS;CLIENT" "SOURCES" ${ARGN})

    set (client "${QUILTAPE_JUCE_MODULES}/juce_audio_plugin_client/juce_audio_plugin_client_${arg_FORMAT}.cpp")

    if (arg_CLIENT)
        set (client "${arg_CLIENT}")
    endif()

    get_filename_component (folder "${arg_OUTPUT}" DIRECTORY)
    get_filename_component (name "${arg_OUTPUT}" NAME)

    if (kind STREQUAL "EXECUTABLE")
        add_executable (${target} "${client}" ${arg_SOURCES})
        set_target_properties (${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${folder}")
    else()
        add_library (${target} MODULE "${client}" ${arg_SOURCES})
        set_target_properties (${target} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY "${folder}")
    endif()

    set_target_properties (${target} PROPERTIES OUTPUT_NAME "${name}")

    target_link_libraries (${target} PRIVATE ${arg_SHARED_CODE})
    quiltape_build_formats (${target} ${arg_FORMAT})

    # A sanitized module is the exception: it takes the sanitizer's run-time
    # from the program that loads it, since clang links that into executables only.
    if (NOT QUILTAPE_SANITIZE)
        target_link_options (${target} PRIVATE -Wl,--no-undefined)
    endif()

    if (arg_EXPORTS)
        target_link_options (${target} PRIVATE -Wl,--version-script=${arg_EXPORTS})
        set_property (TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${arg_EXPORTS}")
    endif()
endfunction()

function (quiltape_add_manifest_helper target format)
    add_executable (${target}
        "${QUILTAPE_JUCE_MODULES}/juce_audio_plugin_client/${format}/juce_${format}ManifestHelper.cpp")
    target_link_libraries (${target} PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
endfunction()
