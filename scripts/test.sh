#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the tests; then builds
# the same again with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan/ and runs the whole suite there, where any report fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
# Installing the Debian package for real changes the system: only on CI or as
# root (the script itself also refuses fakeroot and an existing install).
if [ "${CI:-}" = true ] || [ "$(id -u)" -eq 0 ]; then
    bash scripts/check-deb-install.sh
fi
ctest --test-dir build --output-on-failure --parallel "$(nproc)"

BUILD_DIR=build-asan bash scripts/build.sh -DKELNA_SANITIZE=ON
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# Leaks inside Qt's and the system libraries' own start-up, not ours.
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
ctest --test-dir build-asan --output-on-failure --parallel "$(nproc)"
