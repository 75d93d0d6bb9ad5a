#!/usr/bin/env bash
# Builds the benchmark in Release (into build-bench/, or BENCH_BUILD_DIR) when
# needed and runs every figure, under a private Xvfb when one is installed.
# Options go to the benchmark: --quick for a short run, --seconds N for the
# length of each tick run (default 120), see --help.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build_dir" --target kelna_bench --parallel "$(( $(nproc) < 8 ? $(nproc) : 8 ))" >/dev/null

# A session bus of its own, so that the windows measured neither launch one
# nor talk to the desktop's.
if [ -z "${KELNA_BENCH_BUS:-}" ] && command -v dbus-run-session >/dev/null 2>&1; then
    KELNA_BENCH_BUS=1 exec dbus-run-session -- bash "$0" "$@"
fi
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
xvfb_pid=
stop_xvfb() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null; true; }
trap stop_xvfb EXIT
if command -v Xvfb >/dev/null 2>&1; then
    # The first free display from :70 on.
    for number in $(seq 70 99); do
        [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ] && continue
        Xvfb ":$number" -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
        xvfb_pid=$!
        for _ in $(seq 50); do
            [ -e "/tmp/.X11-unix/X$number" ] && break
            sleep 0.1
        done
        if kill -0 "$xvfb_pid" 2>/dev/null; then
            export DISPLAY=":$number"
            break
        fi
        xvfb_pid=
    done
else
    unset DISPLAY
    echo "No Xvfb: the programs run offscreen." >&2
fi

"$build_dir/bench/kelna_bench" "$@"
