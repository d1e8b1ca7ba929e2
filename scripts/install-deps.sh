#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
set -euo pipefail
packages=(
  cmake ninja-build g++ make pkg-config ccache git
  clang-14 libclang-rt-14-dev libomp-14-dev
  libexpat1-dev libfreeimage-dev zlib1g-dev
  libwxgtk3.2-dev libwxgtk-webview3.2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth openbox xdotool x11-utils libx11-dev fonts-dejavu-core
  libopencv-core-dev
  libopencv-imgproc-dev
  libaravis-dev libusb-1.0-0-dev libxml2-utils python3 zip unzip libzip-dev libssl-dev
  aravis-tools tshark nftables
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  # tshark asks whether to make dumpcap setuid: it stays not (the tests capture as root in their namespace).
  echo "wireshark-common wireshark-common/install-setuid boolean false" | debconf-set-selections
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
