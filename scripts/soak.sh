#!/usr/bin/env bash
# The long soak: random events on the real window against the model of the
# clock, a million events for each of several seeds.
#   bash scripts/soak.sh [events per seed] [comma-separated seeds]
# SOAK_BUILD_DIR=build-asan runs it in the sanitizer build (make that one
# with scripts/test.sh first).
set -euo pipefail
cd "$(dirname "$0")/.."
events=${1:-1000000}
seeds=${2:-1,2,3,4,5}
build_dir=${SOAK_BUILD_DIR:-build}
if [ "$build_dir" = build ]; then
    bash scripts/setup.sh
    bash scripts/build.sh
fi
echo "Soak: $events events for each of the seeds $seeds, in $build_dir/"
start=$(date +%s)
# A failed soak still reports its time and status before the script ends.
set +e
QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 KELNA_SOAK_EVENTS=$events KELNA_SOAK_SEEDS=$seeds \
    "$build_dir/tests/tst_soak" randomEvents 2>&1 | grep -v 'does not support raise()'
status=${PIPESTATUS[0]}
set -e
echo "Soak took $(( $(date +%s) - start )) s"
echo "Soak status: $status ($([ "$status" -eq 0 ] && echo passed || echo FAILED))"
exit "$status"
