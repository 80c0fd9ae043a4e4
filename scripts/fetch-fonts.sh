#!/usr/bin/env bash
# Re-creates the embedded fonts in resources/fonts/ (or the folder given as the first
# argument) from the npm packages they were taken from: Anton, Space Mono and Barlow
# Condensed as packed by @expo-google-fonts. Each file is checked against the checksum
# of the committed copy. Maintenance only: the build never runs this.
#
#   scripts/fetch-fonts.sh [destination folder]
source "$(dirname "$0")/common.sh"

DEST="${1:-$KELV_ROOT/resources/fonts}"
command -v npm >/dev/null || die "npm is needed (apt-get install npm)"

# package@version  file inside the package  name in resources/fonts  sha256
FONTS=(
    "@expo-google-fonts/anton@0.4.2 400Regular/Anton_400Regular.ttf Anton-Regular.ttf 97aae409210d255fb3b92f18c8af2ed14941e10a1ee134a35bb91f52086de1d0"
    "@expo-google-fonts/space-mono@0.4.2 400Regular/SpaceMono_400Regular.ttf SpaceMono-Regular.ttf 508a2a382b46a55be24d9edb70ce7d59be695cd5808e641fda24c40864b0d5d2"
    "@expo-google-fonts/space-mono@0.4.2 700Bold/SpaceMono_700Bold.ttf SpaceMono-Bold.ttf 35da133403a96d2972f91744f4e8dd3f3d0155e6b9aedbaf14266efa58c12d2d"
    "@expo-google-fonts/barlow-condensed@0.4.1 400Regular/BarlowCondensed_400Regular.ttf BarlowCondensed-Regular.ttf dd8271eb0ced7add028539113155a99000c1e62dee2dc48a1b2765c00f4862ab"
    "@expo-google-fonts/barlow-condensed@0.4.1 400Regular_Italic/BarlowCondensed_400Regular_Italic.ttf BarlowCondensed-Italic.ttf bfc0121f9e960bc378c703bd551f31ace062f08608035776533fdb9892af0d41"
)
# package@version  licence file name in resources/fonts
LICENCES=(
    "@expo-google-fonts/anton@0.4.2 OFL-Anton.txt"
    "@expo-google-fonts/space-mono@0.4.2 OFL-SpaceMono.txt"
    "@expo-google-fonts/barlow-condensed@0.4.1 OFL-BarlowCondensed.txt"
)

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$DEST"

# Unpacks a package once into $WORK/<safe name>/package and prints that folder.
unpack() {
    local pkg="$1" dir="$WORK/$(echo "$1" | tr '/@' '__')"
    if [ ! -d "$dir/package" ]; then
        mkdir -p "$dir"
        log "npm pack $pkg"
        local tarball
        tarball=$(cd "$dir" && npm pack --silent "$pkg" | tail -n 1)
        tar -xzf "$dir/$tarball" -C "$dir"
    fi
    echo "$dir/package"
}

for entry in "${FONTS[@]}"; do
    read -r pkg inner name sum <<<"$entry"
    src="$(unpack "$pkg")/$inner"
    [ -f "$src" ] || die "$pkg has no $inner"
    echo "$sum  $src" | sha256sum -c --quiet - || die "$inner from $pkg differs from the committed $name"
    cp "$src" "$DEST/$name"
    log "$name"
done

for entry in "${LICENCES[@]}"; do
    read -r pkg name <<<"$entry"
    src="$(unpack "$pkg")/LICENSE_FONT"
    [ -f "$src" ] || die "$pkg has no LICENSE_FONT"
    cp "$src" "$DEST/$name"
    log "$name"
done
