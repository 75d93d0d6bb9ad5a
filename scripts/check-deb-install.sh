#!/usr/bin/env bash
# Installs the Debian package built from build/ (or BUILD_DIR) on this
# machine with dpkg -i, starts the installed program under a private Xvfb,
# checks that its window opens as the launcher entry expects, and removes the
# package again. It changes the system, so it runs only as root (or with
# password-less sudo), never inside fakeroot, and never over a kelna package
# that was installed before.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}

skip() { echo "deb install check: skipped: $*"; exit 0; }
fail() { echo "deb install check: FAILED: $*" >&2; exit 1; }

if [ -n "${FAKEROOTKEY:-}" ] || [[ "${LD_PRELOAD:-}" == *fakeroot* ]]; then
    skip "running inside fakeroot, where dpkg -i would not really install"
fi
if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    as_root=(sudo -n)
else
    skip "needs root or password-less sudo to run dpkg -i"
fi
for tool in dpkg dpkg-deb cpack Xvfb xwininfo xprop dbus-daemon; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (scripts/setup.sh installs it)"
done
if dpkg-query -W -f='${db:Status-Status}' kelna 2>/dev/null | grep -qx installed; then
    skip "a kelna package is installed already; not replacing it"
fi
[ -f "$build_dir/CPackConfig.cmake" ] || fail "no $build_dir/CPackConfig.cmake: build first (scripts/build.sh)"

# The bound for each piece to come up: the installed program's first start
# reads everything cold, on a machine that may be busy with the suite's build;
# the bound costs time only when something is really wrong.
ready_seconds=60

work=$(mktemp -d)
installed=no
program_pid=
xvfb_pid=
bus_pid=
cleanup() {
    [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null || true
    program_pid=
    xvfb_pid=
    bus_pid=
    if [ "$installed" = yes ]; then
        installed=no
        "${as_root[@]}" dpkg -r kelna >"$work/remove.log" 2>&1 || cat "$work/remove.log" >&2
        dpkg-query -W -f='${db:Status-Status}' kelna 2>/dev/null | grep -qx installed \
            && echo "deb install check: could not remove the kelna package" >&2
    fi
    rm -rf "$work"
}
trap cleanup EXIT

cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 \
    || { cat "$work/cpack.log" >&2; fail "cpack could not build the package"; }
deb=$(ls "$work"/package/kelna_*.deb)

# Another apt or dpkg run may hold the lock for a while; wait for it.
for attempt in $(seq 1 60); do
    if "${as_root[@]}" dpkg -i "$deb" >"$work/install.log" 2>&1; then
        installed=yes
        break
    fi
    grep -q "lock" "$work/install.log" || break
    sleep 2
done
if [ "$installed" != yes ]; then
    # A failed install may leave the package half-configured; remove it too.
    dpkg-query -W kelna >/dev/null 2>&1 && installed=yes
    cat "$work/install.log" >&2
    fail "dpkg -i $(basename "$deb")"
fi

app_id=io.github.kelna.Kelna
for path in /usr/bin/kelna /usr/share/applications/$app_id.desktop /usr/share/metainfo/$app_id.metainfo.xml \
            /usr/share/icons/hicolor/32x32/apps/$app_id.png /usr/share/icons/hicolor/scalable/apps/$app_id.svg; do
    [ -e "$path" ] || fail "$path is not installed"
done

# A private X server on a free display; -displayfd tells which one it took.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display=
read -r -t "$ready_seconds" display <"$work/display" || true
[ -n "$display" ] || { cat "$work/xvfb.log" >&2; fail "Xvfb printed no display within $ready_seconds s"; }

# A session bus of its own, so that the program neither launches one nor
# reaches the desktop's.
mkdir -m 700 "$work/runtime"
mkfifo "$work/bus"
dbus-daemon --session --nofork --nopidfile --address="unix:dir=$work/runtime" --print-address=3 \
    3>"$work/bus" >"$work/bus.log" 2>&1 &
bus_pid=$!
bus=
read -r -t "$ready_seconds" bus <"$work/bus" || true
[ -n "$bus" ] || { cat "$work/bus.log" >&2; fail "dbus-daemon printed no address within $ready_seconds s"; }

# Started from PATH by the name the launcher entry's Exec uses.
exec_name=$(sed -n 's/^Exec=//p' /usr/share/applications/$app_id.desktop | awk '{print $1; exit}')
env -i PATH=/usr/bin:/bin HOME="$work" XDG_RUNTIME_DIR="$work/runtime" DBUS_SESSION_BUS_ADDRESS="$bus" \
    DISPLAY=":$display" QT_QPA_PLATFORM=xcb LANG=C.UTF-8 \
    "$exec_name" >"$work/program.log" 2>&1 &
program_pid=$!

# The window: its title, its class (the entry's StartupWMClass) and its size.
wm_class=$(sed -n 's/^StartupWMClass=//p' /usr/share/applications/$app_id.desktop)
window=
deadline=$((SECONDS + ready_seconds))
while [ "$SECONDS" -lt "$deadline" ]; do
    window=$(DISPLAY=":$display" xwininfo -root -tree 2>/dev/null | grep -F "\"ケルナ\": (" || true)
    [ -n "$window" ] && break
    kill -0 "$program_pid" 2>/dev/null || { cat "$work/program.log" >&2; fail "the installed program exited"; }
    sleep 0.1
done
[ -n "$window" ] || { cat "$work/program.log" >&2; fail "no window titled ケルナ appeared within $ready_seconds s"; }
echo "$window" | grep -qF "(\"$wm_class\" \"$wm_class\")" || fail "window class is not $wm_class: $window"
echo "$window" | grep -qE ' 240x315\+' || fail "window is not 240x315: $window"
# The window icon carries the larger renderings too, for scaled title bars;
# the program sets it once its first frame is on screen.
window_id=$(echo "$window" | awk '{print $1}')
icons=
deadline=$((SECONDS + ready_seconds))
while [ -z "$icons" ] && [ "$SECONDS" -lt "$deadline" ]; do
    icons=$(DISPLAY=":$display" xprop -id "$window_id" _NET_WM_ICON 2>/dev/null | grep -o 'Icon ([0-9]* x [0-9]*)' | tr '\n' ' ')
    [ -n "$icons" ] || sleep 0.1
done
[ -n "$icons" ] || fail "the window got no icon within $ready_seconds s"
for size in 32 64 128; do
    [[ "$icons" == *"Icon ($size x $size)"* ]] || fail "window icon has no $size x $size rendering: $icons"
done
sleep 1
kill -0 "$program_pid" 2>/dev/null || { cat "$work/program.log" >&2; fail "the installed program exited"; }

cleanup
trap - EXIT
if dpkg-query -W -f='${db:Status-Status}' kelna 2>/dev/null | grep -qx installed; then
    fail "dpkg -r kelna left the package installed"
fi
echo "deb install check: passed: $(basename "$deb") installed with dpkg -i;" \
     "kelna opened its 240x315 window (class $wm_class, icons ${icons% }); package removed again"
