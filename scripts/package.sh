#!/usr/bin/env bash
# Builds the Debian package kelvarune_<version>_<arch>.deb from the install rules: the release
# build is installed (stripped) into a staging folder with prefix /usr, the control file is
# written around it, with Depends computed from the binaries by dpkg-shlibdeps, and dpkg-deb
# packs it.
#   scripts/package.sh                        build the release flavour, package it into build/
#   scripts/package.sh --no-build BUILD OUT   package an existing build into the folder OUT
# Prints the path of the package.
source "$(dirname "$0")/common.sh"

MAINTAINER="Vossiant <support@vossiant.com>"

build=1
if [ "${1:-}" = "--no-build" ]; then build=0; shift; fi
build_dir="$(realpath -m "${1:-$KELV_ROOT/build/release}")"
out_dir="$(realpath -m "${2:-$KELV_ROOT/build}")"

for tool in dpkg-deb dpkg-shlibdeps dpkg-architecture; do
    command -v "$tool" >/dev/null || die "$tool is needed (dpkg-dev; run scripts/install-packages.sh)"
done

if [ $build -eq 1 ]; then
    bash "$KELV_ROOT/scripts/build.sh" release
fi
[ -f "$build_dir/cmake_install.cmake" ] || die "no configured build in $build_dir"

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build_dir/CMakeCache.txt")"
[ -n "$version" ] || die "the build in $build_dir names no project version"
arch="$(dpkg-architecture -qDEB_HOST_ARCH)"
deb="$out_dir/kelvarune_${version}_${arch}.deb"

work="$(mktemp -d "${TMPDIR:-/tmp}/kelvarune-package.XXXXXX")"
trap 'rm -rf "$work"' EXIT
root="$work/root"

log "staging the install rules into $root"
DESTDIR="$root" cmake --install "$build_dir" --prefix /usr --strip >"$work/install.log" \
    || { cat "$work/install.log" >&2; die "cmake --install failed"; }

# What dpkg-deb packs is what the files are: directories 755, files 644, programs and the
# plug-in modules 755 (the permissions of the build tree depend on the builder's umask).
find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod 0644 {} +
elf_files=()
while IFS= read -r -d '' f; do
    if [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ]; then
        chmod 0755 "$f"
        elf_files+=("$f")
    fi
done < <(find "$root" -type f -print0)
[ ${#elf_files[@]} -gt 0 ] || die "no binaries were staged"

# dpkg-shlibdeps reads the package's name from a source-package layout; a minimal one will do.
mkdir -p "$work/src/debian"
printf 'Source: kelvarune\n\nPackage: kelvarune\nArchitecture: any\n' >"$work/src/debian/control"
depends="$(cd "$work/src" && dpkg-shlibdeps -O -e"${elf_files[@]}" 2>"$work/shlibdeps.log" \
           | sed -n 's/^shlibs:Depends=//p')" \
    || { cat "$work/shlibdeps.log" >&2; die "dpkg-shlibdeps failed"; }
[ -n "$depends" ] || { cat "$work/shlibdeps.log" >&2; die "dpkg-shlibdeps found no dependencies"; }

installed_size="$(du -sk --apparent-size "$root" | cut -f1)"
mkdir -p "$root/DEBIAN"
cat >"$root/DEBIAN/control" <<EOF
Package: kelvarune
Version: $version
Architecture: $arch
Maintainer: $MAINTAINER
Installed-Size: $installed_size
Depends: $depends
Section: sound
Priority: optional
Description: bass enhancer plug-in (VST3 and LV2): bass harmonics for any speaker
 Kelvarune makes a bass line audible on small speakers (phones, laptops)
 without touching the bass itself. It tracks the pitch of the bass, learns
 the key of the song and adds new layers on top of the untouched dry signal:
 a sub sine at the note (or an octave below), harmonics 2 to 24 of the note
 weighted around an adjustable focus frequency, and a saturated copy of the
 low band. The layers stay in the key, a kick on the sidechain input ducks
 them, and PHONE CHECK plays the whole output through a 320 Hz high-pass.
 .
 This package installs the VST3 plug-in in /usr/lib/vst3 and the LV2
 plug-in in /usr/lib/lv2, where Linux hosts look for them, with Kelvarune
 Headless beside it (the same sound as a plain LV2 plug-in without editor,
 display or threads, for PipeWire's filter-chain and other hosts without a
 screen), the standalone program kelvarune and the command-line renderer
 kelvarune-render.
EOF
(cd "$root" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

mkdir -p "$out_dir"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null || die "dpkg-deb failed"
log "built $deb"
echo "$deb"
