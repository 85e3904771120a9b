#!/usr/bin/env bash
# Installs everything a fresh Debian 12 machine needs to build, run and test Kelvane.
# Idempotent and quiet: only Debian's packages, nothing downloaded from elsewhere.
set -euo pipefail

packages=(
  # compiler tools
  build-essential cmake ninja-build pkg-config git
  # JUCE 7 and what its GUI and plug-in client need on Linux
  juce-modules-source juce-modules-source-data
  libasound2-dev libfreetype-dev libx11-dev libxext-dev libxrandr-dev
  libxinerama-dev libxcursor-dev libxrender-dev libpng-dev libjpeg-dev zlib1g-dev
  libflac-dev libvorbis-dev
  # engine and tools
  libfftw3-dev libsndfile1-dev
  # tests and benchmarks (nlohmann-json reads the renderer's peaks files back)
  googletest libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  # windows under test and the demo: a virtual X server, window capture, a
  # user's pointer through XTEST, and a font for the editor's text
  xvfb xauth x11-apps libxtst-dev fonts-dejavu-core
  # a standard (EWMH) window manager on the virtual display, and the tools
  # that wait for it (xprop, xmessage)
  openbox x11-utils
  # the standalone application's JACK support, and the real LV2 and JACK
  # programs its tests and the LV2 plug-in's run through, with the LV2
  # schemas (lv2-dev) and their validator
  libjack-jackd2-dev jackd2 lilv-utils jalv lv2-dev sordi
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq >/dev/null
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
