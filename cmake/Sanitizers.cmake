# QUILTAPE_SANITIZE builds every target with the given sanitizers, for runs of
# the tests that look for memory faults, undefined behaviour or data races:
#
#   address,undefined   what scripts/test-sanitizers.sh (and so CI) runs
#   thread              the concurrency stress test (see the README)
#
# Any report ends the program with an error, so a test that triggers one fails.
# The code is compiled without optimisation: a build from nothing is then a
# few times quicker, and the tests run quickly enough all the same.
set (QUILTAPE_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined or thread (empty: none)")

if (QUILTAPE_SANITIZE)
    add_compile_options (-fsanitize=${QUILTAPE_SANITIZE} -fno-sanitize-recover=all
                         -fno-omit-frame-pointer -O0)
    add_link_options (-fsanitize=${QUILTAPE_SANITIZE})
endif()
