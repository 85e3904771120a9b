#!/usr/bin/env bash
# Real music for the benchmarks: Debian's frozen-bubble-data (game music in
# Ogg Vorbis), unpacked once into a cache folder. Prints the track's path.
#   bench/plugin/fetch-music.sh [track name, default frozen-mainzik-1p]
set -euo pipefail
cache=${KELVANE_MUSIC_CACHE:-$HOME/.cache/kelvane/music}
track=$cache/usr/share/games/frozen-bubble/snd/${1:-frozen-mainzik-1p}.ogg
if [ ! -f "$track" ]; then
  echo "fetching frozen-bubble-data into $cache" >&2
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && apt-get download -qq frozen-bubble-data >/dev/null)
  mkdir -p "$cache"
  dpkg -x "$work"/frozen-bubble-data_*.deb "$cache"
fi
echo "$track"
