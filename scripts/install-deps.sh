#!/usr/bin/env bash
# Installs every Debian 12 package Corvane needs to build, run, test and benchmark.
# Idempotent: packages already present are left alone. Must run as root (or through sudo).
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake pkg-config git
  # window, loop and drawing
  freeglut3-dev libglew-dev libgl-dev libglu1-mesa-dev libgl1-mesa-dri libx11-dev
  # pictures
  libfreeimage-dev
  # movies and sound: core, base (app, video), the decoders for phone movies
  # (H.264/AAC in QuickTime files) and the usual desktop formats
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav
  gstreamer1.0-alsa gstreamer1.0-pulseaudio
  # gst-discoverer-1.0, to check the sample movies decode
  gstreamer1.0-plugins-base-apps
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev
  xvfb xauth xdotool x11-utils ffmpeg procps
  # a private sound server for the sound tests (pactl is in the utils)
  pulseaudio pulseaudio-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
