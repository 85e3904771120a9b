#!/usr/bin/env bash
# What stacking adds: runs stacking_load for the three cases with and
# without stacking (the same instances, editors and music otherwise) and
# prints each pair's resident memory and CPU side by side.
#   (a) 8 instances, the first stacking the other 7, only its editor open
#   (b) 8 instances all stacking each other, every editor open
#   (c) 16 instances, the first stacking (7 of the others), only its editor open
#
#   bench/plugin/stacking_cases.sh [build dir, default build/release] [extra stacking_load options]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
shift || true
tool="$build/bench/plugin/stacking_load"
[ -x "$tool" ] || { echo "no $tool: build the stacking_load target first" >&2; exit 1; }

run() { # instances stacking editors -> "rss cpu"
  local out
  out=$(xvfb-run -a -s "-screen 0 1920x1080x24" "$tool" --instances "$1" --stacking "$2" --editors "$3" "${@:4}")
  echo "$out" | sed 's/^/    /' >&2
  local rss cpu
  rss=$(echo "$out" | awk '/^RSS:/ {print $2}')
  cpu=$(echo "$out" | awk '/^CPU:/ {print $2}')
  echo "$rss $cpu"
}

printf '%-4s %-34s %12s %12s %12s %12s\n' case configuration "RSS without" "RSS with" "CPU without" "CPU with" > /tmp/stacking_cases.$$
for case_args in "a 8 one one" "b 8 all all" "c 16 one one"; do
  read -r name n stacking editors <<<"$case_args"
  echo "case ($name): $n instances, stacking $stacking, editors $editors" >&2
  read -r rss0 cpu0 < <(run "$n" none "$editors" "$@")
  read -r rss1 cpu1 < <(run "$n" "$stacking" "$editors" "$@")
  printf '%-4s %-34s %9s MiB %8s MiB %10s %% %10s %%   adds %s MiB, %s %% of a core\n' "($name)" \
    "$n instances, stacking $stacking, editors $editors" "$rss0" "$rss1" "$cpu0" "$cpu1" \
    "$(awk -v a="$rss1" -v b="$rss0" 'BEGIN {printf "%.1f", a - b}')" \
    "$(awk -v a="$cpu1" -v b="$cpu0" 'BEGIN {printf "%.2f", a - b}')" >> /tmp/stacking_cases.$$
done
cat /tmp/stacking_cases.$$
rm -f /tmp/stacking_cases.$$
