#!/usr/bin/env bash
# The speaker's display at 3840 x 2160: its first frame after it is asked
# for, and the CPU per tick and wake-ups per second of the clock counting
# with the display full screen, against a bare Qt window that redraws a
# full-screen label of the same size once a second. Runs under an X server
# of its own with openbox (for full screen): Xorg's dummy driver with two
# monitors where it can start, else Xvfb. Builds in Release into
# build-bench/ (or BENCH_BUILD_DIR).
#   bench/stage.sh [--quick] [--seconds N] [--rounds N] [--requests]
# --requests: one more counting window of each program under strace, with
# the X requests behind the wake-ups (bench/xrequests.py).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=20 rounds=3 opens=10 requests=
while [ $# -gt 0 ]; do
    case $1 in
    --quick) seconds=8 rounds=1 opens=5 ;;
    --seconds) seconds=$2; shift ;;
    --rounds) rounds=$2; shift ;;
    --requests) requests=1 ;;
    *) echo "usage: bench/stage.sh [--quick] [--seconds N] [--rounds N] [--requests]" >&2; exit 2 ;;
    esac
    shift
done
tools=(Xvfb openbox)
[ -n "$requests" ] && tools+=(strace xdpyinfo python3)
for tool in "${tools[@]}"; do
    command -v "$tool" >/dev/null || { echo "$tool is needed (Debian package: $tool, or see scripts/setup.sh)" >&2; exit 1; }
done
build_dir=${BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build_dir" --target kelna_probed kelna_bare_stage kelna_stage_firstframe \
    --parallel "$(( $(nproc) < 8 ? $(nproc) : 8 ))" >/dev/null

runtime=$(mktemp -d)
chmod 700 "$runtime"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$runtime"
}
trap cleanup EXIT
# Two monitors where Xorg's dummy driver can run (as root), the display then
# opening full screen on the second by itself; else one Xvfb screen, where
# it opens as a window and is switched to full screen.
two_screens=
monitors=(1280x800 3840x2160)
if bash tests/stage/xorgdummy.sh config "$runtime" "${monitors[@]}" 2>"$runtime/xorg.why"; then
    Xorg -displayfd 3 -config "$runtime/xorg.conf" -logfile "$runtime/xorg.log" -noreset -nolisten tcp \
        3>"$runtime/display" >/dev/null 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do [ -s "$runtime/display" ] && break; kill -0 "${pids[-1]}" 2>/dev/null || break; sleep 0.1; done
    if [ -s "$runtime/display" ] \
        && DISPLAY=:$(cat "$runtime/display") bash tests/stage/xorgdummy.sh monitors "${monitors[@]}" 2>>"$runtime/xorg.why"; then
        display=:$(cat "$runtime/display")
        two_screens=1
        setup="Xorg dummy driver, monitors DUMMY0 1280 x 800 and DUMMY1 3840 x 2160, openbox"
    else
        echo "Xorg did not start here (see its log: $(grep -m1 '(EE)' "$runtime/xorg.log" 2>/dev/null || echo none))" >>"$runtime/xorg.why"
        kill "${pids[-1]}" 2>/dev/null || true
    fi
fi
if [ -z "$two_screens" ]; then
    Xvfb -displayfd 3 -screen 0 3840x2160x24 -nolisten tcp 3>"$runtime/display.xvfb" 2>/dev/null &
    pids+=($!)
    for _ in $(seq 50); do [ -s "$runtime/display.xvfb" ] && break; sleep 0.1; done
    [ -s "$runtime/display.xvfb" ] || { echo "Xvfb did not start" >&2; exit 1; }
    display=:$(cat "$runtime/display.xvfb")
    setup="one Xvfb screen of 3840 x 2160 with openbox ($(tr '\n' ' ' <"$runtime/xorg.why" | sed 's/ *$//'))"
fi
# Nothing of the developer's session reaches the programs.
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY PULSE_SERVER
export DISPLAY=$display XDG_RUNTIME_DIR=$runtime QT_QPA_PLATFORM=xcb
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1

echo "Speaker's display at 3840 x 2160: $setup; $(nproc) cores, $(date -u +%F)"
echo
frames=$("$build_dir/bench/kelna_stage_firstframe" "$opens")
digit_px=$(sed -n 's/^digit_px=\([0-9]*\).*/\1/p' <<<"$frames")
echo "### First frame after it is asked for ($opens openings each; the first is cold)"
echo
echo "| opened | cold ms | median ms | max ms |"
echo "|---|---|---|---|"
awk '/^(opened_|f11_)/ {
    for (i = 2; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
    name = $1 == "opened_fullscreen" ? "opened, full screen on DUMMY1 (3840 x 2160)" \
         : $1 == "opened_window" ? "opened as a window (one screen: a quarter of it)" \
         : "F11 on the window, to full screen (3840 x 2160)"
    printf "| %s | %s | %s | %s |\n", name, v["cold_ms"], v["median_ms"], v["max_ms"]
    if (v["max_ms"] + 0 > 100) failed = 1
} END { exit failed }' <<<"$frames" && first_ok=PASS || first_ok=FAIL
worst=$(awk '/^(opened_|f11_)/ { for (i = 2; i <= NF; i++) { split($i, kv, "="); if (kv[1] == "max_ms" && kv[2] + 0 > m) m = kv[2] + 0 } } END { print m }' <<<"$frames")
echo
echo "**First frame: $first_ok** — at most $worst ms (goal: within 100 ms)"
echo

