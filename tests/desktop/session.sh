#!/usr/bin/env bash
# Starts a desktop of the test's own and runs a Python check script in it:
# a private session bus, an AT-SPI accessibility bus, and a display, either
# Xvfb (platform xcb) or a headless weston (platform wayland). The script
# starts the program itself. Exits 77 (skipped) where a piece is missing.
# Usage: session.sh xcb|wayland PROGRAM SCRIPT
set -euo pipefail
platform=$1
program=$2
script=$3

skip() {
    echo "SKIPPED: $*"
    exit 77
}

# python3-gi belongs to the distribution's Python, not to one on PATH first.
python=/usr/bin/python3
[ -x "$python" ] || python=$(command -v python3 || true)
[ -n "$python" ] || skip "python3 is not installed"
"$python" -c 'import gi; gi.require_version("Atspi", "2.0"); from gi.repository import Atspi' \
    2>/dev/null || skip "python3-gi and gir1.2-atspi-2.0 are not installed"
command -v dbus-run-session >/dev/null || skip "dbus-run-session (package dbus-daemon) is not installed"
launcher=
for candidate in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
    [ -x "$candidate" ] && launcher=$candidate && break
done
[ -n "$launcher" ] || skip "at-spi2-core is not installed"
case $platform in
xcb) command -v Xvfb >/dev/null || skip "Xvfb (package xvfb) is not installed" ;;
wayland)
    command -v weston >/dev/null || skip "weston is not installed"
    compgen -G "/usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so" >/dev/null \
        || skip "Qt's Wayland platform plugin (package qt6-wayland) is not installed"
    ;;
*) echo "unknown platform $platform" >&2; exit 2 ;;
esac

if [ -z "${KELNA_DESKTOP_SESSION:-}" ]; then
    export KELNA_DESKTOP_SESSION=1
    exec dbus-run-session -- bash "$0" "$@"
fi

runtime=$(mktemp -d)
chmod 700 "$runtime"
export XDG_RUNTIME_DIR=$runtime
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$runtime"
}
trap cleanup EXIT

# Each piece is waited for on what it does when it is ready, up to a minute:
# a first run with cold caches starts everything at once, and the bound costs
# time only when something is really wrong. A piece that overruns it says so.
ready_seconds=60
wait_for() { # what is waited for, then a test command
    local what=$1 deadline=$((SECONDS + ready_seconds))
    shift
    until "$@"; do
        if [ "$SECONDS" -ge "$deadline" ]; then
            echo "$what within $ready_seconds s" >&2
            return 1
        fi
        sleep 0.1
    done
}

case $platform in
xcb)
    # -noreset: resetting as its last client leaves, Xvfb would drop one
    # that connects just then.
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$runtime/display" 2>"$runtime/xvfb.log" &
    pids+=($!)
    wait_for "Xvfb printed no display" test -s "$runtime/display" || { cat "$runtime/xvfb.log"; exit 1; }
    export DISPLAY=:$(cat "$runtime/display")
    unset WAYLAND_DISPLAY
    ;;
wayland)
    weston --backend=headless-backend.so --socket=kelna-wayland --idle-time=0 --no-config \
        >"$runtime/weston.log" 2>&1 &
    pids+=($!)
    wait_for "weston did not open its socket" test -S "$runtime/kelna-wayland" || { cat "$runtime/weston.log"; exit 1; }
    export WAYLAND_DISPLAY=kelna-wayland
    unset DISPLAY
    ;;
esac

"$launcher" --launch-immediately 2>"$runtime/atspi.log" &
pids+=($!)
# Asked without starting it: the bus would start a launcher of its own.
a11y_bus_up() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null | grep -q 'boolean true'
}
wait_for "the accessibility bus did not come up" a11y_bus_up || { cat "$runtime/atspi.log"; exit 1; }

export QT_QPA_PLATFORM=$platform QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
"$python" "$script" "$program"
