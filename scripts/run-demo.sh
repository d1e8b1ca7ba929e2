#!/usr/bin/env bash
# The main job: builds the development tree, then the capture tool opens the virtual camera VD000001
# through the device manager, acquires a few frames of a moving test pattern and writes them as files.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset development >/dev/null
cmake --build --preset development -j "${KZ_JOBS:-$(nproc)}" --target Lookglass phantomcam

build=build/development
out="$build/demo"
rm -rf "$out"
mkdir -p "$out/data/Logs"
# Settings and logs of the demo stay inside its own folder.
export KZKESTO_ZEVERIV_DATA_DIR="$PWD/$out/data"
export KZ_REGISTRY_ROOT="$PWD/$out/registry"
export DEVHUB_PLUGIN_PATH="$PWD/$build/plugins"

run() {
  echo
  echo "== $1"
  shift
  "$build/platform/programs/Lookglass/Lookglass" device=VD000001 live=1 "$@"
}
run "Moving mono ramp, 130 x 61, 8 frames" frames=8 output="$out/mono" \
  Camera/TestMode=MovingMonoRamp Camera/Aoi/W=130 Camera/Aoi/H=61 Camera/TestImageBarWidth=4
run "Moving colour picture, 640 x 480, 5 frames" frames=5 output="$out/colour" \
  Camera/TestMode=MovingRGB888PackedImage

echo
echo "The images are in $PWD/$out/mono and $PWD/$out/colour."
