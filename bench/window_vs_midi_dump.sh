#!/usr/bin/env bash
# The window against jack_midi_dump, JACK's own console monitor: a JACK
# dummy server, one stream of short messages at a fixed rate fed to both at
# once. The window runs under xvfb-run in a folder of its own whose
# Korvane.ini chooses its input by name (the feed's port) and its thru output
# (our own "Korvane Thru", which nobody listens to, so jack_midi_dump hears
# the feed alone). For every rate: the CPU time of each process (every
# thread, JACK's process thread included) while the stream plays, per message
# sent for the window (it shows what it takes, it writes no file to count)
# and per message received for jack_midi_dump; then the same two with the
# server running, both listening to the feed's port and nothing playing
# (idle), as a share of one core. Both are measured only after the window
# has settled: SETTLE seconds after its input is connected (its start-up,
# the first paints of the whole window above all, would otherwise land in
# the first seconds measured).
# RUNS runs per rate; the table shows medians, the ratio the median of the
# runs' own ratios (both processes share each run's load).
#
# Usage: bench/window_vs_midi_dump.sh [BUILD_DIR] (default build/default)
# Environment: RATES (default "1000 3125 10000"), DURATION (seconds of stream
# per run, default 10), IDLE (seconds, default 20), SETTLE (seconds, default
# 3), RUNS (default 3), PERIOD (frames, default 256), PEER (default
# jack_midi_dump; "none" measures the window alone; the columns of the peer
# then show 0), WINDOW (the window's program, default BUILD_DIR/src/app/korvane;
# another build of it, to compare two builds with the same script).
set -euo pipefail

build=${1:-build/default}
window=$(realpath "${WINDOW:-$build/src/app/korvane}")
feed=$(realpath "$build/bench/jack_midi_feed")
rates=${RATES:-1000 3125 10000}
seconds=${DURATION:-10}
idle=${IDLE:-20}
settle=${SETTLE:-3}
runs=${RUNS:-3}
period=${PERIOD:-256}
peer=${PEER:-jack_midi_dump}
listeners=2
[ "$peer" = none ] && listeners=1
for tool in "$window" "$feed"; do
  [ -x "$tool" ] || { echo "missing $tool: build korvane and jack_midi_feed first" >&2; exit 1; }
done
for tool in $([ "$peer" = none ] || echo jack_midi_dump) xvfb-run jackd; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done

