#!/usr/bin/env bash
# An X server with monitors that can be unplugged: Xorg with the dummy video
# driver, whose RandR outputs DUMMY0, DUMMY1, ... are given modes and places
# here. Needs root, xserver-xorg-core, xserver-xorg-video-dummy and
# x11-xserver-utils. The caller starts Xorg itself, so that the server is its
# child and ends with it:
#   xorgdummy.sh config FOLDER WIDTHxHEIGHT ...   writes FOLDER/xorg.conf for Xorg -config;
#                                                 exits 77 where Xorg cannot run, saying why
#   xorgdummy.sh monitors WIDTHxHEIGHT ...        sets the monitors of the server on $DISPLAY
# (DUMMY0, DUMMY1, ... left to right; the first is the primary).
set -euo pipefail
command=$1
shift
skip() { echo "$*" >&2; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "Xorg with the dummy driver needs root"
command -v Xorg >/dev/null || skip "Xorg is not installed (package xserver-xorg-core)"
compgen -G "/usr/lib/xorg/modules/drivers/dummy_drv.so" >/dev/null \
    || skip "the dummy video driver is not installed (package xserver-xorg-video-dummy)"
command -v xrandr >/dev/null || skip "xrandr is not installed (package x11-xserver-utils)"
command -v gtf >/dev/null || skip "gtf is not installed (package xserver-xorg-core)"

config() {
    local folder=$1 width=0 height=0 size w h
    shift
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
}

# Each monitor its mode, side by side; the first is the primary.
monitors() {
    local x=0 output=0 size w h rate name timings primary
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
}

case $command in
config | monitors) "$command" "$@" ;;
*) echo "unknown command $command" >&2; exit 2 ;;
esac
