#!/usr/bin/env bash
# Takes the README's screenshots of the window under Xvfb: at first show,
# mid-talk (bell 1 rung, green digits) and in overtime. The clock is driven
# with real clicks on a short talk (0:20, bells at 0:05 and 0:15), so this
# takes about half a minute of real time. Needs Xvfb, xdotool, xwininfo and
# ImageMagick; a window manager (openbox) is used when installed, so that the
# title bar shows.
#   scripts/screenshots.sh [display] [output folder]
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in Xvfb xdotool xwininfo xprop import dbus-run-session; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed (packages xvfb xdotool x11-utils imagemagick dbus-daemon)" >&2; exit 1; }
done
# A session bus of its own: the program never reaches the desktop's.
[ -n "${KELNA_SCREENSHOT_BUS:-}" ] || KELNA_SCREENSHOT_BUS=1 exec dbus-run-session -- bash "$0" "$@"
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
display=${1:-:74}
out=${2:-docs}
mkdir -p "$out"
[ -x build/kelna ] || bash scripts/build.sh

pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT

Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp -noreset >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
if command -v openbox >/dev/null; then
    openbox >/dev/null 2>&1 &
    pids+=($!)
    sleep 1
fi
./build/kelna &
pids+=($!)
window=
for _ in $(seq 50); do
    window=$(xdotool search --onlyvisible --name '^ケルナ$' 2>/dev/null | head -1) && [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "the window did not show" >&2; exit 1; }
sleep 1

# The client area's place on the screen, and the frame around it.
read -r cx cy < <(xwininfo -id "$window" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} END{print x, y}')
read -r left right top bottom < <(xprop -id "$window" _NET_FRAME_EXTENTS 2>/dev/null \
    | sed -n 's/.*= *\([0-9]*\), *\([0-9]*\), *\([0-9]*\), *\([0-9]*\).*/\1 \2 \3 \4/p' || true)
left=${left:-0} right=${right:-0} top=${top:-0} bottom=${bottom:-0}
shot() {
    import -window root -crop "$((240 + left + right))x$((315 + top + bottom))+$((cx - left))+$((cy - top))" +repage "$out/$1"
}
# Clicks at design coordinates of the client area.
click() { xdotool mousemove "$((cx + $1))" "$((cy + $2))" click --repeat "${3:-1}" --delay 120 1; }

shot screenshot-start.png

click 201 187 10   # SpinButton1 down: talk 0:00
click 226 169 20   # SpinButton2 up: talk 0:20
click 201 228 5    # SpinButton3 down: bell 1 at 0:00
click 226 210 5    # SpinButton4 up: bell 1 at 0:05
click 201 269 7    # SpinButton5 down: bell 2 at 0:00
click 226 251 15   # SpinButton6 up: bell 2 at 0:15
xdotool mousemove "$((cx + 120))" "$((cy + 60))"
click 84 16        # スタート
sleep 8
xdotool mousemove "$((cx + 120))" "$((cy + 60))"
shot screenshot-green.png
sleep 16
shot screenshot-overtime.png
echo "saved in $out/"