work=$(mktemp -d /tmp/korvane-bench-XXXXXX)
server=korvane-wbench-$$
export JACK_DEFAULT_SERVER=$server JACK_NO_AUDIO_RESERVATION=1 KORVANE_MIDI_API=jack
jackd_pid= window_pid= xvfb_pid= dump_pid= feed_pid=
cleanup() {
  stop_all
  # A server of the same name takes over the entry a server stopped under
  # its clients may have left; alone, it leaves none when it stops.
  start_server && stop_all
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

# A server of its own for every run, stopped before its clients (killed,
# the window closes nothing). One so stopped may leave its entry in JACK's
# table of servers, which a later server of the same name clears.
start_server() {
  jackd --no-realtime -n "$server" -d dummy -r 48000 -p "$period" >>"$work/jackd.log" 2>&1 &
  jackd_pid=$!
  for _ in $(seq 300); do jack_lsp >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "the JACK server did not start (see $work/jackd.log)" >&2
  KEEP=1
  return 1
}

# CPU time of a process so far, in nanoseconds: the sum over its threads,
# finer than the clock ticks of /proc/PID/stat.
cpu_ns() {  # PID, or nothing for a peer not run: 0
  [ -n "$1" ] || { echo 0; return; }
  cat /proc/"$1"/task/*/schedstat | awk '{s += $1} END {printf "%d\n", s}'
}
now_ns() { date +%s%N; }

wait_for() {  # FILE TEXT: until the file holds the text (60 s at most)
  for _ in $(seq 6000); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.01; done
  echo "timed out waiting for '$2' in $1" >&2
  return 1
}

wait_port() {  # PORT: until the server lists it (60 s at most)
  for _ in $(seq 600); do jack_lsp | grep -qx "$1" && return 0; sleep 0.1; done
  echo "timed out waiting for port $1" >&2
  return 1
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

# Starts a server, the feed (RATE SECONDS), the window listening to it and
# jack_midi_dump connected to it, in a fresh folder $d; sets feed_pid,
# window_pid and dump_pid. Returns once both listen and the window has had
# SETTLE seconds to settle; the feed plays once both listen and $d/go exists.
start_all() {
  d=$work/run
  rm -rf "$d" && mkdir -p "$d"
  start_server
  printf '[Korvane]\nInName=kvbfeed:out\nOutName=Korvane Thru\n' >"$d/Korvane.ini"
  "$feed" kvbfeed "$1" "$2" "$listeners" "$d/go" >"$d/feed.out" 2>&1 &
  feed_pid=$!
  wait_for "$d/feed.out" ready
  # The window's own PID, not xvfb-run's: the shell in between becomes it.
  (cd "$d" && exec xvfb-run -a -s "-screen 0 1280x1024x24" \
    sh -c 'echo $$ >window.pid; exec "$0"' "$window" >"$d/window.out" 2>&1) &
  xvfb_pid=$!
  wait_for "$d/window.pid" '[0-9]'
  window_pid=$(cat "$d/window.pid")
  if [ "$peer" != none ]; then
    jack_midi_dump kvbdump >"$d/dump.out" 2>&1 &
    dump_pid=$!
    wait_port kvbdump:input
    jack_connect kvbfeed:out kvbdump:input
  fi
  # The window is listening once the feed's port has all its connections.
  local listening=
  for _ in $(seq 600); do
    if [ "$(jack_lsp -c kvbfeed:out | grep -c '^ ')" -ge "$listeners" ]; then
      listening=yes
      break
    fi
    sleep 0.1
  done
  if [ -z "$listening" ]; then
    # A run without all its listeners measures nothing: say why and stop.
    echo "window_vs_midi_dump: not every listener connected to kvbfeed:out within 60 s; the window said:" >&2
    cat "$d/window.out" >&2
    stop_all
    exit 1
  fi
  sleep "$settle"
}

stop_all() {  # ends what start_all started, the server first
  local p
  if [ -n "$jackd_pid" ]; then
    kill -TERM "$jackd_pid" 2>/dev/null || true
    wait "$jackd_pid" 2>/dev/null || true
  fi
  # Before its PID is known the window goes with its X server.
  for p in ${window_pid:-$xvfb_pid} $dump_pid $feed_pid; do kill -TERM "$p" 2>/dev/null || true; done
  # xvfb-run ends with the window and takes its X server down.
  for p in $xvfb_pid $dump_pid $feed_pid; do wait "$p" 2>/dev/null || true; done
  jackd_pid= window_pid= xvfb_pid= dump_pid= feed_pid=
}

one_run() {  # RATE -> "sent dump_received window_us_per_msg dump_us_per_msg ratio"
  local rate=$1 w0 m0 w1 m1
  start_all "$rate" "$seconds"
  touch "$d/go"
  wait_for "$d/feed.out" started
  w0=$(cpu_ns "$window_pid"); m0=$(cpu_ns "$dump_pid")
  wait_for "$d/feed.out" done
  # What is on its way is taken and shown before the times are read.
  sleep 1
  w1=$(cpu_ns "$window_pid"); m1=$(cpu_ns "$dump_pid")
  stop_all
  local sent dump_rx
  sent=$(awk '/^done/ {print $2}' "$d/feed.out")
  dump_rx=0
  [ "$peer" = none ] || dump_rx=$(grep -cE '^ *[0-9]+: [0-9a-f]{2}' "$d/dump.out" || true)
  awk -v s="$sent" -v dr="$dump_rx" -v w="$((w1 - w0))" -v m="$((m1 - m0))" \
    'BEGIN { wu = s ? w / 1e3 / s : 0; mu = dr ? m / 1e3 / dr : 0
             printf "%d %d %.3f %.3f %.3f\n", s, dr, wu, mu, (mu > 0 ? wu / mu : 0) }'
}

idle_run() {  # -> "window_percent dump_percent ratio": CPU as a share of one core
  local w0 m0 t0 w1 m1 t1
  # The feed never plays: nobody tells it to go.
  start_all 1000 1
  w0=$(cpu_ns "$window_pid"); m0=$(cpu_ns "$dump_pid"); t0=$(now_ns)
  sleep "$idle"
  w1=$(cpu_ns "$window_pid"); m1=$(cpu_ns "$dump_pid"); t1=$(now_ns)
  stop_all
  awk -v w="$((w1 - w0))" -v m="$((m1 - m0))" -v t="$((t1 - t0))" \
    'BEGIN { printf "%.3f %.3f %.3f\n", 100 * w / t, 100 * m / t, (m > 0 ? w / m : 0) }'
}

echo "| msg/s | sent | jack_midi_dump received | window CPU µs/msg | jack_midi_dump CPU µs/msg | ratio |"
echo "|---:|---:|---:|---:|---:|---:|"
for rate in $rates; do
  : >"$work/results"
  for _ in $(seq "$runs"); do one_run "$rate" >>"$work/results"; done
  col() { awk -v c="$1" '{print $c}' "$work/results" | median; }
  sent=$(col 1); drx=$(col 2); wcpu=$(col 3); dcpu=$(col 4); ratio=$(col 5)
  awk -v r="$rate" -v s="$sent" -v dr="$drx" -v wc="$wcpu" -v dc="$dcpu" -v q="$ratio" 'BEGIN {
    printf "| %d | %d | %d | %.2f | %.2f | %.2f |\n", r, s, dr, wc, dc, q
  }'
done
: >"$work/results"
for _ in $(seq "$runs"); do idle_run >>"$work/results"; done
col() { awk -v c="$1" '{print $c}' "$work/results" | median; }
wi=$(col 1); di=$(col 2); ratio=$(col 3)
awk -v w="$wi" -v m="$di" -v q="$ratio" 'BEGIN {
  printf "\nIdle (server running, both listening, nothing playing), CPU share of one core:\n"
  printf "window %.2f %%, jack_midi_dump %.2f %%, ratio %.2f\n", w, m, q
}'
