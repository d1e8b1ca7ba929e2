#!/usr/bin/env bash
# Runs one libFuzzer target of the fuzz build for a while:
#   scripts/fuzz.sh TARGET [SECONDS] [-- libFuzzer options...]
# Builds the target first (unless --no-build), copies its seeds into a scratch corpus under the build tree
# (which keeps what the runs find, from one run to the next) and runs there with the target's dictionary.
# Crashes, leaks and slow inputs are written under the build tree's fuzz-artifacts/TARGET/; the source tree
# is only read. ctest runs every target this way, briefly.
set -euo pipefail

usage() {
    echo "usage: $0 [--no-build] [--build-dir DIR] TARGET [SECONDS] [-- libFuzzer options...]" >&2
    exit 2
}

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$root/build/fuzz
build=1
while [ $# -gt 0 ]; do
    case $1 in
        --no-build) build=0; shift ;;
        --build-dir) [ $# -ge 2 ] || usage; build_dir=$2; shift 2 ;;
        -h|--help) usage ;;
        *) break ;;
    esac
done
[ $# -ge 1 ] || usage
target=$1
shift
seconds=600
if [ $# -gt 0 ] && [ "$1" != "--" ]; then
    seconds=$1
    shift
fi
case $seconds in
    ''|*[!0-9]*) echo "$0: SECONDS must be a whole number, not '$seconds'" >&2; exit 2 ;;
esac
if [ $# -gt 0 ]; then
    [ "$1" = "--" ] || usage
    shift
fi
case $target in
    ''|*[!A-Za-z0-9_]*) echo "$0: '$target' is not a target name" >&2; exit 2 ;;
esac

if [ "$build" = 1 ]; then
    cd "$root"
    cmake --preset fuzz >/dev/null
    cmake --build --preset fuzz --target "$target"
fi

env_file=$build_dir/fuzz-targets/$target.env
if [ ! -f "$env_file" ]; then
    echo "$0: no fuzz target '$target' in $build_dir (see $build_dir/fuzz-targets/)" >&2
    exit 2
fi
# Sets fuzzer, seeds (the seed folders), dict, corpus and artifacts.
# shellcheck source=/dev/null
. "$env_file"

mkdir -p "$corpus" "$artifacts"
for folder in "${seeds[@]}"; do
    cp -R "$folder/." "$corpus/"
done
# An input that takes longer than -timeout seconds is a hang, and reported as one.
options=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1
         -artifact_prefix="$artifacts/")
if [ -n "$dict" ]; then
    options+=(-dict="$dict")
fi
# What a target stores in the registry stays in the build tree too, apart from every other target's.
export KZ_REGISTRY_ROOT=${KZ_REGISTRY_ROOT:-$build_dir/fuzz-registry/$target}
# Relative paths the target writes (logs, stored settings) land beside the artifacts.
cd "$artifacts"
exec "$fuzzer" "${options[@]}" "$@" "$corpus"
