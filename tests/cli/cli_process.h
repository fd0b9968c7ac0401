// Runs the built korvane-cli (or another program) as a child with its
// standard output and error on pipes, reads them while it runs, and waits
// for conditions with deadlines, never for fixed times.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvane::testing {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline std::string CliPath() {
  return KORVANE_CLI_PATH;
}

class Process {
 public:
  // `env` entries ("NAME=value") are added to the test's own environment.
  explicit Process(std::vector<std::string> argv, std::vector<std::string> env = {}) {
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(outPipe[1], 1);
      ::dup2(errPipe[1], 2);
      const int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, 0);
      for (auto& e : env) ::putenv(e.data());
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    out_ = outPipe[0];
    err_ = errPipe[0];
  }
  ~Process() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGTERM);
      Wait(10s);
      if (!exited_) {
        ::kill(pid_, SIGKILL);
        Wait(10s);
      }
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  void Signal(int signal) { ::kill(pid_, signal); }
  // As a reader at the end of a pipe that has seen enough (`| head`).
  void CloseOut() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }

  // Reads until `done()` holds or the time is up; false when it never held.
  template <class Done>
  bool ReadUntil(Done done, std::chrono::milliseconds limit = 15s) {
    const auto until = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() >= until) return false;
      if (!ReadSome(until)) return done();
    }
    return true;
  }
  bool OutContains(const std::string& text, std::chrono::milliseconds limit = 15s) {
    return ReadUntil([&] { return out.find(text) != std::string::npos; }, limit);
  }
  bool ErrContains(const std::string& text, std::chrono::milliseconds limit = 15s) {
    return ReadUntil([&] { return err.find(text) != std::string::npos; }, limit);
  }

  // Reads both streams to their end and waits for the exit; the exit
  // status, or -signal when a signal ended it, or -1000 when it did not end.
  int Finish(std::chrono::milliseconds limit = 20s) {
    const auto until = Clock::now() + limit;
    while (ReadSome(until)) {
    }
    Wait(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
    return status_;
  }

  std::string out;
  std::string err;

 private:
  // One poll and read; false once both streams are at their end or the time is up.
  bool ReadSome(Clock::time_point until) {
    if (out_ < 0 && err_ < 0) return false;
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return false;
    if (::poll(fds, 2, static_cast<int>(left.count())) <= 0) return Clock::now() < until;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      char chunk[65536];
      const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      int& fd = i == 0 ? out_ : err_;
      if (n <= 0) {
        ::close(fd);
        fd = -1;
      } else {
        (i == 0 ? out : err).append(chunk, static_cast<std::size_t>(n));
      }
    }
    return true;
  }

  void Wait(std::chrono::milliseconds limit) {
    if (exited_ || pid_ <= 0) return;
    const auto until = Clock::now() + limit;
    for (;;) {
      int raw = 0;
      const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
      if (done == pid_) {
        exited_ = true;
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
        return;
      }
      if (Clock::now() >= until) return;
      std::this_thread::sleep_for(5ms);  // polling a child's exit; no event to wait on
    }
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool exited_ = false;
  int status_ = -1000;
};

struct Result {
  int status;
  std::string out;
  std::string err;
};

// Runs korvane-cli with `args` to its end.
inline Result RunCli(std::vector<std::string> args, std::vector<std::string> env = {},
                     std::chrono::milliseconds limit = 20s) {
  args.insert(args.begin(), CliPath());
  Process cli(std::move(args), std::move(env));
  const int status = cli.Finish(limit);
  return {status, cli.out, cli.err};
}

inline std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline std::size_t CountLines(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// A folder of its own under /tmp, removed at the end.
class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/korvane-cli-test-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempFolder() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace korvane::testing
