#!/usr/bin/env bash
# Aravis 0.9.3's arv-tool-0.10, a GenTL consumer that no one here wrote, on a simulated machine with one PCIe
# camera: it lists the camera behind the PCI interface, dumps its description and reads two of its features.
# Arguments: the peers folder, the folder for the Aravis build (reused when built), the camera's serial.
set -euo pipefail
peers=$1
build=$2
serial=$3
tools=$(bash "$peers/build-aravis.sh" "$build" | tail -n 1)
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
mkdir -p "$data/Logs" "$data/sim"
export KZKESTO_ZEVERIV_DATA_DIR=$data KZ_SIMULATION_ROOT=$data/sim
fail() { echo "arv_tool_pcie: $*" >&2; exit 1; }

list=$("$tools/arv-tool-0.10")
name="HOLVENT-HOLVENT-kzOrbaQUILL-T-$serial"
grep -qx "$name (PCI)" <<<"$list" || fail "the camera is not listed: $list"
# The tool prints the description with printf("%s") from a buffer without a terminating zero; under a
# sanitizer build (its runtime preloaded for the producer) that read of the peer's own buffer is not ours.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}check_printf=0" \
  "$tools/arv-tool-0.10" -n "$name" genicam >"$data/genicam.xml"
grep -q '<RegisterDescription ModelName="kzOrbaQUILL"' "$data/genicam.xml" || fail "no description dumped"
values=$("$tools/arv-tool-0.10" -n "$name" control DeviceSerialNumber PayloadSize)
grep -qx "DeviceSerialNumber = $serial" <<<"$values" || fail "DeviceSerialNumber: $values"
grep -q "^PayloadSize = [1-9]" <<<"$values" || fail "PayloadSize: $values"
echo "arv_tool_pcie: all checks passed"
