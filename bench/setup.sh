#!/usr/bin/env bash
# Installs what only the benchmarks need: OpenCV's core and video modules for
# the MOG2 peer (bench/mog2_peer.cpp), valgrind for instruction counts and
# GNU time for the CPU time of whole runs.
# The product and its tests never need these. Safe to run again.
set -euo pipefail
packages=(libopencv-video-dev valgrind time)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  as_root=()
  [ "$(id -u)" -ne 0 ] && as_root=(sudo)
  "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
