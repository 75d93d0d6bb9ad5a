#!/usr/bin/env bash
# The conference's benchmark (bench/conferencebench.cpp), all on the loopback
# address: a change in a room's clock to its tile painted on the overview,
# with 3 real rooms and 97 of the benchmark's own; a room's cost with the
# conference joined, its broker up and away, against the clock alone; the
# overview's CPU at 100 rooms against a bare Qt window of 100 labels; and
# the broker's CPU and bytes at 100 rooms with one overview and with 50.
# Builds in Release into build-bench/ (or BENCH_BUILD_DIR). Each program
# gets an X server (Xvfb) of its own, each clock a session bus of its own;
# the overview runs Debian's mosquitto. Run it under the benchmarks' lock,
# so that no other benchmark shares the machine meanwhile:
#   flock /tmp/kelna-bench.lock bash bench/conference.sh [--quick] [--only 1|2|3|4]...
#       [--seconds N] [--cost-seconds N] [--rounds N] [--broker-seconds N]
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in Xvfb dbus-daemon setsid; do
    command -v "$tool" >/dev/null || { echo "$tool is needed (see scripts/setup.sh)" >&2; exit 1; }
done
[ -x /usr/sbin/mosquitto ] || command -v mosquitto >/dev/null \
    || { echo "mosquitto is needed (Debian's package mosquitto)" >&2; exit 1; }
build_dir=${BENCH_BUILD_DIR:-build-bench}
# The benchmark makes its conferences as the tests do, so only with BUILD_TESTING on.
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
cmake --build "$build_dir" --target kelna_conferencebench --parallel "$(( $(nproc) < 8 ? $(nproc) : 8 ))" >/dev/null

# The brokers' configurations and retained state in a folder of the run's own.
runtime=$(mktemp -d)
chmod 700 "$runtime"
export XDG_RUNTIME_DIR=$runtime XDG_STATE_HOME=$runtime/state
unset DISPLAY
bench_pid=
cleanup() {
    # Whatever the benchmark started and did not stop (it stops all it
    # starts, but not when it is killed): its session's processes.
    [ -n "$bench_pid" ] && kill -TERM -- "-$bench_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$runtime"
}
trap cleanup EXIT
setsid "$build_dir/bench/kelna_conferencebench" "$@" &
bench_pid=$!
wait "$bench_pid"
