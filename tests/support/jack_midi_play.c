/* jack_midi_play NAME SCRIPT
 *
 * A JACK client with one MIDI output port, NAME:out, that plays the events
 * of SCRIPT at exact frames: each line is "MS HEX HEX ..." (the time in
 * milliseconds from the start, then the bytes of one JACK MIDI event, sent
 * as they are, so an event without a status byte plays running status). It
 * starts once the port has a connection and a few periods have passed,
 * prints "started" then, and "done LATE" at the end (LATE: events that found
 * no room in their period's buffer and went out in a later one, so their
 * times are not what the script says). Test tool. */
#include <jack/jack.h>
#include <jack/midiport.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kWaiting, kRunning, kDone };

typedef struct {
  double ms;
  size_t size;
  unsigned char* bytes;
} Event;

static jack_port_t* port;
static jack_nframes_t rate;
static Event* events;
static size_t count;
static size_t next;
static uint64_t late;
static int settle = 10;
static uint64_t framesRun; /* since the start */
static atomic_int state = kWaiting;

static int Process(jack_nframes_t frames, void* arg) {
  (void)arg;
  void* buffer = jack_port_get_buffer(port, frames);
  jack_midi_clear_buffer(buffer);
  if (atomic_load(&state) == kWaiting) {
    if (jack_port_connected(port) < 1 || --settle > 0) return 0;
    atomic_store(&state, kRunning);
  }
  if (atomic_load(&state) != kRunning) return 0;
  while (next < count) {
    uint64_t due = (uint64_t)(events[next].ms * rate / 1000.0 + 0.5);
    if (due >= framesRun + frames) break;
    jack_nframes_t offset = due > framesRun ? (jack_nframes_t)(due - framesRun) : 0;
    if (due < framesRun) ++late;
    if (jack_midi_event_write(buffer, offset, events[next].bytes, events[next].size) != 0) {
      ++late;
      break; /* the next period takes it */
    }
    ++next;
  }
  framesRun += frames;
  if (next == count) atomic_store(&state, kDone);
  return 0;
}

static int ReadScript(const char* path) {
  FILE* file = fopen(path, "r");
  if (file == NULL) return 0;
  char line[65536];
  size_t capacity = 0;
  while (fgets(line, sizeof line, file) != NULL) {
    char* at = line;
    char* end = NULL;
    double ms = strtod(at, &end);
    if (end == at) continue;
    at = end;
    unsigned char* bytes = malloc(strlen(line));
    size_t size = 0;
    for (;;) {
      long value = strtol(at, &end, 16);
      if (end == at) break;
      bytes[size++] = (unsigned char)value;
      at = end;
    }
    if (count == capacity) {
      capacity = capacity ? 2 * capacity : 64;
      events = realloc(events, capacity * sizeof *events);
    }
    events[count].ms = ms;
    events[count].size = size;
    events[count].bytes = bytes;
    ++count;
  }
  fclose(file);
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: jack_midi_play NAME SCRIPT\n");
    return 2;
  }
  if (!ReadScript(argv[2])) {
    perror(argv[2]);
    return 1;
  }
  jack_client_t* client = jack_client_open(argv[1], JackNoStartServer, NULL);
  if (client == NULL) {
    fprintf(stderr, "no JACK server\n");
    return 1;
  }
  rate = jack_get_sample_rate(client);
  port = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  jack_set_process_callback(client, Process, NULL);
  if (port == NULL || jack_activate(client) != 0) return 1;
  printf("ready\n");
  fflush(stdout);
  while (atomic_load(&state) == kWaiting) usleep(1000);
  printf("started\n");
  fflush(stdout);
  while (atomic_load(&state) != kDone) usleep(1000);
  usleep(200000); /* the last period reaches the listener */
  printf("done %llu\n", (unsigned long long)late);
  fflush(stdout);
  pause(); /* the test ends it */
  jack_client_close(client);
  return 0;
}
