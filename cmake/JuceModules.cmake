# quiltape_add_juce_library (<target>
#     MODULES <juce modules to compile>
#     [ALSO_AVAILABLE <modules whose sources a later target compiles>]
#     [DEFINITIONS <preprocessor definitions for every user of the library>])
#
# Compiles each module's unity sources into one static library, with the
# settings JUCE's own CMake would give them. Definitions are PUBLIC: every
# translation unit that includes a JUCE header must see the same configuration.

if (NOT EXISTS "${QUILTAPE_JUCE_MODULES}/juce_core/juce_core.h")
    message (FATAL_ERROR "No JUCE modules at '${QUILTAPE_JUCE_MODULES}'. "
                         "Run scripts/setup.sh, or set QUILTAPE_JUCE_MODULES to a JUCE 8 modules folder.")
endif()

# The modules' version, as each module's declaration states it.
file (STRINGS "${QUILTAPE_JUCE_MODULES}/juce_core/juce_core.h" versionLine REGEX "^ *version: *[0-9.]+$" LIMIT_COUNT 1)
string (REGEX REPLACE "^ *version: *" "" QUILTAPE_JUCE_VERSION "${versionLine}")
message (STATUS "JUCE ${QUILTAPE_JUCE_VERSION} modules in ${QUILTAPE_JUCE_MODULES}")

set (QUILTAPE_VST3_SDK "${QUILTAPE_JUCE_MODULES}/juce_audio_processors/format_types/VST3_SDK")

find_package (PkgConfig REQUIRED)
pkg_check_modules (JUCE_SYSTEM_LIBS REQUIRED IMPORTED_TARGET freetype2 fontconfig libpng libjpeg zlib)
find_package (Threads REQUIRED)

function (quiltape_juce_module_sources module out)
    set (dir "${QUILTAPE_JUCE_MODULES}/${module}")
    # A few modules split their unity build over several files.
    if (module STREQUAL "juce_core")
        set (files ${module}.cpp ${module}_CompilationTime.cpp)
    elseif (module STREQUAL "juce_graphics")
        set (files ${module}.cpp ${module}_Harfbuzz.cpp ${module}_Sheenbidi.c)
    elseif (module STREQUAL "juce_audio_processors")
        set (files ${module}.cpp ${module}_ara.cpp ${module}_lv2_libs.cpp)
    else()
        set (files ${module}.cpp)
    endif()
    list (TRANSFORM files PREPEND "${dir}/")
    set (${out} ${files} PARENT_SCOPE)
endfunction()

function (quiltape_add_juce_library target)
    cmake_parse_arguments (arg "" "" "MODULES;ALSO_AVAILABLE;DEFINITIONS" ${ARGN})

    set (sources "")
    set (available "")
    foreach (module IN LISTS arg_MODULES)
        quiltape_juce_module_sources (${module} moduleSources)
        list (APPEND sources ${moduleSources})
        list (APPEND available JUCE_MODULE_AVAILABLE_${module}=1)
    endforeach()
    foreach (module IN LISTS arg_ALSO_AVAILABLE)
        list (APPEND available JUCE_MODULE_AVAILABLE_${module}=1)
    endforeach()

    add_library (${target} STATIC ${sources})

    if (CMAKE_BUILD_TYPE STREQUAL "Debug")
        set (buildFlavour DEBUG=1 _DEBUG=1)
    else()
        set (buildFlavour NDEBUG=1 _NDEBUG=1)
    endif()

    target_compile_definitions (${target} PUBLIC
        JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
        LINUX=1
        ${buildFlavour}
        ${available}
        # No network code and no embedded browser in a plug-in.
        JUCE_USE_CURL=0
        JUCE_WEB_BROWSER=0
        ${arg_DEFINITIONS})

    target_include_directories (${target} SYSTEM PUBLIC "${QUILTAPE_JUCE_MODULES}" "${QUILTAPE_VST3_SDK}")
    target_link_libraries (${target} PUBLIC PkgConfig::JUCE_SYSTEM_LIBS Threads::Threads ${CMAKE_DL_LIBS} rt)
endfunction()
