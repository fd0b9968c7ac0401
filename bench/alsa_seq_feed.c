/* alsa_seq_feed NAME RATE SECONDS CONNECTIONS
 *
 * An ALSA sequencer client NAME with one output port, "NAME-out", that plays
 * RATE short messages a second (Note On and Note Off in turn, the note and
 * velocity changing) for SECONDS, each at its due time to within a
 * millisecond. It starts once its port has CONNECTIONS subscribers, so every
 * listener hears the stream from its first message. It prints "ready" once
 * the port is there, "started" when the first message goes out and
 * "done SENT REFUSED" at the end (REFUSED: messages some listener's pool had
 * no room for; the sequencer still delivers them to the others, so they
 * count as sent).
 * Benchmark tool; see bench/cli_vs_aseqdump.sh. */
#include <alsa/asoundlib.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int Subscribers(snd_seq_t* seq, int port) {
  snd_seq_query_subscribe_t* query;
  snd_seq_query_subscribe_alloca(&query);
  snd_seq_addr_t self = {(unsigned char)snd_seq_client_id(seq), (unsigned char)port};
  snd_seq_query_subscribe_set_root(query, &self);
  snd_seq_query_subscribe_set_type(query, SND_SEQ_QUERY_SUBS_READ);
  int count = 0;
  for (int i = 0;; ++i) {
    snd_seq_query_subscribe_set_index(query, i);
    if (snd_seq_query_port_subscribers(seq, query) < 0) break;
    ++count;
  }
  return count;
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: alsa_seq_feed NAME RATE SECONDS CONNECTIONS\n");
    return 2;
  }
  const double rate = atof(argv[2]);
  const uint64_t total = (uint64_t)(rate * atof(argv[3]));
  const int connections = atoi(argv[4]);
  snd_seq_t* seq = NULL;
  if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0) {
    fprintf(stderr, "alsa_seq_feed: no sequencer\n");
    return 1;
  }
  snd_seq_set_client_name(seq, argv[1]);
  char name[128];
  snprintf(name, sizeof name, "%s-out", argv[1]);
  const int port =
      snd_seq_create_simple_port(seq, name, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                 SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  if (port < 0) {
    fprintf(stderr, "alsa_seq_feed: %s\n", snd_strerror(port));
    return 1;
  }
  printf("ready\n");
  fflush(stdout);
  while (Subscribers(seq, port) < connections) usleep(10000);
  usleep(200000); /* the listeners' own start-up after they subscribed */
  printf("started\n");
  fflush(stdout);
  const double start = Now();
  uint64_t sent = 0, refused = 0;
  while (sent < total) {
    uint64_t due = (uint64_t)((Now() - start) * rate) + 1;
    if (due > total) due = total;
    for (uint64_t n = sent; n < due; ++n, ++sent) {
      snd_seq_event_t ev;
      snd_seq_ev_clear(&ev);
      const unsigned char note = (unsigned char)(n / 2 % 128);
      if (n % 2 == 0)
        snd_seq_ev_set_noteon(&ev, 0, note, (unsigned char)(1 + n % 127));
      else
        snd_seq_ev_set_noteoff(&ev, 0, note, 0);
      snd_seq_ev_set_source(&ev, (unsigned char)port);
      snd_seq_ev_set_subs(&ev);
      snd_seq_ev_set_direct(&ev);
      if (snd_seq_event_output_direct(seq, &ev) < 0) ++refused;
    }
    const struct timespec pause = {0, 1000000};
    nanosleep(&pause, NULL);
  }
  printf("done %llu %llu\n", (unsigned long long)sent, (unsigned long long)refused);
  fflush(stdout);
  snd_seq_close(seq);
  return 0;
}
