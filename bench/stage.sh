#!/usr/bin/env bash
# The speaker's display at 3840 x 2160: its first frame after it is asked
# for, and the CPU per tick and wake-ups per second of the clock counting
# with the display full screen, against two bare Qt references that redraw
# once a second: one window, a full-screen label of the same size
# (bench/barestage.cpp), and the same two windows as the clock with its
# display, that label and a small window with a label
# (bench/baretwowindows.cpp). Each round runs the clock with its display
# side by side with the two-window reference, then the clock alone side by
# side with the one-window reference, each program under an X server of
# its own with openbox (for full screen): Xorg's dummy driver with two
# monitors where it can start, else Xvfb. The verdicts take the ratios
# within a round.
# Builds in Release into build-bench/ (or BENCH_BUILD_DIR).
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
cmake --build "$build_dir" --target kelna_probed kelna_bare_stage kelna_bare_two_windows kelna_stage_firstframe \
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
# An X server with openbox for each program of a pair, so that the two meet
# the same machine but not each other's server. Two monitors where Xorg's
# dummy driver can run (as root), the display then opening full screen on
# the second by itself; else one Xvfb screen, where it opens as a window and
# is switched to full screen. Sets display.
monitors=(1280x800 3840x2160)
kind=
start_display() {
    local folder=$1
    mkdir -m 700 "$folder"
    display=
    if [ "$kind" != xvfb ] && bash tests/stage/xorgdummy.sh config "$folder" "${monitors[@]}" 2>"$folder/why"; then
        Xorg -displayfd 3 -config "$folder/xorg.conf" -logfile "$folder/xorg.log" -noreset -nolisten tcp \
            3>"$folder/display" >/dev/null 2>&1 &
        pids+=($!)
        for _ in $(seq 100); do [ -s "$folder/display" ] && break; kill -0 "${pids[-1]}" 2>/dev/null || break; sleep 0.1; done
        if [ -s "$folder/display" ] \
            && DISPLAY=:$(cat "$folder/display") bash tests/stage/xorgdummy.sh monitors "${monitors[@]}" 2>>"$folder/why"; then
            display=:$(cat "$folder/display")
        else
            echo "Xorg did not start here (see its log: $(grep -m1 '(EE)' "$folder/xorg.log" 2>/dev/null || echo none))" >>"$folder/why"
            kill "${pids[-1]}" 2>/dev/null || true
            [ "$kind" != xorg ] || { cat "$folder/why" >&2; exit 1; } # the pair's servers must be alike
        fi
    fi
    if [ -n "$display" ]; then
        kind=xorg
        setup="Xorg dummy driver, monitors DUMMY0 1280 x 800 and DUMMY1 3840 x 2160, openbox"
    else
        [ "$kind" = xvfb ] || why=$(tr '\n' ' ' <"$folder/why" | sed 's/ *$//')
        kind=xvfb
        Xvfb -displayfd 3 -screen 0 3840x2160x24 -nolisten tcp -noreset 3>"$folder/display.xvfb" 2>/dev/null &
        pids+=($!)
        for _ in $(seq 50); do [ -s "$folder/display.xvfb" ] && break; sleep 0.1; done
        [ -s "$folder/display.xvfb" ] || { echo "Xvfb did not start" >&2; exit 1; }
        display=:$(cat "$folder/display.xvfb")
        setup="one Xvfb screen of 3840 x 2160 with openbox ($why)"
    fi
    DISPLAY=$display openbox >/dev/null 2>&1 &
    pids+=($!)
}
start_display "$runtime/x0"
display0=$display
start_display "$runtime/x1"
display1=$display
sleep 1
# Nothing of the developer's session reaches the programs.
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY PULSE_SERVER
export DISPLAY=$display0 XDG_RUNTIME_DIR=$runtime QT_QPA_PLATFORM=xcb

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

# One cost run into a file: the clock started by its probe, or a reference.
cost() {
    local out=$1
    shift
    KELNA_BENCH_PROBE=cost KELNA_BENCH_SECONDS=$seconds KELNA_BENCH_SPAWN_NS=0 "$@" 2>/dev/null \
        | sed -n 's/^counting //p' >"$out"
}
clock_with_display=("$build_dir/bench/kelna_probed" --stage)
[ "$kind" = xorg ] || clock_with_display=(env KELNA_BENCH_STAGE_FULLSCREEN=1 "${clock_with_display[@]}")
rows=()
for round in $(seq "$rounds"); do
    # Side by side: the clock with its display and the two-window reference,
    # then the clock alone and the one-window reference.
    DISPLAY=$display0 cost "$runtime/clock" "${clock_with_display[@]}" &
    first=$!
    DISPLAY=$display1 KELNA_BARE_PIXEL_SIZE=$digit_px cost "$runtime/two" "$build_dir/bench/kelna_bare_two_windows" &
    wait "$first" $!
    DISPLAY=$display0 cost "$runtime/alone" "$build_dir/bench/kelna_probed" &
    first=$!
    DISPLAY=$display1 KELNA_BARE_PIXEL_SIZE=$digit_px cost "$runtime/one" "$build_dir/bench/kelna_bare_stage" &
    wait "$first" $!
    for name in clock alone one two; do
        [ -s "$runtime/$name" ] || { echo "round $round: $name did not report" >&2; exit 1; }
        rows+=("$round $name $(cat "$runtime/$name")")
    done
