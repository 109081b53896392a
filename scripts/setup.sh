#!/usr/bin/env bash
# Installs everything the engine needs to build, test and run, from Debian packages.
# Safe to run again: it only asks apt-get for what is missing.
#   scripts/setup.sh          native build, tests and tools
#   scripts/setup.sh --armhf  also the armhf cross toolchain, qemu-user and armhf libraries
set -euo pipefail

want_armhf=0
for arg in "$@"; do
  case "$arg" in
    --armhf) want_armhf=1 ;;
    *) echo "setup.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

native_pkgs=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libopencv-core-dev libopencv-imgproc-dev libopencv-video-dev libopencv-videoio-dev
  libopencv-imgcodecs-dev opencv-doc
  libtbb-dev libopenblas-dev rapidjson-dev
  libgtest-dev libgmock-dev libbenchmark-dev
)
armhf_pkgs=(
  g++-arm-linux-gnueabihf qemu-user
  libc6:armhf libstdc++6:armhf
  libopencv-core-dev:armhf libopencv-imgproc-dev:armhf libopencv-video-dev:armhf
  libtbb-dev:armhf libopenblas-dev:armhf
  libgtest-dev:armhf libgmock-dev:armhf
)

missing() {
  local p out=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || out+=("$p")
  done
  echo "${out[@]:-}"
}

pkgs=("${native_pkgs[@]}")
if [ "$want_armhf" -eq 1 ]; then
  if ! dpkg --print-foreign-architectures | grep -qx armhf; then
    $SUDO dpkg --add-architecture armhf
    need_update=1
  fi
  pkgs+=("${armhf_pkgs[@]}")
fi

todo=$(missing "${pkgs[@]}")
if [ -n "$todo" ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  # shellcheck disable=SC2086
  $SUDO apt-get install -y -qq --no-install-recommends $todo
fi
echo "setup: all packages present"
