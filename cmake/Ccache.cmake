# Compile through ccache when it is installed. The cache lives inside the build
# folder so that a fresh clone starts from nothing and a repeated build of the
# same folder is quick; point QUILTAPE_CCACHE_DIR elsewhere to share one.
find_program (CCACHE_PROGRAM ccache)

set (QUILTAPE_CCACHE_DIR "${CMAKE_BINARY_DIR}/ccache" CACHE PATH "Where ccache keeps its cache")

if (CCACHE_PROGRAM)
    set (launcher ${CMAKE_COMMAND} -E env CCACHE_DIR=${QUILTAPE_CCACHE_DIR} CCACHE_MAXSIZE=5G ${CCACHE_PROGRAM})
    set (CMAKE_C_COMPILER_LAUNCHER ${launcher})
    set (CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()
