#!/usr/bin/env bash
# ./run's steps around the build, with stand-ins for the package, build and test tools (the test:
# run_steps): from a checkout whose path holds a blank, "./run tsan" hands the race detector its
# report folder and suppressions so that a race is reported there; "./run test" makes a locale with
# a decimal comma where the machine has none; the fuzzers share their budget. Exit 77 (skipped)
# without a compiler that builds with ThreadSanitizer.
set -u
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/orvek-run-steps.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "run_steps: $*" >&2; failed=1; }

# A program with a data race, built with the race detector.
printf '#include <thread>\nint x;\nint main() { std::thread t([] { ++x; }); ++x; t.join(); }\n' > "$work/race.cpp"
if ! c++ -fsanitize=thread -g -pthread "$work/race.cpp" -o "$work/race" 2> "$work/race.log"; then
  echo "run_steps: no compiler that builds with ThreadSanitizer: $(head -1 "$work/race.log")"
  exit 77
fi

# The checkout: ./run and what it reads, under a folder whose name holds blanks (and a ':', which
# the race detector's options also split at).
checkout="$work/a checkout: with blanks"
mkdir -p "$checkout/cmake" "$checkout/tools"
cp "$top/run" "$checkout/run"
cp "$top/cmake/tsan.supp" "$checkout/cmake/"
cp "$top/tools/run_fuzzers.sh" "$top/tools/failed_tests_summary.sh" "$checkout/tools/"

# Stand-ins: every package installed; cmake builds nothing (and "./run test" stops at its first
# build); ninja lists one test target; ctest runs the racing program; the machine has only the C
# locales, and localedef notes what it was asked to make.
stubs="$work/stubs"
mkdir -p "$stubs"
stub() { printf '#!/bin/sh\n%s\n' "$2" > "$stubs/$1"; chmod +x "$stubs/$1"; }
stub dpkg-query "echo 'install ok installed'"
stub cmake "for a; do [ \"\$a\" != '$checkout/build/ci' ] || exit 1; done"
stub ninja "echo 'platform_race_test: phony'"
stub ctest "exec '$work/race'"
stub locale "printf 'C\nC.utf8\nPOSIX\n'"
stub localedef "echo \"\$*\" >> '$work/localedef'"
stub sudo "exec \"\$@\""

# ./run tsan: the race is reported in the checkout's report folder, and the run fails for it.
PATH="$stubs:$PATH" timeout 120 "$checkout/run" tsan > "$work/tsan.out" 2>&1
status=$?
reports=("$checkout/build/tsan/reports"/report.*)
if [ "$status" != 1 ] || ! grep -q "^ThreadSanitizer: 1 reports in 1 processes" "$work/tsan.out" ||
   [ ! -f "${reports[0]}" ] || ! grep -q "WARNING: ThreadSanitizer: data race" "${reports[0]}"; then
  fail "./run tsan from \"$checkout\": status $status (wanted 1, the race reported in build/tsan/reports), said:"
  cat "$work/tsan.out" >&2
fi

# ./run test: the locale is made before the build.
PATH="$stubs:$PATH" timeout 120 "$checkout/run" test > "$work/test.out" 2>&1
status=$?
if [ "$(cat "$work/localedef" 2>/dev/null)" != "-i de_DE -f UTF-8 de_DE.UTF-8" ]; then
  fail "./run test (status $status) made no locale with a decimal comma ($(cat "$work/localedef" 2>/dev/null)), said:"
  cat "$work/test.out" >&2
fi

# The fuzzers' budget is the whole run's: 7 targets, 2 at once, are 4 rounds of 2 s for a budget of
# 8 s (no round longer than its share); a budget short of a second a round is refused.
mkdir -p "$work/fuzz/bin"
for i in 1 2 3 4 5 6 7; do
  printf '#!/bin/sh\nfor a; do case "$a" in -max_total_time=*) echo "$a" >> "%s/fuzz/times";; esac; done\n' \
    "$work" > "$work/fuzz/bin/target$i"
  chmod +x "$work/fuzz/bin/target$i"
done
ORVEK_FUZZ_JOBS=2 ORVEK_FUZZ_BUDGET=8 ORVEK_FUZZ_SECONDS=20 timeout 60 "$top/tools/run_fuzzers.sh" "$work/fuzz/bin" \
  > "$work/fuzz.out" 2>&1
status=$?
if [ "$status" != 0 ] || [ "$(sort -u "$work/fuzz/times" 2>/dev/null)" != "-max_total_time=2" ] ||
   [ "$(wc -l < "$work/fuzz/times")" != 7 ]; then
  fail "fuzzers with a budget of 8 s: status $status, times $(sort "$work/fuzz/times" 2>/dev/null | uniq -c | tr '\n' ' '), said:"
  cat "$work/fuzz.out" >&2
fi
ORVEK_FUZZ_JOBS=1 ORVEK_FUZZ_BUDGET=5 timeout 60 "$top/tools/run_fuzzers.sh" "$work/fuzz/bin" > "$work/fuzz.out" 2>&1
status=$?
if [ "$status" != 2 ] || ! grep -q "less than a second for each of 7 rounds" "$work/fuzz.out"; then
  fail "fuzzers with a budget of 5 s for 7 rounds: status $status (wanted 2), said:"
  cat "$work/fuzz.out" >&2
fi

[ "$failed" = 0 ] && echo "run_steps: the race detector's paths, the test locale and the fuzz budget as they should be"
exit "$failed"
