#!/usr/bin/env bash
# Runs the tests that open audio devices (the standalone program's) once more with ALSA set up as
# a Debian 12 desktop sets it up: the default device is PipeWire's, through the ALSA plug-in of
# Debian's pipewire-alsa. That package would switch the whole machine's ALSA default over, so it
# is not installed: its files are unpacked into the cache, and only this run is pointed at them,
# through a private ALSA configuration (ALSA_CONFIG_PATH) that reads the machine's own and then
# the package's. Nothing of the machine's set-up changes.
#   desktop_alsa.sh <asan build folder> <work folder>
# First a check that the set-up really loads PipeWire's plug-in: with libraries unloaded as
# usual, LeakSanitizer must report what the plug-in leaves behind; then the tests, which must pass.
set -euo pipefail
source "$(dirname "$0")/../../scripts/common.sh"
build="$1" work="$2"
gui="$build/tests/gui/kelv_gui_tests"
[ -x "$gui" ] || die "no $gui: build the asan flavour first"

# The plug-in of the same version as the PipeWire library on this machine (the package pins it).
version="$(dpkg-query -W -f='${Version}' libpipewire-0.3-0 2>/dev/null)" \
    || die "libpipewire-0.3-0 is not installed (scripts/install-packages.sh installs it)"
root="$KELV_CACHE/pipewire-alsa/$version"
if [ ! -f "$root/.kelv-ready" ]; then
    log "fetching Debian's pipewire-alsa $version (unpacked into the cache, not installed)"
    rm -rf "$root" && mkdir -p "$root/deb"
    # As root, apt would hand the download to its own user, who cannot write into the cache.
    sandbox=()
    [ "$(id -u)" -eq 0 ] && sandbox=(-o APT::Sandbox::User=root)
    (cd "$root/deb" && apt-get download -qq "${sandbox[@]}" "pipewire-alsa=$version") || die "could not download pipewire-alsa $version"
    deb="$(find "$root/deb" -name 'pipewire-alsa_*.deb' | head -n 1)"
    [ -n "$deb" ] || die "could not download pipewire-alsa $version"
    dpkg-deb -x "$deb" "$root"
    touch "$root/.kelv-ready"
fi
modules="$(find "$root/usr/lib" -type d -name alsa-lib | head -n 1)"
confd="$root/usr/share/alsa/alsa.conf.d"
[ -f "$modules/libasound_module_pcm_pipewire.so" ] && [ -f "$confd/99-pipewire-default.conf" ] \
    || die "pipewire-alsa's files are not where they were expected under $root"

rm -rf "$work" && mkdir -p "$work"
config="$work/asound.conf"
cat >"$config" <<CONF
# What /etc/alsa/conf.d holds on a desktop with pipewire-alsa, the plug-ins taken from the cache.
</usr/share/alsa/alsa.conf>
pcm_type.pipewire { lib "$modules/libasound_module_pcm_pipewire.so" }
ctl_type.pipewire { lib "$modules/libasound_module_ctl_pipewire.so" }
<$confd/50-pipewire.conf>
<$confd/99-pipewire-default.conf>
CONF
export ALSA_CONFIG_PATH="$config"
tests='Standalone.*'

log "desktop ALSA: the check that PipeWire's plug-in is loaded"
if KELV_TEST_UNLOAD_LIBRARIES=1 "$gui" --gtest_filter="$tests" >"$work/unloading.log" 2>&1; then
    cat "$work/unloading.log" >&2
    die "with libraries unloaded the run left no leak report: PipeWire's ALSA plug-in was not loaded, so this run would prove nothing"
fi
grep -q 'LeakSanitizer: detected memory leaks' "$work/unloading.log" \
    || { cat "$work/unloading.log" >&2; die "the check run failed for another reason than the plug-in's leaks"; }
log "desktop ALSA: $(grep -o 'SUMMARY: AddressSanitizer: .*' "$work/unloading.log" | head -n 1) with libraries unloaded, as on a desktop"

log "desktop ALSA: the tests that open audio devices"
ctest --test-dir "$build" --output-on-failure --no-tests=error -R '^gui\.Standalone\.'
