#!/usr/bin/env bash
# Prepares a fresh Debian 12 machine for building QuilTape: installs the
# Debian packages the build and the tests need (skipping what is already
# there) and fetches JUCE 8 into deps/. Safe to run again.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
    g++ cmake ninja-build pkg-config ccache
    # JUCE's graphics and windowing
    libfreetype-dev libfontconfig1-dev libpng-dev libjpeg-dev zlib1g-dev
    libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev
    libxrender-dev libxcomposite-dev
    # the editor's window tests synthesise pointer and key events
    libxtst-dev
    # FLAC files and high-quality resampling for the renderer
    libflac-dev libsoxr-dev
    # the standalone app's audio: ALSA, and JACK's headers (JUCE loads JACK when it starts)
    libasound2-dev libjack-jackd2-dev
    # tests, benchmarks, screenshots and the fuzzer
    libgtest-dev libbenchmark-dev xvfb xauth fonts-dejavu-core fontconfig
    clang libclang-rt-14-dev
    # LV2 tests: the schemas, sord_validate, lv2ls and lv2info, lilv for a test
    # host, and jalv to show the editor; a JACK server on its dummy backend;
    # the desktop entry's and icon's checkers
    lv2-dev sordi lilv-utils liblilv-dev jalv jackd2
    desktop-file-utils librsvg2-bin
    # the Debian package: CPack's dependency scan, Debian's checker, manual pages
    dpkg-dev file lintian man-db
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
    sudo=""
    [[ $(id -u) -ne 0 ]] && sudo="sudo"
    echo "setup: installing ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

"$root/scripts/fetch-juce.sh" "$root/deps"
