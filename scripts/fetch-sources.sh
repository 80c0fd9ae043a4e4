#!/usr/bin/env bash
# Brings JUCE 8.0.6 and Steinberg's VST3 SDK (for its conformance validator) as
# source packages from Debian's newer release, verifies every tarball against the
# checksums pinned below, unpacks both into the cache, and applies Debian's JUCE patch
# series and then ours (patches/juce). Prints nothing but log lines; reruns reuse the cache.
source "$(dirname "$0")/common.sh"

SUITE=trixie
DL="$KELV_CACHE/downloads"
SRC="$KELV_CACHE/src"
mkdir -p "$DL" "$SRC"

# name  sha256   (source package files, as Debian publishes them)
JUCE_FILES=(
    "juce_8.0.6+ds.orig.tar.xz 4126ec8066866a1ccbc9cdd2beac712fd51e55ac7f24d8fdc45077b187a358ef"
    "juce_8.0.6+ds-2.debian.tar.xz 98f781365d85d35639b5c47416b769c3d68ad9858c8559fc6c80bb95710976a1"
)
VST3_FILES=(
    "vst3sdk_3.7.10.14+~4.13.3.orig-base.tar.gz b9eb5c1e57ca2ef6b2560dd0e13822dd5a51e437b8f5a6c421b099d621d2bffb"
    "vst3sdk_3.7.10.14+~4.13.3.orig-cmake.tar.gz f4699e910a67e585d7d177b2a48f6aa43706b3f073c8e454615f094484374349"
    "vst3sdk_3.7.10.14+~4.13.3.orig-pluginterfaces.tar.gz fd426c6b26ef93fdfdc8aef7e9b836c1bf43f25b8a1ef4c0642a41fb9250ab8a"
    "vst3sdk_3.7.10.14+~4.13.3.orig-public-sdk.tar.gz ca1f70406b36f0763c799085c67deed5befc69514cc2b9cacb804512e95db335"
    "vst3sdk_3.7.10.14+~4.13.3.orig-vstgui4.tar.gz 5a7673c7b22a66086a6749a0c7ff447fcfc4a10d2c2013d58ff1320be4e8456f"
    "vst3sdk_3.7.10.14+~4.13.3.orig.tar.gz 0c9fa7b578f8549d6ce6efeb427e9c7df8ca0e018bea13a523b78bb167663b81"
)

JUCE_DIR="$SRC/JUCE-8.0.6"
VST3_DIR="$SRC/vst3sdk-3.7.10.14"

verify() { # file sha256
    [ -f "$1" ] && echo "$2  $1" | sha256sum -c --quiet - >/dev/null 2>&1
}

# The mirror is the one this machine already uses for Debian itself.
mirror_uri() {
    local uri=""
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        uri=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)
    fi
    if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
        uri=$(awk '$1 == "deb" && $0 !~ /security/ { for (i = 2; i <= NF; ++i) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' /etc/apt/sources.list)
    fi
    [ -n "$uri" ] || die "cannot find the Debian mirror in this machine's apt configuration"
    echo "${uri%/}"
}

# Private apt configurations that read one index of the newer release, never the system's:
# its source index, and (for bankstown below) its binary index for this machine's architecture.
APT_DIR="$KELV_CACHE/apt"
APT_BIN_DIR="$KELV_CACHE/apt-binary"
apt_private() { # configuration folder, then apt-get's arguments
    local dir="$1"; shift
    apt-get -q -o Dir::Etc::sourcelist="$dir/sources.list" -o Dir::Etc::sourceparts=- \
            -o Dir::State::Lists="$dir/lists" -o Dir::Cache="$dir/cache" -o APT::Sandbox::User=root "$@"
}
apt_index() { # configuration folder, sources line, what it reads: reads the index once
    [ -f "$1/.updated" ] && return 0
    mkdir -p "$1/lists/partial" "$1/cache/archives/partial"
    echo "$2" > "$1/sources.list"
    log "reading Debian's $SUITE $3"
    apt_private "$1" update >/dev/null
    touch "$1/.updated"
}

download() { # url, file name, sha256: into the downloads folder, checked
    log "downloading $2"
    curl -sSfL --retry 3 -o "$DL/$2.part" "$1" || die "download of $2 failed"
    mv "$DL/$2.part" "$DL/$2"
    verify "$DL/$2" "$3" || { rm -f "$DL/$2"; die "checksum mismatch for $2"; }
}

# Asks apt (private configuration, source index only) where the files of a
# source package are, and downloads the ones the cache lacks.
fetch_package() { # package, then "name sha" pairs
    local pkg="$1"; shift
    local need=0 entry
    for entry in "$@"; do verify "$DL/${entry%% *}" "${entry##* }" || need=1; done
    [ $need -eq 1 ] || return 0

    apt_index "$APT_DIR" "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $(mirror_uri) $SUITE main" "source index"

    local uris
    uris=$(apt_private "$APT_DIR" source --print-uris "$pkg" 2>/dev/null | grep "^'" || true)
    [ -n "$uris" ] || die "apt knows no source package '$pkg' in $SUITE"
    for entry in "$@"; do
        local name="${entry%% *}" sha="${entry##* }"
        verify "$DL/$name" "$sha" && continue
        local url
        url=$(printf '%s\n' "$uris" | awk -v n="$name" '$2 == n { gsub("\047", "", $1); print $1 }')
        [ -n "$url" ] || die "$name is not in the $SUITE index (has the package moved on?)"
        download "$url" "$name" "$sha"
    done
}

