#!/usr/bin/env bash
# Every test: the threaded ones under ThreadSanitizer, the fuzzers briefly, then everything under
# AddressSanitizer and UndefinedBehaviorSanitizer. The last lines are ctest's summary of that run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -j "$jobs"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
ctest --preset fuzz -j "$jobs"

cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"
