// A PipeWire of the test's own, headless, as a desktop runs it: a private
// runtime folder (mode 700) holding a session bus and the pipewire daemon,
// whose stock configuration drives the graph with its dummy driver. The
// program runs itself again under pw-jack first, so libjack is PipeWire's
// in the test and in every program it starts.
//
// PipeWire's default period of 1,024 frames loses events on a loaded
// machine for every client alike; the server is told to use 4,096.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_process.h"

namespace korvane::testing {

// PipeWire's libjack keeps some memory of every client it opened, closed or
// not (one port's buffer, with its properties), so a leak checker in a
// sanitizer build passes over what that library and libpipewire allocate;
// every other leak stays reported. A test program returns this from
// __lsan_default_suppressions; the programs it starts get it through
// PassOverPipeWireJackLeaks.
inline constexpr char kPipeWireJackLeaks[] =
    "leak:/pipewire-0.3/jack/libjack.so\nleak:libpipewire-0.3.so\n";

// Writes the suppressions into `file` and hands them to every program
// started from here on.
inline void PassOverPipeWireJackLeaks(const std::string& file) {
  std::ofstream(file) << kPipeWireJackLeaks;
  const char* old = std::getenv("LSAN_OPTIONS");
  const std::string options =
      "suppressions=" + file + (old != nullptr && *old != 0 ? ":" + std::string(old) : "");
  ::setenv("LSAN_OPTIONS", options.c_str(), 1);
}

inline bool ProgramInPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path == nullptr ? "/usr/bin" : path);
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

inline bool PipeWireInstalled() {
  return ProgramInPath("pipewire") && ProgramInPath("pw-jack") && ProgramInPath("pw-metadata") &&
         ProgramInPath("dbus-daemon");
}

// Runs this program again under pw-jack unless it already is (pw-jack sets
// the library path to PipeWire's libjack and execs the program). Without
// PipeWire it changes nothing and the tests skip.
inline bool RunUnderPwJack() {
  if (std::getenv("KORVANE_UNDER_PW_JACK") != nullptr || !PipeWireInstalled()) return false;
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  const std::string all{std::istreambuf_iterator<char>(cmdline), std::istreambuf_iterator<char>()};
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return false;
  self[length] = '\0';
  std::vector<std::string> args{"pw-jack", self};
  std::istringstream parts(all);
  std::string part;
  std::getline(parts, part, '\0');  // the program's own name
  while (std::getline(parts, part, '\0')) args.push_back(part);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::setenv("KORVANE_UNDER_PW_JACK", "1", 1);
  ::execvp("pw-jack", argv.data());
  ::unsetenv("KORVANE_UNDER_PW_JACK");
  return false;
}

inline const bool kRanUnderPwJack = RunUnderPwJack();

class PipeWireServer {
 public:
  using Clock = std::chrono::steady_clock;

  PipeWireServer() {
    if (!PipeWireInstalled() || std::getenv("KORVANE_UNDER_PW_JACK") == nullptr) return;
    char pattern[] = "/tmp/korvane-pw-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    folder_ = pattern;
    ::chmod(folder_.c_str(), 0700);
    Keep("XDG_RUNTIME_DIR", folder_.c_str());
    Keep("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + folder_ + "/bus").c_str());
    Keep("PIPEWIRE_RUNTIME_DIR", nullptr);
    Keep("PIPEWIRE_REMOTE", nullptr);
    Keep("JACK_DEFAULT_SERVER", nullptr);
    Keep("KORVANE_MIDI_API", "jack");
    StartBus();
  }
  ~PipeWireServer() {
    Stop();
    if (bus_ > 0) {
      ::kill(bus_, SIGTERM);
      // Not our child (it forked away): wait until it is gone.
      for (const auto until = Clock::now() + std::chrono::seconds(5);
           ::kill(bus_, 0) == 0 && Clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!folder_.empty()) std::system(("rm -rf '" + folder_ + "'").c_str());
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }
  PipeWireServer(const PipeWireServer&) = delete;
  PipeWireServer& operator=(const PipeWireServer&) = delete;

  // Starts the daemon and waits until it takes clients with its period set;
  // false when it did not in time.
  bool Start() {
    if (folder_.empty() || bus_ <= 0) return false;
    Stop();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // ends with a test that crashed
      const int log =
          ::open((folder_ + "/pipewire.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(log, 1);
      ::dup2(log, 2);
      ::execlp("pipewire", "pipewire", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const std::string setQuantum =
        "pw-metadata -n settings 0 clock.force-quantum 4096 >/dev/null 2>&1";
    for (const auto until = Clock::now() + std::chrono::seconds(15); Clock::now() < until;) {
      if (::access((folder_ + "/pipewire-0").c_str(), F_OK) == 0 &&
          std::system(setQuantum.c_str()) == 0)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Stops the daemon (SIGTERM) and waits for it.
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  bool Ready() const { return bus_ > 0; }

 private:
  void Keep(const char* name, const char* value) {
    const char* old = std::getenv(name);
    kept_.emplace_back(name, old == nullptr ? std::nullopt : std::optional<std::string>(old));
    if (value == nullptr)
      ::unsetenv(name);
    else
      ::setenv(name, value, 1);
  }

  // The session bus forks away and prints its process number.
  void StartBus() {
    const std::string command = "dbus-daemon --session --fork --address=unix:path=" + folder_ +
                                "/bus --print-pid=1 --nopidfile";
    std::FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr) return;
    long pid = 0;
    if (std::fscanf(out, "%ld", &pid) != 1) pid = 0;
    ::pclose(out);
    bus_ = static_cast<pid_t>(pid);
  }

  std::string folder_;
  pid_t bus_ = -1;
  pid_t pid_ = -1;
  std::vector<std::pair<std::string, std::optional<std::string>>> kept_;
};

// The first port of the running server whose name ends in `suffix`, or ""
// when none shows up within `limit`.
inline std::string JackPortEndingIn(const std::string& suffix,
                                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  do {
    Process lsp({"jack_lsp"});
    lsp.Finish(std::chrono::seconds(10));
    std::istringstream ports(lsp.out);
    for (std::string line; std::getline(ports, line);) {
      if (line.size() >= suffix.size() &&
          line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0)
        return line;
    }
  } while (std::chrono::steady_clock::now() < until);
  return "";
}

}  // namespace korvane::testing
