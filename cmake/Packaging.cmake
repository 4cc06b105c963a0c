# The Debian package: install rules that put every format where Linux hosts
# and desktops look for it under /usr, and CPack's DEB generator, which makes
# quiltape_<version>_<architecture>.deb from them (scripts/package.sh), for
# the build machine's architecture (dpkg --print-architecture: amd64, arm64).
# Its dependencies are worked out from the binaries by dpkg-shlibdeps; every
# file in it has the release's date (cmake/Reproducible.cmake) and root as
# its owner.
#
#   /usr/lib/vst3/QuilTape.vst3                    the VST3 plug-in
#   /usr/lib/lv2/QuilTape.lv2                      the LV2 plug-in, with its presets
#   /usr/lib/clap/QuilTape.clap                    the CLAP plug-in
#   /usr/share/vst3/presets/Quil/QuilTape          the VST3 factory presets
#   /usr/bin/quiltape, quiltape-render             the standalone app, the renderer
#   /usr/share/applications, /usr/share/icons      the app's menu entry and icon
#   /usr/share/man/man1                            their manual pages
#   /usr/share/doc/quiltape                        copyright and changelog

set (packaging "${PROJECT_SOURCE_DIR}/packaging")
set (packageFiles "${CMAKE_BINARY_DIR}/package-files")

# The changelog's latest entry is the release being packaged.
file (STRINGS "${packaging}/changelog" changelogTop LIMIT_COUNT 1)

if (NOT changelogTop MATCHES "^quiltape \\(${PROJECT_VERSION}\\) ")
    message (FATAL_ERROR "packaging/changelog does not begin with version ${PROJECT_VERSION} of the VERSION file")
endif()

# The copyright file in Debian's machine-readable format, with the AGPL's
# text (which Debian does not keep in /usr/share/common-licenses) from LICENSE.
file (STRINGS "${PROJECT_SOURCE_DIR}/LICENSE" licenceLines)
set (AGPL_3_TEXT "")

foreach (line IN LISTS licenceLines)
    if (line STREQUAL "")
        string (APPEND AGPL_3_TEXT " .\n")
    else()
        string (APPEND AGPL_3_TEXT " ${line}\n")
    endif()
endforeach()

string (STRIP "${AGPL_3_TEXT}" AGPL_3_TEXT)
set (AGPL_3_TEXT " ${AGPL_3_TEXT}")

