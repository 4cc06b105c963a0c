#!/usr/bin/env bash
# What the README's first command installs, installed into a home folder of
# the test's own and checked with the tools a desktop and a host use.
set -euo pipefail

root="$1"
build="$2"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT

fail() { echo "FAIL: $*"; exit 1; }

# Twice: a second install replaces the first.
for run in 1 2; do
    HOME="$home" XDG_DATA_HOME= QUILTAPE_BUILD_DIR="$build" "$root/scripts/install.sh" >/dev/null
done

share="$home/.local/share"
desktop="$share/applications/quiltape.desktop"

# Hosts look for the module in the folder named for the machine: x86_64-linux, aarch64-linux.
[[ -f "$home/.vst3/QuilTape.vst3/Contents/$(uname -m)-linux/QuilTape.so" ]] || fail "no VST3 module"
[[ -f "$home/.vst3/QuilTape.vst3/Contents/Resources/moduleinfo.json" ]] || fail "no VST3 moduleinfo.json"
[[ -x "$home/.local/bin/quiltape" ]] || fail "no app in ~/.local/bin"
[[ "$(nm -D --defined-only --format=just-symbols "$home/.clap/QuilTape.clap")" == "clap_entry" ]] || fail "no CLAP plug-in in ~/.clap"

# Every factory preset, where Linux VST3 hosts look for a user's presets.
presets="$(ls "$home/.vst3/presets/Quil/QuilTape")"
[[ "$presets" == "$(ls "$build/presets/vst3")" && -n "$presets" ]] || fail "the presets folder holds '$presets'"

# The LV2 host tools find the installed bundle, and nothing else in it.
listed="$(LV2_PATH="$home/.lv2" lv2ls)"
[[ "$listed" == "urn:quil:quiltape" ]] || fail "lv2ls lists '$listed'"

# The menu entry is valid, starts the installed app and names an installed icon.
desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $desktop"
grep -qx "Exec=\"$home/.local/bin/quiltape\"" "$desktop" || fail "Exec is not the installed app: $(grep ^Exec "$desktop")"
icon="$(sed -n 's/^Icon=//p' "$desktop")"
[[ -f "$share/icons/hicolor/scalable/apps/$icon.svg" ]] || fail "no icon '$icon' in the icon theme folder"
rsvg-convert -w 48 -h 48 "$share/icons/hicolor/scalable/apps/$icon.svg" -o "$home/icon.png" || fail "the icon does not render"

echo "installed and checked in $home"
