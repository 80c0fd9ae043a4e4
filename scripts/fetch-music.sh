#!/usr/bin/env bash
# Brings the produced music that the real-music listener test plays through the engine: the
# soundtracks of two games that Debian packages, as their binary packages (downloaded with apt,
# never installed), verified against the checksums pinned below and unpacked into the cache.
# Prints one line, KELV_MUSIC_DIR=<folder>; reruns reuse the cache and ask no network.
#   asc-music          three produced tracks (MP3, 22.05 kHz stereo): orchestral and industrial
#                      pieces with bass notes under chords, kick patterns and synth stabs
#   chromium-bsu-data  the game's music loop (WAV, 22.05 kHz mono): a kick that sweeps down on
#                      every beat under a moving bass line
source "$(dirname "$0")/common.sh"

DL="$KELV_CACHE/downloads"
MUSIC="$KELV_CACHE/music"
mkdir -p "$DL" "$MUSIC"

# package  version  sha256 of the .deb
PACKAGES=(
    "asc-music 1.3-6 369f2d396adb8db9003ef73b797d529e284a7764a5ff4b59a50a4c8b9294da5f"
    "chromium-bsu-data 0.9.16.1-3 03c7bb3d907e7baccf274b4e9d3f63f5dfb77f147d7955bc018d722aa7b16628"
)

verify() { # file sha256
    [ -f "$1" ] && echo "$2  $1" | sha256sum -c --quiet - >/dev/null 2>&1
}

updated=0
for entry in "${PACKAGES[@]}"; do
    read -r pkg version sha <<<"$entry"
    deb="$DL/${pkg}_${version}_all.deb"
    stamp="$MUSIC/.$pkg-$version"
    [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$sha" ] && continue

    if ! verify "$deb" "$sha"; then
        log "downloading $pkg $version"
        rm -f "$deb"
        # apt's own download, through the machine's sources; an index older than the package
        # is read again once.
        if ! (cd "$DL" && apt-get download -q "$pkg=$version" >/dev/null 2>&1); then
            [ $updated -eq 0 ] || die "apt cannot download $pkg $version"
            as_root apt-get update -q >/dev/null
            updated=1
            (cd "$DL" && apt-get download -q "$pkg=$version" >/dev/null) || die "apt cannot download $pkg $version"
        fi
        verify "$deb" "$sha" || { rm -f "$deb"; die "checksum mismatch for $pkg $version"; }
    fi

    log "unpacking $pkg $version"
    rm -rf "${MUSIC:?}/$pkg"
    mkdir -p "$MUSIC/$pkg"
    dpkg-deb -x "$deb" "$MUSIC/$pkg"
    echo "$sha" > "$stamp"
done

echo "KELV_MUSIC_DIR=$MUSIC"
