#!/usr/bin/env bash
# Builds the Debian package quiltape_<version>_<architecture>.deb from the release
# build (installing what the build needs first, as the other commands do) and
# prints where it is: build/package/. Install it with
#     sudo apt install ./build/package/quiltape_*.deb
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUILTAPE_BUILD_DIR:-$root/build}"

"$root/scripts/setup.sh"
"$root/scripts/build.sh"

rm -rf "$build/package"
(cd "$build" && cpack -G DEB -B "$build/package" >/dev/null)
rm -rf "$build/package/_CPack_Packages"
ls "$build"/package/quiltape_*.deb
