// The console program's event loop: poll() on the message queue's wake-up
// descriptor, through which the ports' notifications arrive, and on a
// signalfd for SIGINT and SIGTERM, so that Ctrl+C ends a command between two
// notifications instead of inside one. The one thread of the program runs
// it; the drivers' threads only post to the queue.
#pragma once

#include <chrono>
#include <cstddef>

namespace korvane::cli {

class TEventLoop {
 public:
  using Clock = std::chrono::steady_clock;

  // Blocks SIGINT and SIGTERM for the whole process (threads made later
  // inherit that, so the signals reach only the signalfd) and ignores
  // SIGPIPE (a closed pipe shows as a write error). Call it before any
  // driver makes a thread.
  TEventLoop();
  ~TEventLoop();
  TEventLoop(const TEventLoop&) = delete;
  TEventLoop& operator=(const TEventLoop&) = delete;

  // Waits until a notification is posted, a signal comes or `until` passes,
  // then dispatches what is waiting. Returns the notifications dispatched.
  std::size_t Turn(Clock::time_point until);

  bool Stopped() const noexcept { return stopped_; }
  int StopSignal() const noexcept { return stopSignal_; }

 private:
  int signalFd_ = -1;
  bool stopped_ = false;
  int stopSignal_ = 0;
};

}  // namespace korvane::cli
