# quiltape_add_juce_library (<target>
#     MODULES <juce modules to compile>
#     [ALSO_AVAILABLE <modules whose sources a later target compiles>]
#     [DEFINITIONS <preprocessor definitions for every user of the library>])
#
# Compiles the modules named, and every module they depend on, into one
# static library, with the settings JUCE's own CMake would give them: each
# module's sources are the files at its top level named after it, and its
# dependencies are the ones its header declares. So any JUCE 8.0.x builds,
# whichever modules it splits its code into (8.0.11 moved the plug-in SDKs
# and the headless parts of juce_audio_processors into a module of their
# own). Definitions are PUBLIC: every translation unit that includes a JUCE
# header must see the same configuration.

if (NOT EXISTS "${QUILTAPE_JUCE_MODULES}/juce_core/juce_core.h")
    message (FATAL_ERROR "No JUCE modules at '${QUILTAPE_JUCE_MODULES}'. "
                         "Run scripts/setup.sh, or set QUILTAPE_JUCE_MODULES to a JUCE 8 modules folder.")
endif()

# The modules' version, as each module's declaration states it.
file (STRINGS "${QUILTAPE_JUCE_MODULES}/juce_core/juce_core.h" versionLine REGEX "^ *version: *[0-9.]+$" LIMIT_COUNT 1)
string (REGEX REPLACE "^ *version: *" "" QUILTAPE_JUCE_VERSION "${versionLine}")

if (NOT QUILTAPE_JUCE_VERSION MATCHES "^8\\.")
    message (FATAL_ERROR "The modules at '${QUILTAPE_JUCE_MODULES}' are JUCE '${QUILTAPE_JUCE_VERSION}', not JUCE 8.")
endif()

message (STATUS "JUCE ${QUILTAPE_JUCE_VERSION} modules in ${QUILTAPE_JUCE_MODULES}")

# quiltape_find_juce_sdk (<variable> <folder name>): the SDK folder that JUCE
# keeps among a module's format types (the processors' module up to 8.0.10,
# its headless part from 8.0.11).
function (quiltape_find_juce_sdk variable name)
    foreach (module juce_audio_processors_headless juce_audio_processors)
        set (folder "${QUILTAPE_JUCE_MODULES}/${module}/format_types/${name}")

        if (IS_DIRECTORY "${folder}")
            set (${variable} "${folder}" PARENT_SCOPE)
            return()
        endif()
    endforeach()

    message (FATAL_ERROR "JUCE ${QUILTAPE_JUCE_VERSION} at '${QUILTAPE_JUCE_MODULES}' has no ${name}")
endfunction()

quiltape_find_juce_sdk (QUILTAPE_VST3_SDK VST3_SDK)

find_package (PkgConfig REQUIRED)
pkg_check_modules (JUCE_SYSTEM_LIBS REQUIRED IMPORTED_TARGET freetype2 fontconfig libpng libjpeg zlib)
find_package (Threads REQUIRED)

# A module's own sources: the C and C++ files at its top level whose names
# start with the module's (juce_core.cpp, juce_core_CompilationTime.cpp,
# juce_graphics_Sheenbidi.c ...), as JUCE's CMake finds them.
function (quiltape_juce_module_sources module out)
    set (dir "${QUILTAPE_JUCE_MODULES}/${module}")
    file (GLOB files LIST_DIRECTORIES FALSE CONFIGURE_DEPENDS
          "${dir}/${module}*.c" "${dir}/${module}*.cc" "${dir}/${module}*.cpp" "${dir}/${module}*.cxx")
    set (${out} ${files} PARENT_SCOPE)
endfunction()

# The modules named and, in turn, every module that their headers declare as
# a dependency.
function (quiltape_juce_module_closure out)
    set (result "")
    set (pending ${ARGN})

    while (pending)
        list (POP_FRONT pending module)

        if (module IN_LIST result)
            continue()
        endif()

        set (header "${QUILTAPE_JUCE_MODULES}/${module}/${module}.h")

        if (NOT EXISTS "${header}")
            message (FATAL_ERROR "JUCE ${QUILTAPE_JUCE_VERSION} at '${QUILTAPE_JUCE_MODULES}' has no module ${module}")
        endif()

        list (APPEND result ${module})
        file (STRINGS "${header}" dependencies REGEX "^[ \t]*dependencies:" LIMIT_COUNT 1)
        string (REGEX REPLACE "^[ \t]*dependencies:" "" dependencies "${dependencies}")
        string (REGEX MATCHALL "juce_[a-z0-9_]+" dependencies "${dependencies}")
        list (APPEND pending ${dependencies})
    endwhile()

    set (${out} ${result} PARENT_SCOPE)
endfunction()

function (quiltape_add_juce_library target)
    cmake_parse_arguments (arg "" "" "MODULES;ALSO_AVAILABLE;DEFINITIONS" ${ARGN})

    quiltape_juce_module_closure (modules ${arg_MODULES})

    set (sources "")
    set (available "")
    foreach (module IN LISTS modules)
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
        # The system's zlib, libpng and libjpeg rather than the copies
        # upstream JUCE embeds (Debian's JUCE has them removed already).
        JUCE_INCLUDE_ZLIB_CODE=0
        JUCE_INCLUDE_PNGLIB_CODE=0
        JUCE_INCLUDE_JPEGLIB_CODE=0
        ${arg_DEFINITIONS})

    target_include_directories (${target} SYSTEM PUBLIC "${QUILTAPE_JUCE_MODULES}" "${QUILTAPE_VST3_SDK}")
    target_link_libraries (${target} PUBLIC PkgConfig::JUCE_SYSTEM_LIBS Threads::Threads ${CMAKE_DL_LIBS} rt)
endfunction()
