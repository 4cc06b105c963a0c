#!/usr/bin/env bash
# Fresh machine to green tests: installs what is missing, builds everything
# and runs every test, the editor's window tests on a virtual X display; then
# builds the plug-in again with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs its processor, DSP and host tests there.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUILTAPE_BUILD_DIR:-$root/build}"

"$root/scripts/setup.sh"
"$root/scripts/build.sh"

cd "$build"
xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" \
    ctest --output-on-failure --parallel "$(nproc)"

"$root/scripts/test-sanitizers.sh"
