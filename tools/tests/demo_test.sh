#!/usr/bin/env bash
# The demo as "./run demo" runs it, on this build's programs (the test: demo_run): for its seconds
# under a virtual display of its own whether DISPLAY names a working display or a stale one, nothing
# drawn on the display named, with pings and pictures in its account; and a run in which nothing ran
# (a sonar program that ends at once) ends with 1 and says why.
#
#   tools/tests/demo_test.sh BUILD_DIR
# Exit 77 (skipped) without Xvfb.
set -u
build=$(cd "$1" && pwd)
top=$(cd "$(dirname "$0")/../.." && pwd)
command -v Xvfb > /dev/null || { echo "demo_run: no Xvfb"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/orvek-demo-test.XXXXXX")
xvfb=""
cleanup() {
  [ -z "$xvfb" ] || kill "$xvfb" 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failed=0
fail() { echo "demo_run: $*" >&2; failed=1; }

# tree NAME: a build tree of links to this build's programs and libraries (its own demo folder).
tree() {
  mkdir -p "$work/$1/bin"
  ln -s "$build/lib" "$work/$1/lib"
  for p in "$build/bin"/*; do ln -s "$p" "$work/$1/bin/"; done
}

# The caller's display: a working X server, on which the demo must draw nothing.
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3> "$work/display" 2> /dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "demo_run: Xvfb did not start"; exit 77; }
working=":$(head -n1 "$work/display")"
stale=":4711"
while [ -e "/tmp/.X11-unix/X${stale#:}" ]; do stale=":$(( ${stale#:} + 1 ))"; done

# run LABEL TREE DISPLAY: the demo for 3 s with DISPLAY (empty: unset); its status in $status.
run() {
  local label=$1 dir=$2 shown=$3
  if [ -n "$shown" ]; then
    DISPLAY="$shown" timeout 200 "$top/tools/demo.sh" "$work/$dir" 3 > "$work/$label.out" 2>&1
  else
    env -u DISPLAY timeout 200 "$top/tools/demo.sh" "$work/$dir" 3 > "$work/$label.out" 2>&1
  fi
  status=$?
}

for label in working stale; do
  tree "$label"
  shown=$working
  [ "$label" = working ] || shown=$stale
  # Windows on the caller's display while the demo runs (its root's children).
  ( while :; do xwininfo -display "$working" -root -children 2> /dev/null | grep -c '^ *0x' ; sleep 0.3; done ) \
    > "$work/$label.windows" 2> /dev/null &
  watcher=$!
  run "$label" "$label" "$shown"
  kill "$watcher" 2> /dev/null
  wait "$watcher" 2> /dev/null
  account="$work/$label/demo/account.txt"
  if [ "$status" != 0 ] || ! head -1 "$account" 2> /dev/null | grep -qE "the sonar program for [34]\.[0-9] s of it, under :[0-9]+\)" ||
     ! grep -qE "^Pings: [1-9][0-9]* answered" "$account" ||
     [ "$(sed -n '/^Pictures:/,$p' "$account" | grep -c '\.png: ')" != 4 ]; then
    fail "DISPLAY=$shown: status $status (wanted 0: 3 s of pings and four pictures), said:"
    cat "$work/$label.out" >&2
  fi
  if [ "$(sort -n "$work/$label.windows" | tail -1)" != 0 ]; then
    fail "DISPLAY=$shown: the demo drew on that display ($(sort -n "$work/$label.windows" | tail -1) windows)"
  fi
done

# Nothing ran: the sonar program ends at once.
tree nothing
rm "$work/nothing/bin/benthix"
printf '#!/bin/sh\nexit 1\n' > "$work/nothing/bin/benthix"
chmod +x "$work/nothing/bin/benthix"
run nothing nothing ""
if [ "$status" != 1 ] || ! grep -q "^demo: the sonar program ended by itself after " "$work/nothing.out" ||
   ! grep -q "^demo: no ping was answered by the simulated head" "$work/nothing.out"; then
  fail "a sonar program that ends at once: status $status (wanted 1, saying why), said:"
  cat "$work/nothing.out" >&2
fi

[ "$failed" = 0 ] && echo "demo_run: the demo runs its seconds under its own display, and fails when nothing ran"
exit "$failed"
