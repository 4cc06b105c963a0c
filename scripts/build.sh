#!/usr/bin/env bash
# Configures and builds everything into build/ (Release). Extra arguments go
# to the CMake configure step, e.g. -DQUILTAPE_BENCHMARKS=OFF.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUILTAPE_BUILD_DIR:-$root/build}"

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
[[ -f "$build/CMakeCache.txt" ]] && generator=()

cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
