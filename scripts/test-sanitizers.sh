#!/usr/bin/env bash
# Builds the plug-in with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan/ and runs its processor, DSP and host tests there. Any report
# from either sanitizer fails the test that caused it. Extra arguments go to
# the CMake configure step. Expects what scripts/setup.sh installs.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUILTAPE_ASAN_BUILD_DIR:-$root/build-asan}"

# clang compiles the instrumented JUCE modules in about half gcc's time.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DQUILTAPE_SANITIZE=address,undefined \
      -DQUILTAPE_BENCHMARKS=OFF -DQUILTAPE_TOOLS=OFF "$@" >/dev/null
cmake --build "$build" --parallel "$(nproc)"

cd "$build"
# The leak check at exit reads the thread-local storage of modules loaded at
# run time; for one that the host tests have closed again, this run-time's
# record of it can be stale, and the check then crashes the test after it
# passed. Leaving dynamic thread-local storage untracked avoids that.
export ASAN_OPTIONS="strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:intercept_tls_get_addr=0"
export UBSAN_OPTIONS="print_stacktrace=1"
ctest --output-on-failure --parallel "$(nproc)"
