// What every test over a real JACK server shares: a server of the test's
// own under a private name, child processes with pipes, port look-ups with
// JACK's command-line tools, and a small libjack client of the test's own
// that sends messages (all of a call in one period) and keeps what reaches
// it. Every wait is for a condition, with a deadline generous enough for a
// loaded machine.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace korvane::testing {

using namespace std::chrono_literals;

// Deadlines: long, since a loaded machine is slow to start servers and
// clients, and a condition met early ends the wait at once.
inline constexpr std::chrono::seconds kJackStartLimit{60};
inline constexpr std::chrono::seconds kJackWaitLimit{30};

inline bool InPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path == nullptr ? "/usr/bin" : path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// A child program with its standard input and output on pipes.
class Child {
 public:
  // With `log`, the output goes to that file instead of a pipe that nobody
  // may be reading (a program blocked on a full pipe stops working).
  explicit Child(std::vector<std::string> argv, const std::string& log = "") {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // Ends with the test, even one that crashed or ran out of time: a JACK
      // server left running holds its entry in /dev/shm for good.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::dup2(in[0], 0);
      const int sink =
          log.empty() ? out[1] : ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(sink, 1);
      ::dup2(sink, 2);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~Child() { Stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // SIGTERM (never SIGKILL: a JACK server cleans up after itself only then),
  // and waited for.
  void Stop() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    if (stdout_ >= 0) ::close(stdout_);
    stdout_ = -1;
  }
  // As a crash would end it: SIGKILL, and waited for.
  void Kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  bool Exited() {
    if (pid_ <= 0) return true;
    return ::waitpid(pid_, nullptr, WNOHANG) == pid_ ? (pid_ = -1, true) : false;
  }

  void Write(const std::string& text) {
    if (stdin_ >= 0 && ::write(stdin_, text.data(), text.size()) < 0)
      ADD_FAILURE() << "write to child";
  }

  // The next line of output, or nullopt when none came in time.
  std::optional<std::string> ReadLine(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            until - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0 || stdout_ < 0) return std::nullopt;
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(stdout_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Output lines until one contains `text`; false when none did in time.
  bool WaitForLine(const std::string& text, std::chrono::milliseconds limit = kJackWaitLimit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      auto line = ReadLine(std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now()));
      if (line && line->find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string buffer_;
};

// Runs a program to its end and returns what it printed.
inline std::string RunToEnd(std::vector<std::string> argv) {
  Child child(std::move(argv));
  std::string all;
  while (auto line = child.ReadLine(kJackWaitLimit)) all += *line + "\n";
  return all;
}

// True when the server named by JACK_DEFAULT_SERVER takes a client.
inline bool JackAnswers() {
  jack_status_t status{};
  jack_client_t* client = jack_client_open("korvane-probe", JackNoStartServer, &status);
  if (client == nullptr) return false;
  jack_client_close(client);
  return true;
}

// The JACK port whose name ends in `suffix`, "" when there is none in time.
inline std::string JackPortEndingIn(const std::string& suffix,
                                    std::chrono::milliseconds limit = kJackWaitLimit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  do {
    std::istringstream ports(RunToEnd({"jack_lsp"}));
    for (std::string line; std::getline(ports, line);) {
      if (line.size() >= suffix.size() &&
          line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0)
        return line;
    }
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < until);
  return "";
}

// Waits until `port` shows a connection, then lets a few periods pass so the
// server's graph carries it.
inline bool WaitConnected(const std::string& port,
                          std::chrono::milliseconds limit = kJackWaitLimit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  do {
    std::istringstream lines(RunToEnd({"jack_lsp", "-c", port}));
    std::string line;
    std::getline(lines, line);
    if (std::getline(lines, line) && !line.empty() && line[0] == ' ') {
      std::this_thread::sleep_for(300ms);
      return true;
    }
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

struct JackServerOptions {
  // Frames per period. Large periods make the server easy on a loaded
  // machine; MIDI buffers hold 32 KB at the least whatever the period.
  int period = 4096;
  // Synchronous mode waits for every client in each period, so a late
  // client costs time, never a period repeated or an event seen twice.
  // Tests about timing may want the asynchronous default.
  bool synchronous = true;
};

// A JACK server of the test's own (the dummy back-end, no real time) under
// a name of its own, made the default for this process while the object
// lives. It may be stopped and started again.
class JackServer {
 public:
  explicit JackServer(const std::string& name, JackServerOptions options = {})
      : name_(name + "-" + std::to_string(::getpid())), options_(options) {
    if (const char* old = std::getenv("JACK_DEFAULT_SERVER")) old_ = old;
    ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    log_ = (std::filesystem::temp_directory_path() / (name_ + ".log")).string();
  }
  ~JackServer() {
    // A killed server leaves its entry in /dev/shm, and JACK runs only a
    // few servers per machine: one of the same name that stops cleanly
    // takes the entry over and removes it.
    if (killed_ && child_ == nullptr) Start();
    Stop();
    if (old_) {
      ::setenv("JACK_DEFAULT_SERVER", old_->c_str(), 1);
    } else {
      ::unsetenv("JACK_DEFAULT_SERVER");
    }
    // The server's log stays behind only when something failed.
    if (!::testing::Test::HasFailure()) ::unlink(log_.c_str());
  }
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  static bool Installed() { return InPath("jackd"); }

  // True once the server takes clients; false when it did not in time,
  // with the reason in Failure(). JACK runs only a few servers per machine,
  // and other programs' count: a server refused for that is tried again
  // until the deadline.
  bool Start() {
    std::vector<std::string> argv = {"jackd", "--no-realtime"};
    if (options_.synchronous) argv.push_back("-S");
    argv.insert(argv.end(),
                {"-n", name_, "-d", "dummy", "-r", "48000", "-p", std::to_string(options_.period)});
    const auto until = std::chrono::steady_clock::now() + kJackStartLimit;
    while (std::chrono::steady_clock::now() < until) {
      child_ = std::make_unique<Child>(argv, log_);
      while (std::chrono::steady_clock::now() < until && !child_->Exited()) {
        if (JackAnswers()) return true;
        std::this_thread::sleep_for(100ms);
      }
      std::this_thread::sleep_for(500ms);
    }
    return JackAnswers();
  }
  void Stop() { child_.reset(); }  // SIGTERM, and waited for
  // As a crash would end it (SIGKILL): it tells its clients nothing.
  void Kill() {
    if (child_ == nullptr) return;
    child_->Kill();
    child_.reset();
    killed_ = true;
  }

  const std::string& Name() const { return name_; }

  // Why the server is not there, for the failure message: JACK holds at
  // most a few servers per machine, and other programs' servers count.
  std::string Failure() const {
    std::ifstream in(log_);
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (log.size() > 2000) log.erase(0, log.size() - 2000);
    return "jackd -n " + name_ + " did not take clients within " +
           std::to_string(kJackStartLimit.count()) + " s; its last output:\n" + log;
  }

 private:
  std::string name_;
  JackServerOptions options_;
  std::optional<std::string> old_;
  std::string log_;
  std::unique_ptr<Child> child_;
  bool killed_ = false;
};

// A JACK client of the test's own: "<name>:out" sends what it is given, all
// of one Send in one period, one event each; "<name>:in" keeps every event
// that arrives. Being a test's helper, its process callback locks and
// allocates; that can cost it a period, never an event.
class Peer {
 public:
  using Bytes = std::vector<std::uint8_t>;

  explicit Peer(const std::string& name) {
    client_ = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
    if (client_ == nullptr) return;
    out_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    in_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client_, Process, this);
    jack_set_xrun_callback(client_, OnXrun, this);
    jack_activate(client_);
  }
  ~Peer() {
    if (client_ != nullptr) jack_client_close(client_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool Ok() const { return client_ != nullptr && out_ != nullptr && in_ != nullptr; }
  std::string Out() const { return jack_port_name(out_); }
  std::string In() const { return jack_port_name(in_); }
  // Bytes of a MIDI port's buffer in each period.
  std::size_t MidiBufferSize() const {
    return jack_port_type_get_buffer_size(client_, JACK_DEFAULT_MIDI_TYPE);
  }

  // The messages go out together, in the next period.
  void Send(std::vector<Bytes> messages) {
    std::lock_guard lock(mutex_);
    outgoing_.push_back(std::move(messages));
  }
  void Send(Bytes message) { Send(std::vector<Bytes>{std::move(message)}); }
  // True once everything given to Send went out.
  bool Sent() {
    std::lock_guard lock(mutex_);
    return outgoing_.empty();
  }
  // Events that did not fit a period's buffer (the test asked too much).
  std::size_t Refused() {
    std::lock_guard lock(mutex_);
    return refused_;
  }
  std::vector<Bytes> Received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  // The frame each received event came at, position for position.
  std::vector<jack_nframes_t> ReceivedFrames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    received_.clear();
    frames_.clear();
  }
  // Overruns the server told of since the client opened: periods some
  // client did not finish in time. In the asynchronous mode such a period
  // may be missed, repeated or taken a period late by one client and not
  // by another, so what two clients saw of it need not agree.
  std::uint64_t Xruns() const { return xruns_.load(std::memory_order_relaxed); }

 private:
  static int OnXrun(void* arg) {
    static_cast<Peer*>(arg)->xruns_.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }

  static int Process(jack_nframes_t frames, void* arg) {
    auto& self = *static_cast<Peer*>(arg);
    void* out = jack_port_get_buffer(self.out_, frames);
    void* in = jack_port_get_buffer(self.in_, frames);
    jack_midi_clear_buffer(out);
    std::lock_guard lock(self.mutex_);
    if (!self.outgoing_.empty()) {
      for (const Bytes& message : self.outgoing_.front())
        if (jack_midi_event_write(out, 0, message.data(), message.size()) != 0) ++self.refused_;
      self.outgoing_.erase(self.outgoing_.begin());
    }
    const std::uint32_t count = jack_midi_get_event_count(in);
    for (std::uint32_t i = 0; i < count; ++i) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, in, i) == 0) {
        self.received_.emplace_back(event.buffer, event.buffer + event.size);
        self.frames_.push_back(jack_last_frame_time(self.client_) + event.time);
      }
    }
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* out_ = nullptr;
  jack_port_t* in_ = nullptr;
  std::mutex mutex_;
  std::vector<std::vector<Bytes>> outgoing_;
  std::size_t refused_ = 0;
  std::vector<Bytes> received_;
  std::vector<jack_nframes_t> frames_;
  std::atomic<std::uint64_t> xruns_{0};
};

// A system-exclusive message of `size` bytes whose body tells every position
// apart, and, with a seed, one message from another.
inline std::vector<std::uint8_t> SysexSeeded(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 128 + seed * 13) & 0x7F);
  bytes.front() = 0xF0;
  bytes.back() = 0xF7;
  return bytes;
}

}  // namespace korvane::testing
