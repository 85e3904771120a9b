#!/usr/bin/env bash
# Fetches real music for the benchmarks: Debian's frozen-bubble-data package
# (Ogg Vorbis game music), unpacked without installing it into a cache folder.
# Prints the path of the track the benchmarks read.
#
#   bench/fetch_music.sh            cache in ${XDG_CACHE_HOME:-~/.cache}/kelvane/music
#   KELVANE_MUSIC_CACHE=dir bench/fetch_music.sh
set -euo pipefail

cache=${KELVANE_MUSIC_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kelvane/music}
track=$cache/usr/share/games/frozen-bubble/snd/frozen-mainzik-1p.ogg

if [ ! -f "$track" ]; then
  echo "fetching frozen-bubble-data into $cache" >&2
  mkdir -p "$cache"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  chmod 755 "$work"  # apt's download user writes here
  # apt-get checks the package against the signed archive index.
  (cd "$work" && apt-get download -q frozen-bubble-data >/dev/null)
  dpkg -x "$work"/frozen-bubble-data_*_all.deb "$cache"
fi
echo "$track"
