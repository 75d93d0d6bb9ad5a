#!/usr/bin/env bash
# Takes the README's pictures of the speaker's display under a private Xvfb
# (1920 x 1080) with openbox: as a window beside the main window, then full
# screen green, yellow and red. The clock is driven by ticks fired directly,
# so this takes a few seconds.
#   scripts/screenshots-stage.sh [output folder]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs}
mkdir -p "$out"
[ -x build/tests/kelna_stageprobe ] || bash scripts/build.sh
runtime=$(mktemp -d)
chmod 700 "$runtime"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$runtime"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$runtime/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do [ -s "$runtime/display" ] && break; sleep 0.1; done
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY PULSE_SERVER
export DISPLAY=:$(cat "$runtime/display") XDG_RUNTIME_DIR=$runtime QT_QPA_PLATFORM=xcb
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1
build/tests/kelna_stageprobe shots "$out"
