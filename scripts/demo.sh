#!/usr/bin/env bash
# Fresh machine to a working plug-in and a first sound: installs what is
# missing, builds QuilTape, installs the bundle into ~/.vst3 for your DAW to
# find, and renders a generated demo through the installed plug-in.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUILTAPE_BUILD_DIR:-$root/build}"

"$root/scripts/setup.sh"
"$root/scripts/build.sh"

plugin="$HOME/.vst3/QuilTape.vst3"
mkdir -p "$HOME/.vst3"
rm -rf "$plugin"
cp -R "$build/QuilTape.vst3" "$HOME/.vst3/"

# The factory presets, where Linux VST3 hosts look for a user's presets.
presets="$HOME/.vst3/presets/Quil/QuilTape"
mkdir -p "$presets"
cp "$build"/presets/vst3/*.vstpreset "$presets/"

# The demo is made here, from nothing but arithmetic: drums and a chord.
demo="$build/demo"
mkdir -p "$demo"
render="$build/quiltape-render"
"$render" --make-demo "$demo/demo-input.wav" --force >/dev/null

echo
# The tape adds gain; 3 dB less output keeps the 24-bit file from clipping.
"$render" "$demo/demo-input.wav" "$demo/demo-quiltape.wav" --plugin "$plugin" --set output=-3 --force

echo
echo "Plug-in installed: $plugin"
echo "Presets installed: $presets"
echo "Demo input:        $demo/demo-input.wav"
echo "Demo output:       $demo/demo-quiltape.wav"
