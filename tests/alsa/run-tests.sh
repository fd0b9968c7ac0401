#!/usr/bin/env bash
# Inside the test machine: runs each test program given, says how each
# ended, and fails when one failed.
set -u
export KORVANE_MIDI_API=alsa QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME=/tmp/config
failed=()
for program in "$@"; do
  name=$(basename "$program")
  echo "=== $name"
  if "$program" --gtest_color=no; then
    echo "=== $name: passed"
  else
    echo "=== $name: FAILED"
    failed+=("$name")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed in the sequencer machine: ${failed[*]}"
  exit 1
fi
echo "all sequencer tests passed"
