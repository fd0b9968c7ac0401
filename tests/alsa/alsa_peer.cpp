// The other side of the sequencer tests: a small client over alsa-lib.
//
//   alsa_peer listen NAME [POOL MS]
//                                  client NAME with a port "NAME-in"; prints every
//                                  event's arrival (@ and microseconds) and its
//                                  MIDI bytes as hex, one line each; with POOL
//                                  cells in its input pool (2000 when not
//                                  given), taking MS milliseconds per event
//   alsa_peer hold NAME            client NAME with ports "NAME-out" and "NAME-in", until
//                                  it is ended
//   alsa_peer play NAME HEX...     client NAME with a port "NAME-out"; sends the
//                                  bytes and prints "sent" at each SIGUSR1
//   alsa_peer schedule NAME READERS MS...
//                                  client NAME with a port "NAME-out"; once
//                                  READERS read it, a note on its own queue at
//                                  each time (ms after the first)
//
// Each prints "ready C:P" (its client and first port) once it is there, and
// stays until SIGTERM or SIGINT.
#include <alsa/asoundlib.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

volatile sig_atomic_t gStop = 0;
volatile sig_atomic_t gSend = 0;
void OnSignal(int signal) {
  if (signal == SIGUSR1)
    gSend = 1;
  else
    gStop = 1;
}

snd_seq_t* Open(const char* name) {
  snd_seq_t* seq = nullptr;
  if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) {
    std::fprintf(stderr, "no sequencer\n");
    std::exit(1);
  }
  snd_seq_set_client_name(seq, name);
  return seq;
}

