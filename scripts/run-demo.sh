#!/usr/bin/env bash
# The main job: builds the development tree and runs the foundation self-check.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset development >/dev/null
cmake --build --preset development -j "$(nproc)" --target kzselfcheck
./build/development/foundation/kzselfcheck
