#!/usr/bin/env bash
# Fetches JUCE 8.0.6's module sources (Debian's juce-modules-source-data, from
# the trixie suite, architecture all) into DEST/juce-8.0.6, without touching
# the system's apt configuration: apt runs on a temporary sources list whose
# mirror is the one this machine already uses, and its package signatures are
# checked against the system's Debian archive keyring as usual.
set -euo pipefail

dest="${1:?usage: fetch-juce.sh DEST}"
version="8.0.6+ds-2"
target="$dest/juce-8.0.6"

if [[ -f "$target/modules/juce_core/juce_core.h" ]]; then
    exit 0
fi

mirror=""
if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
    mirror=$(awk '/^URIs:/ && $2 !~ /security/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources)
fi
if [[ -z "$mirror" && -f /etc/apt/sources.list ]]; then
    mirror=$(awk '$1 == "deb" && $0 !~ /security/ { for (i = 2; i <= NF; ++i) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' /etc/apt/sources.list)
fi
[[ -n "$mirror" ]] || { echo "fetch-juce: cannot find a Debian mirror in this machine's apt sources" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial"
echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror trixie main" > "$work/sources.list"
chmod -R a+rwX "$work"

apt_opts=(-o "Dir::Etc::sourcelist=$work/sources.list" -o "Dir::Etc::sourceparts=-"
          -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache"
          -o "APT::Sandbox::User=root" -qq)

echo "fetch-juce: downloading juce-modules-source-data $version"
apt-get "${apt_opts[@]}" update
(cd "$work" && apt-get "${apt_opts[@]}" download "juce-modules-source-data=$version")

mkdir -p "$work/x"
dpkg -x "$work"/juce-modules-source-data_*.deb "$work/x"
rm -rf "$target"
mkdir -p "$target"
mv "$work/x/usr/share/juce/modules" "$target/modules"
echo "fetch-juce: JUCE 8.0.6 modules in $target/modules"
