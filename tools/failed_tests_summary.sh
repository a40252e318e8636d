#!/usr/bin/env bash
# Prints, for each test that did not pass in the last ctest run of a build tree, its name and the
# lines of its output that say why (assertions, sanitizer reports, the clients' own failure lines),
# a few per test: for the end of a long log, where a reader of only its head and tail finds them.
#   failed_tests_summary.sh BUILD_DIR [LINES_PER_TEST]
set -uo pipefail
if [ $# -lt 1 ] || [ "$1" = "--help" ]; then
  echo "usage: $(basename "$0") BUILD_DIR [LINES_PER_TEST]"
  [ $# -lt 1 ] && exit 2 || exit 0
fi
log="$1/Testing/Temporary/LastTest.log"
per=${2:-14}
[ -f "$log" ] || { echo "no test log in $1" >&2; exit 1; }
awk -v per="$per" '
  / Testing: / { name = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", name); n = 0; after = 0; next }
  /^Output:$/ { inout = 1; next }
  /^<end of output>$/ { inout = 0; next }
  inout {
    # An assertion with the lines that follow it (its values), and every other line that says why.
    if ($0 ~ /: Failure$/) after = 7
    if (n < per && (after > 0 || $0 ~ /FAILED  \]|failed|ERROR|error:|runtime error|Sanitizer|SUMMARY|left running|did not|Aborted|Segmentation/))
      keep[++n] = $0
    if (after > 0) --after
    next
  }
  /^Test (Failed|Not Run)/ {
    print "== " name
    for (i = 1; i <= n; ++i) print "   " substr(keep[i], 1, 240)
  }
' "$log"
