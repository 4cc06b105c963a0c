# Every compiler runs through a launcher that gives it the release's date as
# SOURCE_DATE_EPOCH (cmake/Reproducible.cmake) and, when ccache is installed,
# caches its work. The cache lives inside the build folder so that a fresh
# clone starts from nothing and a repeated build of the same folder is quick;
# point QUILTAPE_CCACHE_DIR elsewhere to share one.
find_program (CCACHE_PROGRAM ccache)

set (QUILTAPE_CCACHE_DIR "${CMAKE_BINARY_DIR}/ccache" CACHE PATH "Where ccache keeps its cache")

set (launcher ${CMAKE_COMMAND} -E env)

if (QUILTAPE_SOURCE_DATE_EPOCH)
    list (APPEND launcher SOURCE_DATE_EPOCH=${QUILTAPE_SOURCE_DATE_EPOCH})
endif()

if (CCACHE_PROGRAM)
    list (APPEND launcher CCACHE_DIR=${QUILTAPE_CCACHE_DIR} CCACHE_MAXSIZE=5G ${CCACHE_PROGRAM})
endif()

set (CMAKE_C_COMPILER_LAUNCHER ${launcher})
set (CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
