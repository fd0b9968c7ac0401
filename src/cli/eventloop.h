// The console program's event loop: it waits on the message queue's wake-up
// signal, through which the ports' notifications arrive, and takes Ctrl+C so
// that it ends a command between two notifications instead of inside one.
// On Linux, SIGINT and SIGTERM come through a signalfd polled beside the
// wake-up descriptor; on Windows a console control handler notes Ctrl+C or
// Ctrl+Break and raises the wake-up. The one thread of the program runs the
// loop; the drivers' threads only post to the queue.
#pragma once

#include <chrono>
#include <cstddef>

namespace korvane::cli {

class TEventLoop {
 public:
  using Clock = std::chrono::steady_clock;

  // Linux: blocks SIGINT and SIGTERM for the whole process (threads made
  // later inherit that, so the signals reach only the signalfd) and ignores
  // SIGPIPE (a closed pipe shows as a write error). Call it before any
  // driver makes a thread. Windows: installs the console control handler.
  TEventLoop();
  ~TEventLoop();
  TEventLoop(const TEventLoop&) = delete;
  TEventLoop& operator=(const TEventLoop&) = delete;

  // Waits until a notification is posted, a signal comes or `until` passes,
  // then dispatches what is waiting. Returns the notifications dispatched.
  std::size_t Turn(Clock::time_point until);

#ifndef _WIN32
  enum class TWait { Ready, Signal, Timeout };
  // Waits until `fd` shows one of `events` (poll's; -1 waits for nothing),
  // a signal comes, or `until` passes; dispatches nothing. Signal only for
  // one that came during this wait, so a program already told to stop can
  // still be told again, to stop waiting.
  TWait WaitFor(int fd, short events, Clock::time_point until);
#endif

  bool Stopped() const noexcept {
    return stopped_;
  }
  // SIGINT or SIGTERM (Windows: SIGINT for Ctrl+C, SIGTERM for Ctrl+Break).
  int StopSignal() const noexcept {
    return stopSignal_;
  }

 private:
#ifndef _WIN32
  int signalFd_ = -1;
#endif
  bool stopped_ = false;
  int stopSignal_ = 0;
};

}  // namespace korvane::cli