# One cost run: the clock started by its probe, the display full screen; or the bare window.
cost() {
    KELNA_BENCH_PROBE=cost KELNA_BENCH_SECONDS=$seconds KELNA_BENCH_SPAWN_NS=0 "$@" 2>/dev/null \
        | sed -n 's/^counting //p'
}
rows=()
for round in $(seq "$rounds"); do
    if [ -n "$two_screens" ]; then
        rows+=("clock $(cost "$build_dir/bench/kelna_probed" --stage)")
    else
        rows+=("clock $(KELNA_BENCH_STAGE_FULLSCREEN=1 cost "$build_dir/bench/kelna_probed" --stage)")
    fi
    rows+=("alone $(cost "$build_dir/bench/kelna_probed")")
    rows+=("bare $(KELNA_BARE_PIXEL_SIZE=$digit_px cost "$build_dir/bench/kelna_bare_stage")")
done
echo "### Cost while counting ($rounds rounds of $seconds s each, medians; digits $digit_px px high)"
echo
echo "| program | CPU µs per tick | wake-ups per second | paint events per second |"
echo "|---|---|---|---|"
printf '%s\n' "${rows[@]}" | awk '
function median(list, n,   i, j, t) {
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (list[j] < list[i]) { t = list[i]; list[i] = list[j]; list[j] = t }
    return n % 2 ? list[(n + 1) / 2] : (list[n / 2] + list[n / 2 + 1]) / 2
}
{
    for (i = 2; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
    k = ++count[$1]
    cpu[$1, k] = v["cpu_ns"] / 1000 / v["seconds"]
    wake[$1, k] = v["voluntary"] / v["seconds"]
    paint[$1, k] = v["paints"] / v["seconds"]
}
END {
    for (p = 1; p <= 3; p++) {
        name = p == 1 ? "clock" : p == 2 ? "alone" : "bare"
        n = count[name]
        for (k = 1; k <= n; k++) { c[k] = cpu[name, k]; w[k] = wake[name, k]; q[k] = paint[name, k] }
        mc[name] = median(c, n); mw[name] = median(w, n); mq[name] = median(q, n)
    }
    printf "| ケルナ with its display full screen (`kelna --stage`) | %.0f | %.2f | %.2f |\n", mc["clock"], mw["clock"], mq["clock"]
    printf "| ケルナ without its display (`kelna`) | %.0f | %.2f | %.2f |\n", mc["alone"], mw["alone"], mq["alone"]
    printf "| reference: bare full-screen label (`bench/barestage.cpp`) | %.0f | %.2f | %.2f |\n", mc["bare"], mw["bare"], mq["bare"]
    ok = mc["clock"] <= mc["bare"] && mw["clock"] <= mw["bare"]
    printf "\n**Cost: %s** — %.0f µs per tick against %.0f, %.2f wake-ups/s against %.2f (goal: no more than the bare window); the display itself adds %.0f µs and %.2f wake-ups/s to the clock\n",
        ok ? "PASS" : "FAIL", mc["clock"], mc["bare"], mw["clock"], mw["bare"], mc["clock"] - mc["alone"], mw["clock"] - mw["alone"]
}'

[ -n "$requests" ] || exit 0
# What the wake-ups are: each program once more under strace, and the X
# requests it sent per second while counting. A GetInputFocus is Qt's round
# trip before it paints over pixels shared with the server (the thread that
# paints waits for the reply, and Qt's X event thread wakes to read it).
shm_opcode=$(xdpyinfo -queryExtensions | sed -n 's/^ *MIT-SHM *(opcode: \([0-9]*\).*/\1/p')
traced() {
    local name=$1
    shift
    KELNA_BENCH_PROBE=cost KELNA_BENCH_SECONDS=$seconds KELNA_BENCH_SPAWN_NS=0 \
        strace -f -ttt -xx -s 1048576 -e trace=writev -o "$runtime/$name.trace" "$@" >/dev/null 2>&1
    python3 bench/xrequests.py "$runtime/$name.trace" "$seconds" "${shm_opcode:-0}"
}
if [ -n "$two_screens" ]; then
    clock=$(traced clock "$build_dir/bench/kelna_probed" --stage)
else
    clock=$(KELNA_BENCH_STAGE_FULLSCREEN=1 traced clock "$build_dir/bench/kelna_probed" --stage)
fi
alone=$(traced alone "$build_dir/bench/kelna_probed")
bare=$(KELNA_BARE_PIXEL_SIZE=$digit_px traced bare "$build_dir/bench/kelna_bare_stage")
echo
echo "### X requests while counting (one $seconds s window each, under strace)"
echo
echo "| program | GetInputFocus round trips per second | MIT-SHM PutImage per second |"
echo "|---|---|---|"
for row in "ケルナ with its display full screen|$clock" "ケルナ without its display|$alone" "reference: bare full-screen label|$bare"; do
    awk -v name="${row%%|*}" '{ for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
        printf "| %s | %s | %s |\n", name, v["getinputfocus"], v["shmputimage"] }' <<<"${row#*|}"
done
