#!/usr/bin/env bash
# Runs a command on the current X display with openbox managing its windows,
# as on a desktop, and ends openbox afterwards. For virtual displays (Xvfb),
# which have no window manager of their own.
#
#   scripts/with-window-manager.sh command [arguments...]
set -euo pipefail

openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null || true; wait "$wm" 2>/dev/null || true' EXIT

# Openbox owns the screen a while before it takes windows over, and a window
# mapped meanwhile stays unmanaged: show small probe windows until one is
# taken over (it then has WM_STATE).
ready=0
for _ in $(seq 40); do
  xmessage -title kelvane-wm-probe -timeout 3 probe >/dev/null 2>&1 &
  probe=$!
  for _ in $(seq 10); do
    if xprop -name kelvane-wm-probe WM_STATE 2>/dev/null | grep -q "window state"; then ready=1; break; fi
    sleep 0.05
  done
  kill "$probe" 2>/dev/null || true
  wait "$probe" 2>/dev/null || true
  [ "$ready" = 1 ] && break
done
if [ "$ready" != 1 ]; then
  echo "openbox did not start on $DISPLAY" >&2
  exit 1
fi

"$@"
