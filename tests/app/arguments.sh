#!/usr/bin/env bash
# The arguments answered before any window: with no display at all, --help
# and --version print and succeed, and anything unknown is refused with
# status 2 and a message on standard error.
set -uo pipefail
korvane=$1
version=$2
# No display to be found: a program that reached QApplication would fail.
unset DISPLAY WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb

# Empty, or holds a line matching the pattern (an empty pattern: empty).
matches() {
  if [ -z "$2" ]; then [ ! -s "$1" ]; else grep -Eq -e "$2" "$1"; fi
}

failures=0
# arguments (split on blanks) | status | standard output | standard error
while IFS='|' read -r args status out err; do
  [ -n "$args" ] || continue
  # shellcheck disable=SC2086
  "$korvane" $args >stdout.txt 2>stderr.txt
  got=$?
  if [ "$got" -ne "$status" ] || ! matches stdout.txt "$out" || ! matches stderr.txt "$err"; then
    echo "korvane $args: status $got (want $status)"
    echo "  stdout: $(cat stdout.txt)"
    echo "  stderr: $(cat stderr.txt)"
    failures=$((failures + 1))
  fi
done <<ROWS
--version|0|^korvane ${version}\$|
--help|0|^Usage: korvane|
-h|0|--version|
-style fusion --version|0|^korvane ${version}\$|
--bogus|2||unknown argument '--bogus'
--bogus --version|2||unknown argument '--bogus'
song.mid|2||unknown argument 'song.mid'
-style|2||'-style' needs a value
ROWS
rm -f stdout.txt stderr.txt
[ "$failures" -eq 0 ] && echo "ok"
exit "$failures"
