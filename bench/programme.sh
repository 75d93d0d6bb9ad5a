#!/usr/bin/env bash
# Peak memory of reading a programme file: the real program with files of
# 4 MB, the largest a programme may be, of what makes a reader keep the most
# (empty columns, empty rows, one long title), against a small programme. It
# is given no display, so that it ends once the file is read: refused (exit
# status 2) or, when the file is read, at "no display" (status 1).
# Usage: bench/programme.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
program=$(realpath "$build/kelna")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
python3 - "$scratch" <<'PY'
import sys
folder, size = sys.argv[1], 4 << 20
def write(name, start, filler, end=''):
    count = (size - len(start) - len(end)) // len(filler)
    open(f'{folder}/{name}.csv', 'w').write(start + filler * count + end)
open(f'{folder}/small.csv', 'w').write('title,talk\nA,15\nB,20\n')
write('empty-columns', 'title,talk\nA,15\n', ',')
write('empty-rows', 'title,talk\nA,15\n', ',\n')
write('empty-header-columns', '', ',', '\n')
write('one-long-title', 'title,talk\n"', 'x', '",15\n')
PY
printf '%-22s %6s %9s\n' file status 'peak MiB'
for file in small empty-columns empty-rows empty-header-columns one-long-title; do
    python3 - "$program" "$scratch/$file.csv" "$file" <<'PY'
import os, resource, subprocess, sys
program, path, name = sys.argv[1:]
environment = {k: v for k, v in os.environ.items() if k not in ('DISPLAY', 'WAYLAND_DISPLAY')}
environment.update(QT_QPA_PLATFORM='xcb', DBUS_SESSION_BUS_ADDRESS='unix:path=/nonexistent', LANG='C.UTF-8')
status = subprocess.run([program, '--programme', path], env=environment,
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
print(f'{name:22s} {status:6d} {peak:9.1f}')
PY
done
