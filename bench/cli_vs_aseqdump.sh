#!/usr/bin/env bash
# korvane-cli monitor against aseqdump, alsa-utils' own console monitor of
# the ALSA sequencer, in the sequencer test machine (tests/alsa/vm.sh, one
# boot for the whole run): one stream of short messages at a fixed rate from
# alsa_seq_feed to both at once, each writing to a file. For every rate:
# messages sent, received by each (lost = sent - received; korvane-cli's
# own count of what it lost beside it), and the CPU time
# of each per message received, taken from /proc while the stream plays
# (start-up not counted). RUNS runs per rate; the table shows medians. Then
# one look at both port lists through the sequencer back-end
# (port_refresh's BM_RefreshSequencer).
#
# Usage: bench/cli_vs_aseqdump.sh [BUILD_DIR] (default build/default)
# Environment: RATES (default "3125 20000"), DURATION (per run, default 5),
# RUNS (default 3).
set -euo pipefail

if [ "${1:-}" != --inside ]; then
  build=$(readlink -f "${1:-build/default}")
  for tool in "$build/src/cli/korvane-cli" "$build/bench/alsa_seq_feed" "$build/bench/port_refresh"; do
    [ -x "$tool" ] || { echo "missing $tool: build korvane-cli, alsa_seq_feed and port_refresh first" >&2; exit 1; }
  done
  here=$(cd "$(dirname "$0")" && pwd)
  work=$(mktemp -d /tmp/korvane-bench-XXXXXX)
  trap 'rm -rf "$work"' EXIT
  # The guest writes its table into the shared folder; its console stays out of it.
  mkdir "$work/shared"
  "$here/../tests/alsa/vm.sh" "$work/shared" \
    "RATES='${RATES:-3125 20000}' DURATION=${DURATION:-5} RUNS=${RUNS:-3} bash $here/cli_vs_aseqdump.sh --inside $build" \
    >"$work/console" 2>&1 && [ -s "$work/shared/results" ] || { cat "$work/console"; exit 1; }
  cat "$work/shared/results"
  exit 0
fi

# Inside the machine.
build=$2
cli=$build/src/cli/korvane-cli
feed=$build/bench/alsa_seq_feed
rates=${RATES:-3125 20000}
seconds=${DURATION:-5}
runs=${RUNS:-3}
export KORVANE_MIDI_API=alsa
work=$(mktemp -d)
results=/mnt/results
: >"$results"

cpu_ns() { cat /proc/"$1"/task/*/schedstat | awk '{s += $1} END {printf "%d\n", s}'; }

wait_for() {  # FILE TEXT: until the file holds the text (60 s at most)
  for _ in $(seq 6000); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.01; done
  echo "timed out waiting for '$2' in $1" >&2
  return 1
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

one_run() {  # RATE -> "sent cli_received dump_received cli_us_per_msg dump_us_per_msg cli_counted_lost"
  local rate=$1 d=$work/run
  rm -rf "$d" && mkdir -p "$d"
  "$feed" kvbfeed "$rate" "$seconds" 2 >"$d/feed.out" 2>&1 &
  local feed_pid=$!
  wait_for "$d/feed.out" ready
  "$cli" monitor --in kvbfeed-out >"$d/cli.out" 2>"$d/cli.err" &
  local cli_pid=$!
  aseqdump -p kvbfeed:0 >"$d/dump.out" 2>&1 &
  local dump_pid=$!
  wait_for "$d/cli.err" monitoring
  wait_for "$d/feed.out" started
  local c0 m0 c1 m1
  c0=$(cpu_ns "$cli_pid"); m0=$(cpu_ns "$dump_pid")
  wait_for "$d/feed.out" done
  # What is on its way is taken and written before the counts are read.
  sleep 1
  c1=$(cpu_ns "$cli_pid"); m1=$(cpu_ns "$dump_pid")
  kill -INT "$cli_pid" "$dump_pid"
  wait "$cli_pid" "$dump_pid" "$feed_pid" 2>/dev/null || true
  local sent cli_rx dump_rx cli_lost
  sent=$(awk '/^done/ {print $2}' "$d/feed.out")
  cli_lost=$(sed -n 's/.* \([0-9]*\) lost.*/\1/p' "$d/cli.err" | tail -1)
  cli_rx=$(grep -c 'Note O' "$d/cli.out" || true)
  dump_rx=$(grep -ciE 'note o(n|ff)' "$d/dump.out" || true)
  awk -v s="$sent" -v cr="$cli_rx" -v dr="$dump_rx" -v c="$((c1 - c0))" -v m="$((m1 - m0))" \
    -v cl="${cli_lost:-0}" \
    'BEGIN { printf "%d %d %d %.3f %.3f %d\n", s, cr, dr, (cr ? c / 1e3 / cr : 0), (dr ? m / 1e3 / dr : 0), cl }'
}

{
  echo "| msg/s | sent | korvane-cli received (lost; counted) | aseqdump received (lost) | korvane-cli CPU µs/msg | aseqdump CPU µs/msg | ratio |"
  echo "|---:|---:|---:|---:|---:|---:|---:|"
} >>"$results"
for rate in $rates; do
  : >"$work/results"
  for _ in $(seq "$runs"); do one_run "$rate" >>"$work/results"; done
  col() { awk -v c="$1" '{print $c}' "$work/results" | median; }
  sent=$(col 1); crx=$(col 2); drx=$(col 3); ccpu=$(col 4); dcpu=$(col 5); clost=$(col 6)
  awk -v r="$rate" -v s="$sent" -v cr="$crx" -v dr="$drx" -v cc="$ccpu" -v dc="$dcpu" -v cl="$clost" 'BEGIN {
    printf "| %d | %d | %d (%d; %d) | %d (%d) | %.2f | %.2f | %.2f |\n", r, s, cr, s - cr, cl, dr, s - dr, cc, dc,
      (dc > 0 ? cc / dc : 0)
  }' >>"$results"
done
echo >>"$results"
"$build/bench/port_refresh" --benchmark_filter=Sequencer 2>/dev/null | grep -E '^(Benchmark|BM_)' >>"$results"
