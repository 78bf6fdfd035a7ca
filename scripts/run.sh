#!/usr/bin/env bash
# Builds the launcher and starts it against a demo release served on this machine
# (tools/demo/run_demo.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
exec tools/demo/run_demo.sh build "$@"
