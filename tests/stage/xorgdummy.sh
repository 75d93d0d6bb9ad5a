#!/usr/bin/env bash
# Starts an X server with monitors that can be unplugged: Xorg with the dummy
# video driver, whose RandR outputs DUMMY0, DUMMY1, ... are given modes and
# places here. Needs root, xserver-xorg-core, xserver-xorg-video-dummy and
# x11-xserver-utils. Prints the display (":N") on stdout once the monitors
# are set; the server runs until the caller kills the pid written to FOLDER/pid.
#   xorgdummy.sh FOLDER WIDTHxHEIGHT [WIDTHxHEIGHT ...]   (DUMMY0, DUMMY1, ... left to right)
# Exits 77 where Xorg cannot start, saying why on stderr.
set -euo pipefail
folder=$1
shift
skip() { echo "$*" >&2; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "Xorg with the dummy driver needs root"
command -v Xorg >/dev/null || skip "Xorg is not installed (package xserver-xorg-core)"
compgen -G "/usr/lib/xorg/modules/drivers/dummy_drv.so" >/dev/null \
    || skip "the dummy video driver is not installed (package xserver-xorg-video-dummy)"
command -v xrandr >/dev/null || skip "xrandr is not installed (package x11-xserver-utils)"
command -v gtf >/dev/null || skip "gtf is not installed (package xserver-xorg-core)"

width=0 height=0
for size in "$@"; do
    w=${size%x*} h=${size#*x}
    width=$((width + w))
    [ "$h" -gt "$height" ] && height=$h
done
cat >"$folder/xorg.conf" <<CONF
Section "Device"
    Identifier "dummy"
    Driver "dummy"
    VideoRam 256000
EndSection
Section "Monitor"
    Identifier "monitor"
    HorizSync 5.0 - 1000.0
    VertRefresh 5.0 - 200.0
EndSection
Section "Screen"
    Identifier "screen"
    Device "dummy"
    Monitor "monitor"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Virtual $((width < 4000 ? 4000 : width)) $((height < 2000 ? 2000 : height))
    EndSubSection
EndSection
CONF
Xorg -displayfd 3 -config "$folder/xorg.conf" -logfile "$folder/xorg.log" -noreset -nolisten tcp \
    3>"$folder/display" >/dev/null 2>&1 &
echo $! >"$folder/pid"
for _ in $(seq 100); do [ -s "$folder/display" ] && break; kill -0 "$(cat "$folder/pid")" 2>/dev/null || break; sleep 0.1; done
[ -s "$folder/display" ] || skip "Xorg did not start here (see its log: $(grep -m1 '(EE)' "$folder/xorg.log" 2>/dev/null || echo none))"
export DISPLAY=:$(cat "$folder/display")

# Each monitor its mode, side by side; the first is the primary.
x=0 output=0
for size in "$@"; do
    w=${size%x*} h=${size#*x}
    rate=60
    [ $((w * h)) -gt $((2560 * 1600)) ] && rate=30 # within the dummy driver's pixel clock
    read -r _ name timings < <(gtf "$w" "$h" "$rate" | grep Modeline | tr -d '"')
    name=${w}x${h}
    # shellcheck disable=SC2086
    xrandr --newmode "$name" $timings 2>/dev/null || true
    xrandr --addmode "DUMMY$output" "$name"
    primary=()
    [ "$output" -eq 0 ] && primary=(--primary)
    xrandr --output "DUMMY$output" --mode "$name" --pos "${x}x0" "${primary[@]}"
    x=$((x + w))
    output=$((output + 1))
done
echo "$DISPLAY"
