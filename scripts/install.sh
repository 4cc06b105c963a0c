#!/usr/bin/env bash
# Installs a built QuilTape where hosts and the desktop look for it: the VST3
# bundle into ~/.vst3 with its factory presets in ~/.vst3/presets/Quil/QuilTape,
# the LV2 bundle into ~/.lv2, the CLAP plug-in into ~/.clap, and the standalone
# app into ~/.local/bin with its menu entry and icon in ~/.local/share. Safe to
# run again.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUILTAPE_BUILD_DIR:-$root/build}"
share="${XDG_DATA_HOME:-$HOME/.local/share}"
app="$HOME/.local/bin/quiltape"

# A bundle replaces any older copy as a whole.
install_bundle() {
    mkdir -p "$2"
    rm -rf "${2:?}/$(basename "$1")"
    cp -R "$1" "$2/"
}

install_bundle "$build/QuilTape.vst3" "$HOME/.vst3"
install_bundle "$build/QuilTape.lv2" "$HOME/.lv2"
install -D -m 644 "$build/QuilTape.clap" "$HOME/.clap/QuilTape.clap"

# Where Linux VST3 hosts look for a user's presets of a plug-in.
presets="$HOME/.vst3/presets/Quil/QuilTape"
mkdir -p "$presets"
cp "$build"/presets/vst3/*.vstpreset "$presets/"

install -D -m 755 "$build/quiltape" "$app"
install -D -m 644 "$root/standalone/quiltape.svg" "$share/icons/hicolor/scalable/apps/quiltape.svg"
mkdir -p "$share/applications"
sed "s|@QUILTAPE_APP@|$app|" "$root/standalone/quiltape.desktop.in" > "$share/applications/quiltape.desktop"

echo "VST3 plug-in:   $HOME/.vst3/QuilTape.vst3"
echo "VST3 presets:   $presets"
echo "LV2 plug-in:    $HOME/.lv2/QuilTape.lv2"
echo "CLAP plug-in:   $HOME/.clap/QuilTape.clap"
echo "Standalone app: $app (and QuilTape in the desktop's application menu)"
