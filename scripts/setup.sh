#!/usr/bin/env bash
# Installs everything the engine needs to build, test and run, from Debian packages.
# Safe to run again: it only asks apt-get for what is missing. Installing needs root, or sudo
# for a normal user. apt-get's output goes to build/setup-apt.log; its errors and warnings still
# show on the terminal.
#   scripts/setup.sh          native build, tests and tools
#   scripts/setup.sh --armhf  also the armhf cross toolchain, qemu-user and armhf libraries
#                             (Google Benchmark included, so benchmarks can be built for armhf)
#   scripts/setup.sh --training  also PyTorch (python3-torch), for retraining the classifier
#                             network with tools/train_person_net.py; builds and tests never need it
set -euo pipefail

want_armhf=0
want_training=0
for arg in "$@"; do
  case "$arg" in
    --armhf) want_armhf=1 ;;
    --training) want_training=1 ;;
    *) echo "setup.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done

SUDO=""
need_root() {
  if [ "$(id -u)" -ne 0 ] && [ -z "$SUDO" ]; then
    if ! command -v sudo > /dev/null; then
      echo "setup.sh: installing packages needs root; run it as root or install sudo" >&2
      exit 1
    fi
    SUDO="sudo"
  fi
}
log="$(cd "$(dirname "$0")/.." && pwd)/build/setup-apt.log"
# Runs a package command with its output in the log; what it writes on standard error (errors
# and warnings) also reaches the terminal.
quiet() {
  mkdir -p "$(dirname "$log")"
  echo "+ $*" >> "$log"
  # shellcheck disable=SC2094  # both append to the log; neither reads it
  if ! "$@" >> "$log" 2> >(tee -a "$log" >&2); then
    echo "setup.sh: '$*' failed; its whole output is in $log" >&2
    exit 1
  fi
}

native_pkgs=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libopencv-core-dev libopencv-imgproc-dev libopencv-video-dev libopencv-videoio-dev
  libopencv-imgcodecs-dev opencv-doc opencv-data libopencv-objdetect-dev libopencv-dnn-dev
  libtbb-dev libopenblas-dev rapidjson-dev
  libgtest-dev libgmock-dev libbenchmark-dev
)
armhf_pkgs=(
  g++-arm-linux-gnueabihf qemu-user
  libc6:armhf libstdc++6:armhf
  libopencv-core-dev:armhf libopencv-imgproc-dev:armhf libopencv-video-dev:armhf
  libtbb-dev:armhf libopenblas-dev:armhf
  libgtest-dev:armhf libgmock-dev:armhf libbenchmark-dev:armhf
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
    need_root
    quiet $SUDO dpkg --add-architecture armhf
  fi
  pkgs+=("${armhf_pkgs[@]}")
fi

if [ "$want_training" -eq 1 ]; then
  pkgs+=(python3-torch python3-numpy python3-opencv)
fi

todo=$(missing "${pkgs[@]}")
if [ -n "$todo" ]; then
  need_root
  echo "setup: installing $todo (output in $log)"
  quiet $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  # shellcheck disable=SC2086
  quiet $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $todo
fi
echo "setup: all packages present"
