#!/usr/bin/env bash
# Regenerates docs/gallery.png, the README's gallery: the built-in demo beat
# rendered by the offline renderer in each of the thirteen modes, one picture.
# Run after a release build (scripts/run.sh or scripts/test.sh release).
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/release
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/tools/offline_render/kelvane-render" --mode all --width 900 --height 96 --seconds 8 --out "$work" >/dev/null
mkdir -p docs
"$build/tools/gallery/kelvane-gallery" "$work" docs/gallery.png
echo "docs/gallery.png written"
