#!/usr/bin/env bash
# The main job on a fresh machine: installs what is missing, builds, and
# renders the built-in demo signal in every mode into out/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

cmake -S . -B build/release -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$(nproc)"

mkdir -p out/demo
build/release/tools/offline_render/kelvane-render --out out/demo
echo "Demo images written to out/demo/"