# The bundled code's folders, as the source tree holds them (they moved
# between JUCE versions), and the VST3 SDK's version.
function (quiltape_source_folder variable folder)
    file (RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${folder}")
    set (${variable} "${relative}" PARENT_SCOPE)
endfunction()

quiltape_source_folder (VST3_SDK_FILES "${QUILTAPE_VST3_SDK}")
quiltape_source_folder (LV2_SDK_FILES "${QUILTAPE_LV2_SDK}")
file (GLOB harfbuzz LIST_DIRECTORIES TRUE "${QUILTAPE_JUCE_MODULES}/juce_graphics/*/harfbuzz")
file (GLOB sheenbidi LIST_DIRECTORIES TRUE "${QUILTAPE_JUCE_MODULES}/juce_graphics/*/sheenbidi")
quiltape_source_folder (HARFBUZZ_FILES "${harfbuzz}")
quiltape_source_folder (SHEENBIDI_FILES "${sheenbidi}")
file (STRINGS "${QUILTAPE_VST3_SDK}/pluginterfaces/vst/vsttypes.h" sdkVersion REGEX "define kVstVersionString")
string (REGEX REPLACE ".*\"VST ([0-9.]+)\".*" "\\1" VST3_SDK_VERSION "${sdkVersion}")

# The copyright file states the GPL-3 option of the SDKs up to 3.7; 3.8 came under the MIT licence.
if (VST3_SDK_VERSION VERSION_GREATER_EQUAL 3.8)
    message (WARNING "The VST3 SDK ${VST3_SDK_VERSION} has another licence than packaging/copyright.in states")
endif()

configure_file ("${packaging}/copyright.in" "${packageFiles}/copyright" @ONLY)

# Manual pages and the changelog, compressed as Debian keeps them (no name or
# time stamp in the gzip header, so the package is reproducible).
set (QUILTAPE_VERSION "${PROJECT_VERSION}")
configure_file ("${packaging}/quiltape-render.1" "${packageFiles}/quiltape-render.1" @ONLY)
configure_file ("${packaging}/quiltape.1" "${packageFiles}/quiltape.1" @ONLY)
configure_file ("${packaging}/changelog" "${packageFiles}/changelog" COPYONLY)

set (compressed "")

foreach (file quiltape-render.1 quiltape.1 changelog)
    add_custom_command (OUTPUT "${packageFiles}/${file}.gz"
        COMMAND gzip -9 --no-name --keep --force "${packageFiles}/${file}"
        DEPENDS "${packageFiles}/${file}"
        VERBATIM)
    list (APPEND compressed "${packageFiles}/${file}.gz")
endforeach()

add_custom_target (QuilTape_PackageFiles ALL DEPENDS ${compressed})

# The menu entry starts the app from the PATH.
set (QUILTAPE_APP quiltape)
configure_file ("${PROJECT_SOURCE_DIR}/standalone/quiltape.desktop.in" "${packageFiles}/quiltape.desktop" @ONLY)

#==============================================================================
get_target_property (vst3Bundle QuilTape_VST3 QUILTAPE_BUNDLE)
get_target_property (lv2Bundle QuilTape_LV2 QUILTAPE_BUNDLE)
get_target_property (vst3Presets QuilTape_Presets QUILTAPE_VST3_PRESETS)

# Each bundle: its library installed as a target, so that CPack strips it like
# the programs, and the files that describe it beside.
install (TARGETS QuilTape_VST3 LIBRARY DESTINATION "lib/vst3/QuilTape.vst3/Contents/${QUILTAPE_VST3_ARCH}")
install (DIRECTORY "${vst3Bundle}" DESTINATION lib/vst3 PATTERN "*.so" EXCLUDE)
install (TARGETS QuilTape_LV2 LIBRARY DESTINATION lib/lv2/QuilTape.lv2)
install (DIRECTORY "${lv2Bundle}" DESTINATION lib/lv2 PATTERN "*.so" EXCLUDE)

install (TARGETS QuilTape_CLAP LIBRARY DESTINATION lib/clap)

install (DIRECTORY "${vst3Presets}/" DESTINATION share/vst3/presets/Quil/QuilTape)
install (TARGETS QuilTape_Standalone RUNTIME DESTINATION bin)

if (TARGET quiltape-render)
    install (TARGETS quiltape-render RUNTIME DESTINATION bin)
endif()

install (FILES "${packageFiles}/quiltape.desktop" DESTINATION share/applications)
install (FILES "${PROJECT_SOURCE_DIR}/standalone/quiltape.svg" DESTINATION share/icons/hicolor/scalable/apps)
install (FILES "${packageFiles}/quiltape-render.1.gz" "${packageFiles}/quiltape.1.gz" DESTINATION share/man/man1)
install (FILES "${packageFiles}/copyright" "${packageFiles}/changelog.gz" DESTINATION share/doc/quiltape)

#==============================================================================
set (CPACK_GENERATOR DEB)
set (CPACK_PACKAGE_NAME quiltape)
set (CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set (CPACK_PACKAGING_INSTALL_PREFIX /usr)
set (CPACK_STRIP_FILES ON)
set (CPACK_PACKAGE_DESCRIPTION_SUMMARY "tape machine colour as VST3, LV2 and CLAP plug-ins and a standalone app")
set (CPACK_PACKAGE_DESCRIPTION
     "QuilTape colours sound the way an analogue tape machine does: input gain,\n"
     "pre- and de-emphasis around a tanh saturator with drive and bias, a head\n"
     "bump and a high-frequency loss tuned by the tape speed (7.5 or 15 ips),\n"
     "wow and flutter, hiss and output gain, with a brass-and-brown editor and\n"
     "a needle VU meter.\n"
     "\n"
     "The package holds the VST3, LV2 and CLAP plug-ins for digital audio\n"
     "workstations, with eight factory presets, the standalone app quiltape\n"
     "for live audio through ALSA or JACK, and quiltape-render, which renders\n"
     "audio files through the plug-in from the command line.")
string (REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")

set (QUILTAPE_PACKAGE_MAINTAINER "QuilTape maintainers <maintainers@quiltape.example.org>"
     CACHE STRING "The Debian package's maintainer, as \"Name <e-mail address>\"")
set (CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUILTAPE_PACKAGE_MAINTAINER}")
set (CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set (CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${QUILTAPE_DEB_ARCHITECTURE}")
set (CPACK_DEBIAN_PACKAGE_SECTION sound)
set (CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set (CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)   # CPackProjectConfig.cmake works them out
set (CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The framework loads the X11 libraries when a window first opens, so
# dpkg-shlibdeps cannot see them in the binaries: they are the one list
# given by hand. JACK, loaded the same way, is only needed for JACK.
set (QUILTAPE_RUNTIME_LOADED_DEPENDS "libx11-6, libxext6, libxcursor1, libxinerama1, libxrender1, libxrandr2")

# What cpack reads as it starts, however it is started (scripts/package.sh,
# the package tests): the files' time, from SOURCE_DATE_EPOCH, and the
# package's dependencies, which dpkg-shlibdeps works out from the built
# binaries. CPack's own dependency scan would do the same, but it also takes
# any shared object whose folder lies in /usr/lib for a library and adds
# ldconfig calls for it: the CLAP plug-in in /usr/lib/clap is none.
set (QUILTAPE_PACKAGED_BINARIES $<TARGET_FILE:QuilTape_VST3> $<TARGET_FILE:QuilTape_LV2> $<TARGET_FILE:QuilTape_CLAP>
                                $<TARGET_FILE:QuilTape_Standalone> $<$<TARGET_EXISTS:quiltape-render>:$<TARGET_FILE:quiltape-render>>)
configure_file ("${packaging}/CPackProjectConfig.cmake.in" "${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake.in" @ONLY)
file (GENERATE OUTPUT "${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake" INPUT "${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake.in")
set (CPACK_PROJECT_CONFIG_FILE "${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake")

set (CPACK_DEBIAN_PACKAGE_SUGGESTS "jackd2")

include (CPack)
