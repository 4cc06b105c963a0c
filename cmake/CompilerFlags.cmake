# The sound is defined to the last bit, so every target is built with the
# compiler's default floating-point semantics: no -ffast-math, no
# -march=native, and no contraction of a * b + c into a fused multiply-add.
set (CMAKE_CXX_STANDARD 17)
set (CMAKE_CXX_STANDARD_REQUIRED ON)
set (CMAKE_CXX_EXTENSIONS OFF)
set (CMAKE_POSITION_INDEPENDENT_CODE ON)

# Plug-in modules share a host process with other plug-ins: export nothing by default.
set (CMAKE_C_VISIBILITY_PRESET hidden)
set (CMAKE_CXX_VISIBILITY_PRESET hidden)
set (CMAKE_VISIBILITY_INLINES_HIDDEN ON)

add_compile_options (-ffp-contract=off)

# Warnings for the project's own files (JUCE's sources are compiled as they come).
set (QUILTAPE_WARNINGS -Wall -Wextra -Wshadow -Wno-missing-field-initializers)

# Debian's hardening, as dpkg-buildflags gives it to every package (with
# bind-now, which Debian leaves to each package: hardening=+all): fortified
# C library calls, stack protector, format checks, a read-only relocation
# table bound at load time. They go on top of the project's own optimisation
# (Release: -O3), debug information and folder mapping (cmake/Reproducible.cmake),
# so those of dpkg-buildflags are left out, and so is -Wdate-time: JUCE stamps
# its build's date and time, which SOURCE_DATE_EPOCH makes reproducible. A
# sanitized build, unoptimised, goes without them.
find_program (DPKG_BUILDFLAGS dpkg-buildflags)
option (QUILTAPE_DEBIAN_HARDENING "Build with Debian's hardening flags from dpkg-buildflags" ON)

if (DPKG_BUILDFLAGS AND QUILTAPE_DEBIAN_HARDENING AND NOT QUILTAPE_SANITIZE)
    foreach (kind CPPFLAGS CXXFLAGS LDFLAGS)
        execute_process (COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                                 "${DPKG_BUILDFLAGS}" --get ${kind}
                         OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
        separate_arguments (flags UNIX_COMMAND "${flags}")
        list (FILTER flags EXCLUDE REGEX "^-O|^-g|^-ffile-prefix-map=|^-fdebug-prefix-map=|^-Wdate-time$")

        if (kind STREQUAL "LDFLAGS")
            add_link_options (${flags})
        else()
            add_compile_options (${flags})
        endif()

        string (REPLACE ";" " " shown "${flags}")
        message (STATUS "Debian's ${kind}: ${shown}")
    endforeach()
endif()
