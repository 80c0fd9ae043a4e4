#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the demo need.
# Does nothing (and asks no network) when they are all present already.
source "$(dirname "$0")/common.sh"

packages=(
    build-essential cmake ninja-build pkg-config ccache git curl xz-utils patch ca-certificates
    clang libclang-rt-14-dev
    libasound2-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxcomposite-dev libxext-dev libxrender-dev
    zlib1g-dev libpng-dev libjpeg-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth lilv-utils lv2-dev liblilv-dev libsndfile1-dev sox python3 python3-numpy
    g++-aarch64-linux-gnu qemu-user-static googletest
    dpkg-dev lintian
    libebur128-dev libfftw3-dev
    fluidsynth fluid-soundfont-gm
    # PipeWire: the private daemon of the filter-chain test, and its library for the test run with
    # ALSA set up as on a desktop. Not pipewire-alsa, which would switch the machine's default ALSA
    # device over (that run unpacks it into the cache instead). What the PipeWire tests play (a
    # voice, alsa-utils' recordings) and time ours against (Calf).
    pipewire pipewire-bin libpipewire-0.3-0 libspa-0.2-modules espeak-ng alsa-utils calf-plugins
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
    log "Debian packages: all present"
    exit 0
fi

log "Debian packages: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
as_root apt-get update -q
as_root apt-get install -y -q --no-install-recommends "${missing[@]}"
