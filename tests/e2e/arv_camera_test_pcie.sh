#!/usr/bin/env bash
# Aravis 0.9.3's arv-camera-test-0.10, a GenTL consumer that no one here wrote, acquires frames for a few
# seconds from a simulated PCIe camera through the .cti, with no failed and no lost buffer; arv-tool-0.10
# reads the camera's Width.
# Arguments: the peers folder, the folder for the Aravis build (reused when built), the camera's serial and
# its Width (640 when not given).
# Aravis announces its own memory only with native buffers: its other buffers come from g_malloc, which
# ignores the stream's STREAM_INFO_BUF_ALIGNMENT (4096), and the stream refuses them as the standard lets it.
set -euo pipefail
peers=$1
build=$2
serial=$3
expected_width=${4:-640}
tools=$(bash "$peers/build-aravis.sh" "$build" | tail -n 1)
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
mkdir -p "$data/Logs" "$data/sim"
export KZKESTO_ZEVERIV_DATA_DIR=$data KZ_SIMULATION_ROOT=$data/sim
fail() { echo "arv_camera_test_pcie: $*" >&2; exit 1; }

name="HOLVENT-HOLVENT-kzOrbaQUILL-T-$serial"
width=$("$tools/arv-tool-0.10" -n "$name" control Width)
grep -q "^Width = $expected_width\b" <<<"$width" || fail "Width: $width"
"$tools/arv-camera-test-0.10" --native-buffers --duration 3 -n "$name" >"$data/run.txt" 2>&1 ||
  fail "the run failed: $(cat "$data/run.txt")"
completed=$(sed -n 's/^n_completed_buffers *= *//p' "$data/run.txt")
[[ ${completed:-0} -gt 0 ]] || fail "no buffer completed: $(cat "$data/run.txt")"
grep -qE '^n_failures += 0$' "$data/run.txt" || fail "failed buffers: $(cat "$data/run.txt")"
grep -qE '^n_underruns += 0$' "$data/run.txt" || fail "lost buffers: $(cat "$data/run.txt")"
echo "arv_camera_test_pcie: $completed buffers, all checks passed"