done
echo "### Cost while counting ($rounds rounds of $seconds s each, side by side, medians; digits $digit_px px high)"
echo
echo "| program | CPU µs per tick | wake-ups per second | paint events per second |"
echo "|---|---|---|---|"
printf '%s\n' "${rows[@]}" | awk '
function median(list, n,   i, j, t) {
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (list[j] < list[i]) { t = list[i]; list[i] = list[j]; list[j] = t }
    return n % 2 ? list[(n + 1) / 2] : (list[n / 2] + list[n / 2 + 1]) / 2
}
function figure(table, name,   k, l) {
    for (k = 1; k <= rounds; k++) l[k] = table[name, k]
    return median(l, rounds)
}
function ratio(table, name, reference,   k, l) {
    for (k = 1; k <= rounds; k++) l[k] = table[name, k] / table[reference, k]
    return median(l, rounds)
}
function each(table, name, reference,   k, text) {
    for (k = 1; k <= rounds; k++) text = text (k > 1 ? ", " : "") sprintf("%.2f", table[name, k] / table[reference, k])
    return text
}
{
    for (i = 3; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
    k = $1; if (k > rounds) rounds = k
    cpu[$2, k] = v["cpu_ns"] / 1000 / v["seconds"]
    wake[$2, k] = v["voluntary"] / v["seconds"]
    paint[$2, k] = v["paints"] / v["seconds"]
}
END {
    split("clock alone one two", names, " ")
    label["clock"] = "ケルナ with its display full screen (`kelna --stage`)"
    label["alone"] = "ケルナ without its display (`kelna`)"
    label["one"] = "reference, one window: bare full-screen label (`bench/barestage.cpp`)"
    label["two"] = "reference, two windows: that label and a small window (`bench/baretwowindows.cpp`)"
    for (p = 1; p <= 4; p++)
        printf "| %s | %.0f | %.2f | %.2f |\n", label[names[p]], figure(cpu, names[p]), figure(wake, names[p]), figure(paint, names[p])
    cpu_one = ratio(cpu, "clock", "one"); cpu_two = ratio(cpu, "clock", "two")
    wake_two = ratio(wake, "clock", "two"); wake_one = ratio(wake, "clock", "one")
    ok = cpu_one <= 1.1 && cpu_two <= 1.1 && wake_two <= 1.1
    printf "\n**Cost: %s** — CPU per tick %.2f × the one-window reference and %.2f × the two-window reference; wake-ups per second %.2f × the two-window reference (goal: each ≤ 1.1; medians of the ratios within a round). Against the one window the wake-ups are %.2f ×; the display itself adds %.0f µs and %.2f wake-ups/s to the clock\n",
        ok ? "PASS" : "FAIL", cpu_one, cpu_two, wake_two, wake_one,
        figure(cpu, "clock") - figure(cpu, "alone"), figure(wake, "clock") - figure(wake, "alone")
    printf "\nRound by round: wake-ups %s × the two-window reference; CPU %s × the one-window and %s × the two-window reference\n",
        each(wake, "clock", "two"), each(cpu, "clock", "one"), each(cpu, "clock", "two")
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
clock=$(traced clock "${clock_with_display[@]}")
alone=$(traced alone "$build_dir/bench/kelna_probed")
one=$(KELNA_BARE_PIXEL_SIZE=$digit_px traced one "$build_dir/bench/kelna_bare_stage")
two=$(KELNA_BARE_PIXEL_SIZE=$digit_px traced two "$build_dir/bench/kelna_bare_two_windows")
echo
echo "### X requests while counting (one $seconds s window each, under strace)"
echo
echo "| program | GetInputFocus round trips per second | MIT-SHM PutImage per second |"
echo "|---|---|---|"
for row in "ケルナ with its display full screen|$clock" "ケルナ without its display|$alone" \
    "reference, one window: bare full-screen label|$one" "reference, two windows: that label and a small window|$two"; do
    awk -v name="${row%%|*}" '{ for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
        printf "| %s | %s | %s |\n", name, v["getinputfocus"], v["shmputimage"] }' <<<"${row#*|}"
done
