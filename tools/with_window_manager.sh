#!/usr/bin/env bash
# Runs a command on a private X server (Xvfb, no network) under a real window manager (openbox),
# with the toolkit drawing there: for checks of what a window manager makes of our windows
# (transient owners, task-bar entries, minimised windows). Exits 77 (skipped) where Xvfb or
# openbox is not installed; otherwise with the command's status.
set -uo pipefail
if [ $# -eq 0 ] || [ "$1" = "--help" ]; then
  echo "usage: $(basename "$0") COMMAND [ARGUMENT...]"
  [ $# -eq 0 ] && exit 2 || exit 0
fi
for tool in Xvfb openbox xprop; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed" >&2
    exit 77
  fi
done

state=$(mktemp -d "${TMPDIR:-/tmp}/orvek-wm.XXXXXX")
server=""
manager=""
cleanup() {
  [ -n "$manager" ] && kill "$manager" 2>/dev/null
  [ -n "$server" ] && kill "$server" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$state"
}
trap cleanup EXIT

# The server picks a free display and names it on a descriptor. It does not reset when its last
# client leaves: the looks below come and go while the window manager connects, and a reset under
# its connection makes it give up.
exec 3> "$state/display"
Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1280x1024x24 >/dev/null 2>&1 &
server=$!
exec 3>&-
for _ in $(seq 200); do
  [ -s "$state/display" ] && break
  kill -0 "$server" 2>/dev/null || { echo "Xvfb did not start" >&2; exit 1; }
  sleep 0.05
done
number=$(head -n1 "$state/display")
[ -n "$number" ] || { echo "Xvfb named no display" >&2; exit 1; }
export DISPLAY=":$number"
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb

# The window manager's settings come from the private folder, never the user's own. One that
# ends before it has taken the display (it could not connect yet) is started again.
mkdir -p "$state/home"
taken() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
for _ in 1 2 3; do
  HOME="$state/home" XDG_CONFIG_HOME="$state/home" openbox >"$state/openbox.log" 2>&1 &
  manager=$!
  for _ in $(seq 400); do
    taken && break
    kill -0 "$manager" 2>/dev/null || break
    sleep 0.05
  done
  taken && break
  kill -0 "$manager" 2>/dev/null && break
  wait "$manager" 2>/dev/null
  manager=""
done
if ! taken; then
  echo "openbox did not take the display" >&2
  cat "$state/openbox.log" >&2
  exit 1
fi

"$@"
