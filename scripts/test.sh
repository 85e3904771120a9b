#!/usr/bin/env bash
# The whole test suite on a fresh machine: installs what is missing, builds
# and runs every test in a release build, again under AddressSanitizer +
# UndefinedBehaviorSanitizer, and the concurrent tests under ThreadSanitizer.
#
#   scripts/test.sh            all three builds
#   scripts/test.sh release    one of: release, asan, tsan
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
variants=("${@:-release asan tsan}")
read -r -a variants <<<"${variants[*]}"

# Runs a command in a process group of its own and ends whatever is left of
# the group when it is done, failed or interrupted: no run leaves a process
# behind (an X server, a window manager, a forked child stuck under a
# sanitizer). A background job of this script leads no group yet, so setsid
# makes it the leader of a new one in place, and $! names the group.
run_grouped() {
  setsid "$@" &
  local group=$!
  trap 'kill -TERM -- -'"$group"' 2>/dev/null; exit 130' INT TERM
  local status=0
  wait "$group" || status=$?
  trap - INT TERM
  if kill -TERM -- -"$group" 2>/dev/null; then
    sleep 1
    kill -KILL -- -"$group" 2>/dev/null || true
  fi
  return "$status"
}

# Windows under test need an X display; a private Xvfb keeps them off any real one.
# CTEST_JOBS overrides how many tests run at once.
run_ctest() {
  local dir=$1; shift
  (cd "$dir" && run_grouped xvfb-run -a -s "-screen 0 1920x1080x24" ctest -j"${CTEST_JOBS:-$jobs}" --output-on-failure --timeout 600 "$@")
}

configure() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -Wno-dev "$@" >/dev/null
}

# Builds with no X display: listing the tests after linking must not reach
# whatever display the caller has (absent, foreign or broken).
build() {
  env -u DISPLAY cmake --build "$@"
}

configure_and_build() {
  configure "$@"
  build "$1" -j"$jobs"
}

# Sanitizer builds: light optimisation and line tables only, which keeps
# the JUCE build affordable on small CI machines.
sanitizer_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1"
                 "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1" -DKELVANE_BUILD_BENCH=OFF)

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/sanitizers/tsan.supp"

for variant in "${variants[@]}"; do
  echo "== $variant"
  case "$variant" in
    release)
      configure_and_build build/release -DCMAKE_BUILD_TYPE=Release
      run_ctest build/release
      ;;
    asan)
      configure_and_build build/asan "${sanitizer_flags[@]}" -DKELVANE_SANITIZE=address
      run_ctest build/asan
      ;;
    tsan)
      # Only the programs that hold concurrent tests are built here.
      configure build/tsan "${sanitizer_flags[@]}" -DKELVANE_SANITIZE=thread
      build build/tsan -j"$jobs" --target concurrent_tests
      # Each concurrent test keeps several threads busy, and ThreadSanitizer
      # slows every one of them: half as many at once keeps them from
      # starving each other past their waits.
      CTEST_JOBS=$(( jobs > 1 ? jobs / 2 : 1 )) run_ctest build/tsan -L concurrent
      ;;
    *)
      echo "unknown variant: $variant (release, asan or tsan)" >&2
      exit 2
      ;;
  esac
done
echo "All tests passed."
