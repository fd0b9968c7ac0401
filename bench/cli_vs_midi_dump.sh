#!/usr/bin/env bash
# korvane-cli monitor against jack_midi_dump, JACK's own console monitor:
# one JACK dummy server, one stream of short messages at a fixed rate fed to
# both at once, each writing to a file. For every rate: messages sent,
# received by each (lost = sent - received), and the CPU time of each per
# message received, taken from /proc while the stream plays (start-up not
# counted), and the JACK server's xruns meanwhile (a cycle some client did
# not finish in time: what it carried is lost for the clients behind it).
# RUNS runs per rate; the table shows medians.
#
# Usage: bench/cli_vs_midi_dump.sh [BUILD_DIR] (default build/default)
# Environment: RATES (default "10000 20000 50000 100000 200000"), DURATION
# (per run, default 5), RUNS (default 3), PERIOD (frames, default 256).
set -euo pipefail

build=${1:-build/default}
cli=$build/src/cli/korvane-cli
feed=$build/bench/jack_midi_feed
rates=${RATES:-10000 20000 50000 100000 200000}
seconds=${DURATION:-5}
runs=${RUNS:-3}
period=${PERIOD:-256}
for tool in "$cli" "$feed"; do
  [ -x "$tool" ] || { echo "missing $tool: build korvane-cli and jack_midi_feed first" >&2; exit 1; }
done
command -v jack_midi_dump >/dev/null || { echo "jack_midi_dump is not installed" >&2; exit 1; }

work=$(mktemp -d /tmp/korvane-bench-XXXXXX)
server=korvane-bench-$$
export JACK_DEFAULT_SERVER=$server JACK_NO_AUDIO_RESERVATION=1 KORVANE_MIDI_API=jack
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

jackd --no-realtime -n "$server" -d dummy -r 48000 -p "$period" >"$work/jackd.log" 2>&1 &
jackd_pid=$!
pids+=("$jackd_pid")
for _ in $(seq 100); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done

# CPU time of a process so far, in nanoseconds: the sum over its threads
# (JACK's process thread included), finer than the clock ticks of /proc/PID/stat.
cpu_ns() { cat /proc/"$1"/task/*/schedstat | awk '{s += $1} END {printf "%d\n", s}'; }

wait_for() {  # FILE TEXT: until the file holds the text (30 s at most)
  for _ in $(seq 3000); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.01; done
  echo "timed out waiting for '$2' in $1" >&2
  return 1
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

xruns() { grep -c 'XRun' "$work/jackd.log" || true; }

one_run() {  # RATE -> "sent cli_received dump_received cli_us_per_msg dump_us_per_msg xruns"
  local rate=$1 d=$work/run
  rm -rf "$d" && mkdir -p "$d"
  "$feed" kvbfeed "$rate" "$seconds" 2 >"$d/feed.out" 2>&1 &
  local feed_pid=$!
  wait_for "$d/feed.out" ready
  "$cli" monitor --in kvbfeed:out >"$d/cli.out" 2>"$d/cli.err" &
  local cli_pid=$!
  jack_midi_dump kvbdump >"$d/dump.out" 2>&1 &
  local dump_pid=$!
  pids+=("$feed_pid" "$cli_pid" "$dump_pid")
  wait_for "$d/cli.err" monitoring
  for _ in $(seq 100); do jack_lsp | grep -q '^kvbdump:input$' && break; sleep 0.05; done
  jack_connect kvbfeed:out kvbdump:input
  wait_for "$d/feed.out" started
  local c0 m0 c1 m1 x0 x1
  x0=$(xruns)
  c0=$(cpu_ns "$cli_pid"); m0=$(cpu_ns "$dump_pid")
  wait_for "$d/feed.out" done
  # What is on its way is taken and written before the counts are read.
  sleep 1
  c1=$(cpu_ns "$cli_pid"); m1=$(cpu_ns "$dump_pid")
  x1=$(xruns)
  kill -INT "$cli_pid"; kill -INT "$dump_pid"
  wait "$cli_pid" "$dump_pid" "$feed_pid" 2>/dev/null || true
  local sent cli_rx dump_rx
  sent=$(awk '/^done/ {print $2}' "$d/feed.out")
  cli_rx=$(grep -c 'Note O' "$d/cli.out" || true)
  dump_rx=$(grep -cE '^ *[0-9]+: [0-9a-f]{2}' "$d/dump.out" || true)
  awk -v s="$sent" -v cr="$cli_rx" -v dr="$dump_rx" -v c="$((c1 - c0))" -v m="$((m1 - m0))" \
    -v x="$((x1 - x0))" \
    'BEGIN { printf "%d %d %d %.3f %.3f %d\n", s, cr, dr, (cr ? c / 1e3 / cr : 0), (dr ? m / 1e3 / dr : 0), x }'
}

echo "| msg/s | sent | korvane-cli received (lost) | jack_midi_dump received (lost) | korvane-cli CPU µs/msg | jack_midi_dump CPU µs/msg | ratio | xruns |"
echo "|---:|---:|---:|---:|---:|---:|---:|---:|"
for rate in $rates; do
  : >"$work/results"
  for _ in $(seq "$runs"); do one_run "$rate" >>"$work/results"; done
  col() { awk -v c="$1" '{print $c}' "$work/results" | median; }
  sent=$(col 1); crx=$(col 2); drx=$(col 3); ccpu=$(col 4); dcpu=$(col 5); xr=$(col 6)
  awk -v r="$rate" -v s="$sent" -v cr="$crx" -v dr="$drx" -v cc="$ccpu" -v dc="$dcpu" -v x="$xr" 'BEGIN {
    printf "| %d | %d | %d (%d) | %d (%d) | %.2f | %.2f | %.2f | %g |\n", r, s, cr, s - cr, dr, s - dr, cc, dc,
      (dc > 0 ? cc / dc : 0), x
  }'
done
