#!/usr/bin/env bash
# Installs the Debian packages the build needs, once; silent when all are there.
set -euo pipefail

packages=(cmake ninja-build g++ g++-multilib libgtest-dev libgmock-dev googletest libbenchmark-dev libcli11-dev
          nlohmann-json3-dev xorriso ccache g++-mingw-w64-i686-posix libunicorn-dev mtools clang libclang-rt-14-dev
          # The Windows bench: 64-bit Wine only (never wine32: this kernel runs no 32-bit
          # Linux programs) with its fonts, the x86-64 toolchain for its tree, Xvfb for programs
          # with windows, ImageMagick's import for kssim win --screenshot.
          wine64 fonts-wine g++-mingw-w64-x86-64-posix xvfb imagemagick)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq >/dev/null
$sudo apt-get install -y -qq "${missing[@]}" >/dev/null
