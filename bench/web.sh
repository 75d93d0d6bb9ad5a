#!/usr/bin/env bash
# The browser view's benchmark (bench/webbench.cpp): off, serving with no
# viewer and with 100, a tick to the digits in headless Chromium, a flood,
# one address holding all it can, all on the loopback address, viewers
# that have gone, on a link between network namespaces of its own (as root),
# and the chair's control: a tap on its page to the main window, a message
# to the speaker's display and a viewer's page. Builds in Release into build-bench/
# (or BENCH_BUILD_DIR) and runs the real program under a private Xvfb and
# session bus. Run it under the benchmarks' lock, so that no other
# benchmark shares the machine meanwhile:
#   flock /tmp/kelna-bench.lock bash bench/web.sh [--quick] [--only 1|2|3|4|5|6|7|8]...
#       [--cost-seconds N] [--rounds N] [--samples N] [--presses N]
#       [--before PATH/bench/kelna_probed]   (figure 1: a build from before the control, beside)
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in Xvfb dbus-run-session; do
    command -v "$tool" >/dev/null || { echo "$tool is needed (see scripts/setup.sh)" >&2; exit 1; }
done
build_dir=${BENCH_BUILD_DIR:-build-bench}
# The benchmark is built from the tests' helpers, so only with BUILD_TESTING on
# (of the tests, only what it needs is built).
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
cmake --build "$build_dir" --target kelna_webbench kelna --parallel "$(( $(nproc) < 8 ? $(nproc) : 8 ))" >/dev/null

if [ -z "${KELNA_BENCH_BUS:-}" ]; then
    KELNA_BENCH_BUS=1 exec dbus-run-session -- bash "$0" "$@"
fi
runtime=$(mktemp -d)
chmod 700 "$runtime"
xvfb_pid=
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$runtime"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$runtime/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$runtime/display" ] && break; sleep 0.1; done
[ -s "$runtime/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(cat "$runtime/display") XDG_RUNTIME_DIR=$runtime
# A thousand connections at once need as many descriptors.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || ulimit -n 4096 2>/dev/null || true
"$build_dir/bench/kelna_webbench" "$@"
