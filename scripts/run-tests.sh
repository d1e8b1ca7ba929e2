#!/usr/bin/env bash
# Every test: the threaded ones under ThreadSanitizer, the fuzzers briefly, then everything under
# AddressSanitizer and UndefinedBehaviorSanitizer. The time of each stage follows, and ctest's summary of
# the last run closes the output. KZ_JOBS sets the number of parallel jobs (default: every core).
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=${KZ_JOBS:-$(nproc)}

# A clone of the same commit anywhere on this machine reuses the objects an earlier run compiled: paths
# below the checkout are hashed relative to it and the working directory is not hashed. The cache holds
# every preset's objects.
export CCACHE_BASEDIR=$PWD
export CCACHE_NOHASHDIR=true
export CCACHE_COMPRESS=true
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-30G}

stage_times=()
last_log=$(mktemp)
trap 'rm -f "$last_log"' EXIT

finish() {
  local rc=$1
  echo
  echo "Stage times (${jobs} jobs):"
  printf '  %s\n' "${stage_times[@]}"
  printf '  %-22s %5d s\n' "total" "$SECONDS"
  # ctest's summary of the last run, so that its closing line stays the last line.
  if grep -q 'tests passed' "$last_log"; then
    echo
    sed -n '/tests passed, /,$p' "$last_log"
  fi
  exit "$rc"
}

# stage NAME COMMAND...: runs one step and records how long it took.
stage() {
  local name=$1 start=$SECONDS rc
  shift
  "$@"
  rc=$?
  stage_times+=("$(printf '%-22s %5d s' "$name" $((SECONDS - start)))")
  [ "$rc" -eq 0 ] || finish "$rc"
}

# ctest, with its output kept for the summary at the end.
run_ctest() {
  ctest "$@" 2>&1 | tee "$last_log"
  return "${PIPESTATUS[0]}"
}

stage "tsan build" bash -c "cmake --preset tsan >/dev/null && cmake --build --preset tsan -j $jobs"
stage "tsan tests" run_ctest --preset tsan -j "$jobs"
stage "fuzz build" bash -c "cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j $jobs"
stage "fuzz runs" run_ctest --preset fuzz -j "$jobs"
stage "asan build" bash -c "cmake --preset asan >/dev/null && cmake --build --preset asan -j $jobs"
stage "asan tests" run_ctest --preset asan -j "$jobs"
finish 0
