# quiltape_add_standalone_app (<target> NAME <executable name> SHARED_CODE <library>
#                              SOURCES <the application class>)
#
# Links the standalone app from JUCE's standalone wrapper (the editor in a
# window with the audio and MIDI settings, the state kept between runs) and an
# application class of our own. It plays through ALSA, which it links, or
# JACK, which JUCE loads when the app starts, so only its headers are needed.

pkg_check_modules (ALSA REQUIRED IMPORTED_TARGET alsa)
pkg_check_modules (JACK REQUIRED jack)

function (quiltape_add_standalone_app target)
    cmake_parse_arguments (arg "" "NAME;SHARED_CODE" "SOURCES" ${ARGN})

    quiltape_add_plugin_wrapper (${target} EXECUTABLE
        FORMAT Standalone
        SHARED_CODE ${arg_SHARED_CODE}
        OUTPUT "${CMAKE_BINARY_DIR}/${arg_NAME}"
        SOURCES ${arg_SOURCES})

    set_source_files_properties (${arg_SOURCES} PROPERTIES COMPILE_OPTIONS "${QUILTAPE_WARNINGS}")
    # JUCE's wrapper leaves the application class to us.
    target_compile_definitions (${target} PRIVATE JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1)
    target_include_directories (${target} SYSTEM PRIVATE ${JACK_INCLUDE_DIRS})
    target_link_libraries (${target} PRIVATE PkgConfig::ALSA)
endfunction()