int Port(snd_seq_t* seq, const char* name, unsigned caps) {
  const int port = snd_seq_create_simple_port(
      seq, name, caps, SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  if (port < 0) {
    std::fprintf(stderr, "no port: %s\n", snd_strerror(port));
    std::exit(1);
  }
  return port;
}

void Ready(snd_seq_t* seq, int port) {
  std::printf("ready %d:%d\n", snd_seq_client_id(seq), port);
  std::fflush(stdout);
}

void WaitForSignal() {
  while (gStop == 0) pause();
}

// Waits until the port has `readers` subscribers.
void WaitForReaders(snd_seq_t* seq, int port, int readers) {
  snd_seq_query_subscribe_t* query = nullptr;
  snd_seq_query_subscribe_alloca(&query);
  snd_seq_addr_t self{static_cast<unsigned char>(snd_seq_client_id(seq)),
                      static_cast<unsigned char>(port)};
  snd_seq_query_subscribe_set_root(query, &self);
  snd_seq_query_subscribe_set_type(query, SND_SEQ_QUERY_SUBS_READ);
  snd_seq_query_subscribe_set_index(query, readers - 1);
  while (gStop == 0 && snd_seq_query_port_subscribers(seq, query) < 0) usleep(10000);
}

int Listen(const char* name, int pool, int ms) {
  snd_seq_t* seq = Open(name);
  snd_seq_set_client_pool_input(seq, static_cast<std::size_t>(pool));
  snd_seq_set_input_buffer_size(seq, 1u << 18);
  // Every event is stamped with its arrival on a queue of the listener's own.
  const int queue = snd_seq_alloc_queue(seq);
  snd_seq_port_info_t* info = nullptr;
  snd_seq_port_info_alloca(&info);
  snd_seq_port_info_set_name(info, (std::string(name) + "-in").c_str());
  snd_seq_port_info_set_capability(info, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
  snd_seq_port_info_set_type(info, SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  snd_seq_port_info_set_timestamping(info, 1);
  snd_seq_port_info_set_timestamp_real(info, 1);
  snd_seq_port_info_set_timestamp_queue(info, queue);
  if (snd_seq_create_port(seq, info) < 0) return 1;
  const int port = snd_seq_port_info_get_port(info);
  snd_seq_start_queue(seq, queue, nullptr);
  snd_seq_drain_output(seq);
  snd_midi_event_t* decoder = nullptr;
  snd_midi_event_new(16, &decoder);
  snd_midi_event_no_status(decoder, 1);
  // The lines go out from a thread of their own: a reader of ours that is
  // slow to take them must not keep this one from the sequencer, whose
  // pool would overflow and be emptied.
  std::mutex mutex;
  std::condition_variable more;
  std::string pending;
  bool done = false;
  sigset_t handled;
  sigset_t open;
  sigemptyset(&handled);
  sigaddset(&handled, SIGTERM);
  sigaddset(&handled, SIGINT);
  pthread_sigmask(SIG_BLOCK, &handled, &open);  // the signals come to this thread
  std::thread printer([&] {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      more.wait(lock, [&] { return done || !pending.empty(); });
      if (pending.empty()) return;
      std::string text;
      text.swap(pending);
      lock.unlock();
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
      lock.lock();
    }
  });
  pthread_sigmask(SIG_SETMASK, &open, nullptr);
  auto print = [&](const std::string& line) {
    const std::lock_guard<std::mutex> lock(mutex);
    pending += line;
    more.notify_one();
  };
  Ready(seq, port);
  while (gStop == 0) {
    snd_seq_event_t* ev = nullptr;
    const int r = snd_seq_event_input(seq, &ev);
    if (r == -ENOSPC) {
      print("overrun\n");
      continue;
    }
    if (r < 0 || ev == nullptr) continue;
    unsigned char decoded[16];
    const unsigned char* bytes = decoded;
    long count = 0;
    if (ev->type == SND_SEQ_EVENT_SYSEX) {
      bytes = static_cast<const unsigned char*>(ev->data.ext.ptr);
      count = static_cast<long>(ev->data.ext.len);
    } else {
      count = snd_midi_event_decode(decoder, decoded, sizeof decoded, ev);
    }
    if (count <= 0) continue;
    // "@" and the arrival in microseconds, then the bytes.
    std::string line = "@" +
                       std::to_string(std::uint64_t{ev->time.time.tv_sec} * 1000000u +
                                      ev->time.time.tv_nsec / 1000u) +
                       " ";
    char hex[4];
    for (long i = 0; i < count; ++i) {
      std::snprintf(hex, sizeof hex, "%02x ", bytes[i]);
      line += hex;
    }
    print(line + "\n");
    if (ms > 0) usleep(static_cast<useconds_t>(ms) * 1000);
  }
  {
    const std::lock_guard<std::mutex> lock(mutex);
    done = true;
    more.notify_one();
  }
  printer.join();
  return 0;
}

int Hold(const char* name) {
  snd_seq_t* seq = Open(name);
  const int out = Port(seq, (std::string(name) + "-out").c_str(),
                       SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
  Port(seq, (std::string(name) + "-in").c_str(),
       SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
  Ready(seq, out);
  WaitForSignal();
  return 0;
}

int Play(const char* name, int count, char** hex) {
  snd_seq_t* seq = Open(name);
  const int port = Port(seq, (std::string(name) + "-out").c_str(),
                        SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
  std::vector<unsigned char> bytes;
  for (int i = 0; i < count; ++i)
    bytes.push_back(static_cast<unsigned char>(std::strtoul(hex[i], nullptr, 16)));
  snd_midi_event_t* encoder = nullptr;
  snd_midi_event_new(bytes.size() + 1, &encoder);
  Ready(seq, port);
  // The test signals once its reader is started: what came earlier would
  // reach a reader that does not take it yet. Blocked outside the sleep,
  // no signal is lost between the test of the flags and the sleep.
  sigset_t handled;
  sigset_t open;
  sigemptyset(&handled);
  sigaddset(&handled, SIGUSR1);
  sigaddset(&handled, SIGTERM);
  sigaddset(&handled, SIGINT);
  sigprocmask(SIG_BLOCK, &handled, &open);
  while (gStop == 0) {
    if (gSend == 0) sigsuspend(&open);
    if (gSend == 0) continue;
    gSend = 0;
    snd_midi_event_reset_encode(encoder);
    for (unsigned char b : bytes) {
      snd_seq_event_t ev;
      snd_seq_ev_clear(&ev);
      if (snd_midi_event_encode_byte(encoder, b, &ev) != 1) continue;
      snd_seq_ev_set_source(&ev, port);
      snd_seq_ev_set_subs(&ev);
      snd_seq_ev_set_direct(&ev);
      snd_seq_event_output_direct(seq, &ev);
    }
    std::printf("sent\n");
    std::fflush(stdout);
  }
  // Everything given back, so a sanitizer build that checks leaks at exit
  // ends with 0 and at once.
  snd_midi_event_free(encoder);
  snd_seq_close(seq);
  snd_config_update_free_global();
  return 0;
}

int Schedule(const char* name, int readers, int count, char** times) {
  snd_seq_t* seq = Open(name);
  const int port = Port(seq, (std::string(name) + "-out").c_str(),
                        SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
  const int queue = snd_seq_alloc_queue(seq);
  snd_seq_set_client_pool_output(seq, 1000);
  Ready(seq, port);
  WaitForReaders(seq, port, readers);
  snd_seq_start_queue(seq, queue, nullptr);
  snd_seq_drain_output(seq);
  const long first = std::strtol(times[0], nullptr, 10);
  for (int i = 0; i < count; ++i) {
    const long ms =
        std::strtol(times[i], nullptr, 10) - first + 1000;  // room for every reader to connect
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    snd_seq_ev_set_noteon(&ev, 0, static_cast<unsigned char>(60 + i % 12), 100);
    snd_seq_ev_set_source(&ev, port);
    snd_seq_ev_set_subs(&ev);
    snd_seq_real_time_t at{static_cast<unsigned>(ms / 1000),
                           static_cast<unsigned>(ms % 1000) * 1000000u};
    snd_seq_ev_schedule_real(&ev, queue, 0, &at);
    snd_seq_event_output(seq, &ev);
  }
  snd_seq_drain_output(seq);
  std::printf("sent\n");
  std::fflush(stdout);
  WaitForSignal();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Without SA_RESTART: a listener blocked in its read wakes up to end.
  struct sigaction action {};
  action.sa_handler = OnSignal;
  for (int s : {SIGTERM, SIGINT, SIGUSR1}) sigaction(s, &action, nullptr);
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  if (mode == "listen")
    return Listen(argv[2], argc > 3 ? std::atoi(argv[3]) : 2000, argc > 4 ? std::atoi(argv[4]) : 0);
  if (mode == "hold") return Hold(argv[2]);
  if (mode == "play") return Play(argv[2], argc - 3, argv + 3);
  if (mode == "schedule" && argc > 4)
    return Schedule(argv[2], std::atoi(argv[3]), argc - 4, argv + 4);
  return 2;
}
