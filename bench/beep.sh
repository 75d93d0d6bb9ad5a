#!/usr/bin/env bash
# Times Beep's return with a PulseAudio server (null sink), with no server and
# with a server that takes the connection and never answers.
# Usage: bench/beep.sh [build folder] [beeps per setup]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
count=${2:-50}
bench=$build/bench/bench_beep
scratch=$(mktemp -d)
trap 'kill ${pulse_pid:-} ${silent_pid:-} 2>/dev/null || true; rm -rf "$scratch"' EXIT
printf 'autospawn = no\n' >"$scratch/client.conf"
run() {
    env QT_QPA_PLATFORM=offscreen CANBERRA_DRIVER=pulse PULSE_CLIENTCONFIG="$scratch/client.conf" \
        XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch" PULSE_SERVER="$1" "$bench" "$count"
}

echo "== PulseAudio server, null sink"
HOME=$scratch XDG_RUNTIME_DIR=$scratch XDG_CONFIG_HOME=$scratch/config \
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes --realtime=no --high-priority=no \
    --log-level=error -L module-null-sink \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$scratch/native" &
pulse_pid=$!
for _ in $(seq 100); do
    PULSE_SERVER=unix:$scratch/native pactl info >/dev/null 2>&1 && break
    sleep 0.1
done
run "unix:$scratch/native"

echo "== no sound server"
run "unix:$scratch/nothing-here"

echo "== a server that never answers"
python3 -c 'import socket,sys,time; s=socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); s.listen(8); time.sleep(3600)' \
    "$scratch/silent" &
silent_pid=$!
for _ in $(seq 50); do [ -S "$scratch/silent" ] && break; sleep 0.1; done
run "unix:$scratch/silent"
