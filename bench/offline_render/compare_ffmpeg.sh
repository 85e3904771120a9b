#!/usr/bin/env bash
# kelvane-render side by side with ffmpeg's showwavespic on real music (a
# 5:21 Ogg Vorbis track from Debian's frozen-bubble-data) and on a synthetic
# signal of the same length and format (tones, a beat and noise, made by
# ffmpeg), each decoded by each program: decoding is part of the time. Runs
# alternate, so both see the same machine load; each figure is the best and
# the median of the runs, with the processor time (user + system, all
# threads) and the peak memory of the best run. On a loaded machine the
# processor time says what the wall time cannot.
#
#   bench/offline_render/compare_ffmpeg.sh [--runs N] [--render PATH] [--file FILE]
#
# --file measures that file alone. The track is fetched once by
# bench/plugin/fetch-music.sh. ffmpeg
# and GNU time come from Debian: installed here when missing and this runs
# as root; otherwise ffmpeg's side is skipped with a note, and without GNU
# time nothing is measured.
set -euo pipefail
cd "$(dirname "$0")/../.."

runs=5
render=build/release/tools/offline_render/kelvane-render
file=""
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --render) render=$2; shift 2 ;;
    --file) file=$2; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--render PATH] [--file FILE]" >&2; exit 2 ;;
  esac
done

if [ ! -x "$render" ]; then
  echo "no $render: build it first (cmake --build build/release --target kelvane-render)" >&2
  exit 1
fi
# Installs a Debian package when its command is missing and this runs as
# root; fails quietly otherwise.
provide() {
  local command=$1 package=$2
  command -v "$command" >/dev/null && return 0
  [ "$(id -u)" -eq 0 ] || return 1
  echo "installing $package from Debian ..."
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$package" >/dev/null 2>&1
  command -v "$command" >/dev/null
}

if ! provide /usr/bin/time time; then
  echo "GNU time (/usr/bin/time, Debian package 'time') is needed and cannot be installed here (not root)" >&2
  exit 1
fi

file_given=1
[ -n "$file" ] || { file=$(bench/plugin/fetch-music.sh); file_given=0; }

have_ffmpeg=1
if ! provide ffmpeg ffmpeg; then
  have_ffmpeg=0
  echo "note: ffmpeg is not installed and cannot be installed here (not root): measuring kelvane-render only" >&2
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

files=("$file")
if [ "$file_given" -eq 0 ]; then
  if [ "$have_ffmpeg" -eq 1 ]; then
    ffmpeg -v error -f lavfi -i "aevalsrc=exprs='0.3*sin(2*PI*(110+40*sin(t/7))*t)*exp(-mod(t\,0.5)*6)+0.15*sin(2*PI*1760*t)*lt(mod(t\,0.25)\,0.05)+0.05*(random(0)-0.5)|0.3*sin(2*PI*(110+40*sin(t/7))*t)*exp(-mod(t\,0.5)*6)+0.12*sin(2*PI*880*t)+0.05*(random(1)-0.5)':s=44100:d=321" \
      -c:a libvorbis -q:a 5 "$out/synthetic.ogg"
    files+=("$out/synthetic.ogg")
  else
    echo "note: without ffmpeg there is no synthetic signal either" >&2
  fi
fi

# One timed run: prints "seconds kib cpu-seconds".
timed() {
  /usr/bin/time -f "%e %M %U %S" -o "$out/time" "$@" >/dev/null 2>&1
  awk '{ printf "%s %s %.2f\n", $1, $2, $3 + $4 }' "$out/time"
}

measure() {
  local file=$1
  local -A wall=() mem=() cpu=()
  local names=("kelvane-render, all 13 modes, 1800x250" "kelvane-render, mode 0, 1800x250")
  local commands=("$render $file --quiet --out $out/all" "$render $file --quiet --mode 0 --out $out/one")
  if [ "$have_ffmpeg" -eq 1 ]; then
    names=("ffmpeg showwavespic, one 1800x250 image" "${names[@]}")
    commands=("ffmpeg -v error -y -i $file -filter_complex showwavespic=s=1800x250 -frames:v 1 $out/ffmpeg.png"
              "${commands[@]}")
  fi
  echo "file: $file"
  echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) before"
  local r i seconds kib used best median best_mem best_cpu
  for ((r = 0; r < runs; r++)); do
    for i in "${!commands[@]}"; do
      read -r seconds kib used < <(timed ${commands[$i]})
      wall[$i]+="$seconds "
      mem[$i]+="$kib "
      cpu[$i]+="$used "
    done
  done
  echo "load average $(cut -d' ' -f1-3 /proc/loadavg) after $runs runs of each"
  printf "%-42s %8s %9s %8s %9s\n" "" "best s" "median s" "cpu s" "peak MiB"
  for i in "${!commands[@]}"; do
    read -r best median best_cpu best_mem < <(
      paste <(tr ' ' '\n' <<<"${wall[$i]}") <(tr ' ' '\n' <<<"${cpu[$i]}") <(tr ' ' '\n' <<<"${mem[$i]}") |
        sed '/^\s*$/d' | sort -n |
        awk '{ s[NR] = $1; c[NR] = $2; m[NR] = $3 } END { printf "%s %s %s %.1f\n", s[1], s[int((NR + 1) / 2)], c[1], m[1] / 1024 }')
    printf "%-42s %8s %9s %8s %9s\n" "${names[$i]}" "$best" "$median" "$best_cpu" "$best_mem"
  done
  echo "commands:"
  for i in "${!commands[@]}"; do echo "  ${commands[$i]}"; done
  echo
}

for f in "${files[@]}"; do measure "$f"; done
