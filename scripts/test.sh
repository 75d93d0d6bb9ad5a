#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the tests.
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