# Asks apt (private configuration, binary index only) where a binary package is, downloads it
# and unpacks it into a folder of the cache. Nothing is installed.
fetch_binary() { # package, .deb name, sha256, destination
    local pkg="$1" name="$2" sha="$3" dest="$4"
    [ -f "$dest/.kelv-ready" ] && [ "$(cat "$dest/.kelv-ready")" = "$sha" ] && return 0
    if ! verify "$DL/$name" "$sha"; then
        apt_index "$APT_BIN_DIR" "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $(mirror_uri) $SUITE main" \
            "binary index ($(dpkg --print-architecture))"
        local url
        url=$(apt_private "$APT_BIN_DIR" download --print-uris "$pkg" 2>/dev/null \
              | awk -v n="$name" '$2 == n { gsub("\047", "", $1); print $1 }')
        [ -n "$url" ] || die "$name is not in the $SUITE index (has the package moved on?)"
        download "$url" "$name" "$sha"
    fi
    log "unpacking $name"
    rm -rf "$dest" && mkdir -p "$dest"
    dpkg-deb -x "$DL/$name" "$dest"
    echo "$sha" > "$dest/.kelv-ready"
}

# Our own fixes to JUCE, applied after Debian's series. The unpacked tree records which
# set it carries, so that a change to them unpacks and patches afresh.
OUR_PATCHES="$KELV_ROOT/patches/juce"
our_patches_id() {
    (cd "$OUR_PATCHES" && cat series $(grep -v '^#' series)) | sha256sum | cut -d' ' -f1
}
PATCHES_ID="$(our_patches_id)"

apply_series() { # directory holding a quilt-style "series" file and its patches
    local p
    while read -r p; do
        case "$p" in ""|\#*) continue ;; esac
        patch -d "$JUCE_DIR" -p1 -s < "$1/$p" || die "patch $p did not apply"
    done < "$1/series"
}

if [ ! -f "$JUCE_DIR/.kelv-ready" ] || [ "$(cat "$JUCE_DIR/.kelv-ready")" != "$PATCHES_ID" ]; then
    fetch_package juce "${JUCE_FILES[@]}"
    log "unpacking and patching JUCE"
    rm -rf "$JUCE_DIR" "$SRC/juce-debian"
    mkdir -p "$SRC/juce-debian"
    tar -xf "$DL/juce_8.0.6+ds.orig.tar.xz" -C "$SRC"
    tar -xf "$DL/juce_8.0.6+ds-2.debian.tar.xz" -C "$SRC/juce-debian"
    apply_series "$SRC/juce-debian/debian/patches"
    apply_series "$OUR_PATCHES"
    echo "$PATCHES_ID" > "$JUCE_DIR/.kelv-ready"
fi

if [ ! -f "$VST3_DIR/.kelv-ready" ]; then
    fetch_package vst3sdk "${VST3_FILES[@]}"
    log "unpacking the VST3 SDK"
    rm -rf "$VST3_DIR"
    mkdir -p "$VST3_DIR"
    tar -xzf "$DL/vst3sdk_3.7.10.14+~4.13.3.orig.tar.gz" -C "$VST3_DIR" --strip-components=1
    for comp in base cmake pluginterfaces public-sdk vstgui4; do
        dest="$comp"; [ "$comp" = public-sdk ] && dest=public.sdk
        rm -rf "${VST3_DIR:?}/$dest"; mkdir -p "$VST3_DIR/$dest"
        tar -xzf "$DL/vst3sdk_3.7.10.14+~4.13.3.orig-$comp.tar.gz" -C "$VST3_DIR/$dest" --strip-components=1
    done
    touch "$VST3_DIR/.kelv-ready"
fi

# bankstown, the saturation bass enhancer Asahi Linux runs on its laptops' speakers, is only
# timed beside ours by the LV2 benchmark (a black box: loaded, never read). Built for x86-64 here.
BANKSTOWN_DIR="$KELV_CACHE/bankstown"
if [ "$(dpkg --print-architecture)" = amd64 ]; then
    fetch_binary bankstown-lv2 "bankstown-lv2_1.1.0-3+b4_amd64.deb" \
        ec6380527bb2df2ece3ee9dac06c545fb2870e8ae1b40bfff0985776c3fe3ba7 "$BANKSTOWN_DIR"
    echo "KELV_BANKSTOWN_LV2=$BANKSTOWN_DIR/usr/lib/lv2"
fi

echo "JUCE_DIR=$JUCE_DIR"
echo "VST3SDK_DIR=$VST3_DIR"
