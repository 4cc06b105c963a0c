#!/usr/bin/env bash
# Fresh machine to a working plug-in: installs what is missing, builds
# QuilTape and installs the bundle into ~/.vst3 for your DAW to find.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUILTAPE_BUILD_DIR:-$root/build}"

"$root/scripts/setup.sh"
"$root/scripts/build.sh"

mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/QuilTape.vst3"
cp -R "$build/QuilTape.vst3" "$HOME/.vst3/"

echo
echo "Plug-in installed: $HOME/.vst3/QuilTape.vst3"
