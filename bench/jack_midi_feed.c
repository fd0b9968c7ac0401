/* jack_midi_feed NAME RATE SECONDS CONNECTIONS [GO_FILE]
 *
 * A JACK client with one MIDI output port, NAME:out, that plays RATE short
 * messages a second (Note On and Note Off in turn, the note and velocity
 * changing) for SECONDS, spread evenly over each period. It starts once its
 * port has CONNECTIONS connections and a few periods have passed, so every
 * listener hears the stream from its first message; given GO_FILE, also
 * not before that file exists (the caller lets its listeners settle first,
 * so their start-up is not measured with the stream). It prints "started"
 * when the first message goes out and "done SENT FAILED" at the end (FAILED:
 * messages the port buffer had no room for, not counted as sent).
 * Benchmark tool; see bench/cli_vs_midi_dump.sh. */
#include <jack/jack.h>
#include <jack/midiport.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

enum { kWaiting, kRunning, kDone };

static jack_port_t* port;
static int connections;
static double rate;
static uint64_t total;
static jack_nframes_t sampleRate;
static int settle = 20; /* periods between the last connection and the start */
static atomic_int state = kWaiting;
static atomic_int go = 1; /* 0 while waiting for GO_FILE */
static uint64_t framesRun;
static atomic_ullong sent;
static atomic_ullong failed;

static int Process(jack_nframes_t frames, void* arg) {
  (void)arg;
  void* buffer = jack_port_get_buffer(port, frames);
  jack_midi_clear_buffer(buffer);
  if (atomic_load(&state) == kWaiting) {
    if (!atomic_load(&go) || jack_port_connected(port) < connections) return 0;
    if (--settle > 0) return 0;
    atomic_store(&state, kRunning);
  }
  if (atomic_load(&state) != kRunning) return 0;
  uint64_t done = atomic_load(&sent) + atomic_load(&failed);
  uint64_t due = (uint64_t)(rate * (double)(framesRun + frames) / sampleRate);
  if (due > total) due = total;
  uint64_t count = due > done ? due - done : 0;
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t n = done + i;
    jack_nframes_t offset = (jack_nframes_t)(i * frames / count);
    jack_midi_data_t message[3] = {(jack_midi_data_t)((n & 1) ? 0x80 : 0x90),
                                   (jack_midi_data_t)(36 + (n >> 1) % 48),
                                   (jack_midi_data_t)(1 + n % 126)};
    if (jack_midi_event_write(buffer, offset, message, 3) == 0)
      atomic_fetch_add(&sent, 1);
    else
      atomic_fetch_add(&failed, 1);
  }
  framesRun += frames;
  if (done + count >= total) atomic_store(&state, kDone);
  return 0;
}

/* libjack tells every message that finds the port buffer full; they are
 * counted in FAILED instead. */
static void Quiet(const char* text) {
  (void)text;
}

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    fprintf(stderr, "usage: jack_midi_feed NAME RATE SECONDS CONNECTIONS [GO_FILE]\n");
    return 2;
  }
  rate = atof(argv[2]);
  total = (uint64_t)(rate * atof(argv[3]));
  connections = atoi(argv[4]);
  const char* goFile = argc == 6 ? argv[5] : NULL;
  if (goFile != NULL) atomic_store(&go, 0);
  jack_set_error_function(Quiet);
  jack_client_t* client = jack_client_open(argv[1], JackNoStartServer, NULL);
  if (client == NULL) {
    fprintf(stderr, "jack_midi_feed: no JACK server\n");
    return 1;
  }
  sampleRate = jack_get_sample_rate(client);
  port = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  jack_set_process_callback(client, Process, NULL);
  if (port == NULL || jack_activate(client) != 0) {
    fprintf(stderr, "jack_midi_feed: cannot start\n");
    return 1;
  }
  printf("ready\n");
  fflush(stdout);
  while (atomic_load(&state) == kWaiting) {
    if (goFile != NULL && !atomic_load(&go) && access(goFile, F_OK) == 0) atomic_store(&go, 1);
    usleep(1000);
  }
  printf("started\n");
  fflush(stdout);
  while (atomic_load(&state) != kDone) usleep(1000);
  /* One more period, so the last messages leave the port. */
  usleep((useconds_t)(2e6 * jack_get_buffer_size(client) / sampleRate) + 10000);
  printf("done %llu %llu\n", (unsigned long long)atomic_load(&sent),
         (unsigned long long)atomic_load(&failed));
  fflush(stdout);
  jack_client_close(client);
  return 0;
}
