#!/usr/bin/env bash
# Takes the screenshots docs/scale-1.png, docs/scale-1.5.png and
# docs/scale-2.png: the built program (build/kelna, or BUILD_DIR) in a private
# Xvfb whose Xft.dpi is 96, 144 and 192, as a desktop's scale setting leaves
# it. Needs Xvfb, xprop and xwininfo (x11-utils) and ImageMagick's import.
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in Xvfb xwininfo xprop import dbus-run-session; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed (packages xvfb x11-utils imagemagick dbus-daemon)" >&2; exit 1; }
done
# A session bus of its own: the program never reaches the desktop's.
[ -n "${KELNA_SCREENSHOT_BUS:-}" ] || KELNA_SCREENSHOT_BUS=1 exec dbus-run-session -- bash "$0" "$@"
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
program=${BUILD_DIR:-build}/kelna
[ -x "$program" ] || { echo "no $program: build first (scripts/build.sh)" >&2; exit 1; }
mkdir -p docs
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

shoot() {
    local scale=$1 dpi=$2 display program_pid window
    mkfifo "$work/display-$scale"
    Xvfb -displayfd 3 -screen 0 1920x1600x24 -nolisten tcp -noreset 3>"$work/display-$scale" >/dev/null 2>&1 &
    pids+=($!)
    read -r -t 10 display <"$work/display-$scale"
    # What a desktop's scale setting does on X11: Qt reads Xft.dpi / 96.
    DISPLAY=":$display" xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "Xft.dpi:	$dpi"
    env -u QT_SCALE_FACTOR -u QT_SCREEN_SCALE_FACTORS DISPLAY=":$display" QT_QPA_PLATFORM=xcb \
        "$program" >"$work/program-$scale.log" 2>&1 &
    program_pid=$!
    pids+=("$program_pid")
    window=
    for _ in $(seq 1 100); do
        window=$(DISPLAY=":$display" xwininfo -root -tree | grep -F '"ケルナ": (' | awk '{print $1}' || true)
        [ -n "$window" ] && break
        sleep 0.1
    done
    [ -n "$window" ] || { cat "$work/program-$scale.log" >&2; exit 1; }
    sleep 1 # let the first frame settle
    DISPLAY=":$display" import -window "$window" "docs/scale-$scale.png"
    echo "docs/scale-$scale.png: Xft.dpi $dpi, window $(DISPLAY=":$display" xwininfo -id "$window" |
        awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w " x " h}') device pixels"
    kill "$program_pid"
}

shoot 1 96
shoot 1.5 144
shoot 2 192
