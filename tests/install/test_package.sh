#!/usr/bin/env bash
# Builds the Debian package from a release build and tests what it installs, unpacked into
# a scratch folder:
#   - lintian reports no error;
#   - its files are exactly those of `cmake --install` (run here with DESTDIR and another
#     prefix, which must keep everything under DESTDIR/prefix);
#   - its control fields, and binaries that find every library with no build-tree RPATH;
#   - Steinberg's validator passes the unpacked VST3, our lilv host renders through the
#     unpacked LV2 and headless LV2, and the unpacked kelvarune-render runs its demo.
#   test_package.sh <source> <build> <work dir> <validator> <kelv_lilv_apply>
set -euo pipefail
src="$1" build="$2" work="$3" validator="$4" lilv_apply="$5"

fail() { echo "FAILED: $*" >&2; exit 1; }
step() { echo; echo "== $*"; }

rm -rf "$work"
mkdir -p "$work"

step "package"
deb="$(bash "$src/scripts/package.sh" --no-build "$build" "$work/deb")"
[ -f "$deb" ] || fail "no package was built"
echo "$deb ($(du -h "$deb" | cut -f1))"
case "$(basename "$deb")" in
    kelvarune_*_"$(dpkg-architecture -qDEB_HOST_ARCH)".deb) ;;
    *) fail "unexpected package name $(basename "$deb")" ;;
esac

step "lintian"
lintian --fail-on error --tag-display-limit 0 "$deb" | tee "$work/lintian.txt" \
    || fail "lintian reports errors"
grep -q '^E:' "$work/lintian.txt" && fail "lintian reports errors"

step "control fields"
dpkg-deb -f "$deb" | tee "$work/control.txt"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = kelvarune ] || fail "package name"
[ "$(field Version)" = "$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")" ] || fail "version"
field Maintainer | grep -q '^Vossiant <[^@ ]\+@[^@ ]\+>$' || fail "maintainer"
[ "$(field Section)" = sound ] || fail "section"
for lib in libc6 libstdc++6 libfreetype6; do
    field Depends | grep -q "\(^\|, \)$lib\b" || fail "Depends lacks $lib"
done
# Every library the binaries link must be named, with its licence, in the notices.
for pkg in $(field Depends | tr ',' '\n' | sed 's/^ *//; s/[ (|].*//'); do
    grep -q "| $pkg |" "$src/THIRD-PARTY.md" || fail "THIRD-PARTY.md does not name $pkg, which the binaries link"
done

step "file list against the install rules"
root="$work/root"
dpkg-deb -x "$deb" "$root"
# The rules installed as a user installs from source, elsewhere: DESTDIR and a prefix of its own.
ref="$work/ref"
DESTDIR="$ref" cmake --install "$build" --prefix /opt/kelvarune >"$work/install.log"
outside="$(cd "$ref" && find . -mindepth 1 \( -type f -o -type l \) -not -path './opt/kelvarune/*')"
[ -z "$outside" ] || fail "installed outside DESTDIR/prefix: $outside"
(cd "$root/usr" && find . \( -type f -o -type l \) | LC_ALL=C sort) >"$work/package.list"
(cd "$ref/opt/kelvarune" && find . \( -type f -o -type l \) | LC_ALL=C sort) >"$work/rules.list"
diff -u "$work/rules.list" "$work/package.list" || fail "the package's files differ from the install rules"
(cd "$root" && find . -mindepth 1 -maxdepth 1 | grep -v '^\./usr$') && fail "the package puts files outside /usr"
for f in "lib/vst3/Kelvarune.vst3/Contents/$(uname -m)-linux/Kelvarune.so" lib/lv2/Kelvarune.lv2/manifest.ttl \
         lib/lv2/KelvaruneHeadless.lv2/manifest.ttl lib/lv2/KelvaruneHeadless.lv2/kelvarune-headless.ttl \
         lib/lv2/KelvaruneHeadless.lv2/presets.ttl lib/lv2/KelvaruneHeadless.lv2/kelvarune-headless.so \
         bin/kelvarune bin/kelvarune-render share/man/man1/kelvarune.1.gz share/man/man1/kelvarune-render.1.gz \
         share/doc/kelvarune/LICENSE share/doc/kelvarune/THIRD-PARTY.md share/doc/kelvarune/README.md \
         share/doc/kelvarune/copyright share/doc/kelvarune/changelog.gz; do
    grep -qxF "./$f" "$work/package.list" || fail "the package lacks /usr/$f"
done
wc -l <"$work/package.list" | sed 's/$/ files, the same in both/'

step "binaries"
while IFS= read -r f; do
    [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
    name="${f#"$root"}"
    if readelf -d "$f" | grep -qE '\((RPATH|RUNPATH)\)'; then fail "$name carries a library search path"; fi
    if ldd "$f" | grep -q 'not found'; then ldd "$f"; fail "$name misses a library"; fi
    if readelf -S "$f" | grep -q '\.symtab'; then fail "$name is not stripped"; fi
    echo "$name: stripped, no RPATH, all libraries found"
done < <(find "$root" -type f)

step "Steinberg's validator on the unpacked VST3"
"$validator" "$root/usr/lib/vst3/Kelvarune.vst3" >"$work/validator.txt" 2>&1 \
    || { tail -40 "$work/validator.txt"; fail "the validator failed"; }
grep -E '\[Failed\]|ERROR:|Error:' "$work/validator.txt" && fail "the validator reports failures"
grep -E 'Result: [0-9]+ tests passed' "$work/validator.txt" || tail -5 "$work/validator.txt"

step "the unpacked LV2 through our lilv host"
bash "$src/tests/lv2/apply_to_wav.sh" lilv "$root/usr/lib/lv2/Kelvarune.lv2" none "$work/lv2" "$lilv_apply" \
    || fail "the LV2 render failed"

step "the unpacked headless LV2 through our lilv host"
bash "$src/tests/lv2/apply_to_wav.sh" headless "$root/usr/lib/lv2/KelvaruneHeadless.lv2" none "$work/headless" "$lilv_apply" \
    || fail "the headless LV2 render failed"

step "the unpacked renderer's demo"
HOME="$work/home" "$root/usr/bin/kelvarune-render" --demo "$work/demo" || fail "kelvarune-render --demo failed"
for f in demo-input.wav demo-output.wav report.json; do
    [ -s "$work/demo/$f" ] || fail "the demo left no $f"
done
