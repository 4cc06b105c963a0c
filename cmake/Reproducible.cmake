# Two builds of the same source, in different folders and at different times,
# make the same binaries and the same package, as Debian's reproducible-builds
# norm asks:
#
# - the one time a build stamps into what it makes (JUCE's __DATE__ and
#   __TIME__, the package's file times) is SOURCE_DATE_EPOCH, the date of the
#   changelog's latest entry: the release's own date. The compilers read it
#   from their environment (cmake/Ccache.cmake's launcher), CPack from the
#   package's configuration (cmake/Packaging.cmake);
# - the source and build folders are mapped out of the binaries, to "." and
#   "build" (the last matching map wins, and the build folder may lie inside
#   the source folder).

find_program (DPKG_PARSECHANGELOG dpkg-parsechangelog)

if (DPKG_PARSECHANGELOG)
    execute_process (COMMAND "${DPKG_PARSECHANGELOG}" -l "${PROJECT_SOURCE_DIR}/packaging/changelog" -STimestamp
                     OUTPUT_VARIABLE QUILTAPE_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                     COMMAND_ERROR_IS_FATAL ANY)
    set_property (DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/packaging/changelog")

    # The manual pages carry the release's date too (string (TIMESTAMP) reads SOURCE_DATE_EPOCH).
    set (ENV{SOURCE_DATE_EPOCH} "${QUILTAPE_SOURCE_DATE_EPOCH}")
    string (TIMESTAMP QUILTAPE_RELEASE_DATE "%Y-%m-%d" UTC)
endif()

add_compile_options ("-ffile-prefix-map=${PROJECT_SOURCE_DIR}=." "-ffile-prefix-map=${CMAKE_BINARY_DIR}=build")
