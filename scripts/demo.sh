#!/usr/bin/env bash
# Fresh machine to a working plug-in and a first sound: installs what is
# missing, builds QuilTape, installs the VST3 and LV2 plug-ins for your DAW to
# find and the standalone app for your desktop, and renders a generated demo
# through the installed VST3 plug-in.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUILTAPE_BUILD_DIR:-$root/build}"

"$root/scripts/setup.sh"
"$root/scripts/build.sh"

installed="$("$root/scripts/install.sh")"
plugin="$HOME/.vst3/QuilTape.vst3"

# The demo is made here, from nothing but arithmetic: drums and a chord.
demo="$build/demo"
mkdir -p "$demo"
render="$build/quiltape-render"
"$render" --make-demo "$demo/demo-input.wav" --force >/dev/null

echo
# The tape adds gain; 3 dB less output keeps the 24-bit file from clipping.
"$render" "$demo/demo-input.wav" "$demo/demo-quiltape.wav" --plugin "$plugin" --set output=-3 --force

echo
echo "$installed"
echo "Demo input:     $demo/demo-input.wav"
echo "Demo output:    $demo/demo-quiltape.wav"
