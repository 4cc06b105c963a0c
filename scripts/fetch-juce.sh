#!/usr/bin/env bash
# Fetches JUCE 8's module sources (Debian's juce-modules-source-data, from the
# trixie suite, architecture all) into DEST/juce/modules, without touching the
# system's apt configuration: apt runs on a temporary sources list whose
# mirror is the one this machine already uses, and its package signatures are
# checked against the system's Debian archive keyring as usual.
#
# It takes 8.0.6+ds-2, which QuilTape is built and tested with, while the
# suite offers it (QUILTAPE_JUCE_REVISION names another); once a point release
# or a security update has replaced it, the newest JUCE 8.0.x the suite
# offers. It says which it took, in DEST/juce/package-version too.
set -euo pipefail

dest="${1:?usage: fetch-juce.sh DEST}"
preferred="${QUILTAPE_JUCE_REVISION:-8.0.6+ds-2}"
target="$dest/juce"

if [[ -f "$target/modules/juce_core/juce_core.h" ]]; then
    exit 0
fi

fail() {
    echo "fetch-juce: $*" >&2
    exit 1
}

mirror=""
if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
    mirror=$(awk '/^URIs:/ && $2 !~ /security/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources)
fi
if [[ -z "$mirror" && -f /etc/apt/sources.list ]]; then
    mirror=$(awk '$1 == "deb" && $0 !~ /security/ { for (i = 2; i <= NF; ++i) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' /etc/apt/sources.list)
fi
[[ -n "$mirror" ]] || fail "cannot find a Debian mirror in this machine's apt sources"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial"
echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror trixie main" > "$work/sources.list"

# apt runs as root here (APT::Sandbox::User), so the folder needs no wider rights.
apt_opts=(-o "Dir::Etc::sourcelist=$work/sources.list" -o "Dir::Etc::sourceparts=-"
          -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache"
          -o "APT::Sandbox::User=root" -qq)

apt-get "${apt_opts[@]}" update

# Every revision of the package the suite offers, then the one to take.
mapfile -t offered < <(apt-cache "${apt_opts[@]}" madison juce-modules-source-data | awk -F'|' '{ gsub (/ /, "", $2); print $2 }')
version=""

for candidate in "${offered[@]}"; do
    [[ "$candidate" == "$preferred" ]] && version="$candidate"
done

if [[ -z "$version" ]]; then
    for candidate in "${offered[@]}"; do
        if [[ "$candidate" =~ ^8\.0\.[0-9]+ ]] && { [[ -z "$version" ]] || dpkg --compare-versions "$candidate" gt "$version"; }; then
            version="$candidate"
        fi
    done

    [[ -n "$version" ]] || fail "the trixie suite offers no JUCE 8 (juce-modules-source-data: ${offered[*]:-none}). Point the build at a JUCE 8 modules folder of your own: cmake -DQUILTAPE_JUCE_MODULES=/path/to/JUCE/modules"
    echo "fetch-juce: juce-modules-source-data $preferred is no longer offered; taking $version, the newest JUCE 8.0.x there"
fi

echo "fetch-juce: downloading juce-modules-source-data $version"
(cd "$work" && apt-get "${apt_opts[@]}" download "juce-modules-source-data=$version")

mkdir -p "$work/x"
dpkg -x "$work"/juce-modules-source-data_*.deb "$work/x"
rm -rf "$target"
mkdir -p "$target"
mv "$work/x/usr/share/juce/modules" "$target/modules"
echo "$version" > "$target/package-version"
echo "fetch-juce: JUCE $version modules in $target/modules"
