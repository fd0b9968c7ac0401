#include "cli/eventloop.h"

#include <signal.h>

#ifdef _WIN32
#include <windows.h>

#include <atomic>
#else
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "platform/message_queue.h"

namespace korvane::cli {

namespace {
// Turns of at most this many notifications, so a signal is seen in time
// even while input keeps coming.
constexpr std::size_t kBurst = 4096;

// Milliseconds from now to `until`, rounded up, so a wait never returns just
// before its deadline and spins; at most a minute.
int WaitMilliseconds(TEventLoop::Clock::time_point until) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(until - TEventLoop::Clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(left.count() + 1, 0, 60'000));
}

#ifdef _WIN32
// Set by the console's control thread, read by the loop's.
std::atomic<int> gStopSignal{0};

BOOL WINAPI OnConsoleControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)
    return FALSE;  // closing the console, logoff, shutdown: the system's way
  gStopSignal.store(type == CTRL_C_EVENT ? SIGINT : SIGTERM, std::memory_order_relaxed);
  MessageQueue::Instance().Wake();
  return TRUE;
}
#endif
}  // namespace

#ifdef _WIN32

TEventLoop::TEventLoop() {
  // The queue exists before the handler can reach for it.
  MessageQueue::Instance();
  gStopSignal.store(0, std::memory_order_relaxed);
  if (!::SetConsoleCtrlHandler(OnConsoleControl, TRUE))
    throw std::runtime_error("cannot install the console control handler");
}

TEventLoop::~TEventLoop() {
  ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
}

std::size_t TEventLoop::Turn(Clock::time_point until) {
  MessageQueue& queue = MessageQueue::Instance();
  queue.Wakeup().Wait(WaitMilliseconds(until));
  if (const int signal = gStopSignal.load(std::memory_order_relaxed); signal != 0) {
    stopped_ = true;
    stopSignal_ = signal;
  }
  // Dispatched even after Ctrl+C: what arrived before it still counts.
  return queue.ProcessMessages(kBurst);
}

#else

TEventLoop::TEventLoop() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0)
    throw std::runtime_error("cannot block SIGINT and SIGTERM");
  signalFd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signalFd_ < 0) throw std::runtime_error("cannot make a signal descriptor");
  ::signal(SIGPIPE, SIG_IGN);
}

TEventLoop::~TEventLoop() {
  if (signalFd_ >= 0) ::close(signalFd_);
}

TEventLoop::TWait TEventLoop::WaitFor(int fd, short events, Clock::time_point until) {
  for (;;) {
    // poll passes over a negative descriptor.
    pollfd fds[2] = {{signalFd_, POLLIN, 0}, {fd, events, 0}};
    const int ready = ::poll(fds, 2, WaitMilliseconds(until));
    if (ready < 0 && errno != EINTR) throw std::runtime_error("poll failed");
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
      bool came = false;
      signalfd_siginfo info{};
      while (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        came = true;
        stopped_ = true;
        stopSignal_ = static_cast<int>(info.ssi_signo);
      }
      if (came) return TWait::Signal;
    }
    // An error or hang-up counts as ready: the next call on fd reports it.
    if (ready > 0 && fd >= 0 && fds[1].revents != 0) return TWait::Ready;
    if (Clock::now() >= until) return TWait::Timeout;
  }
}

std::size_t TEventLoop::Turn(Clock::time_point until) {
  MessageQueue& queue = MessageQueue::Instance();
  // The wake-up's descriptor and the signals' in one wait.
  pollfd fds[2] = {{queue.Wakeup().NativeHandle(), POLLIN, 0}, {signalFd_, POLLIN, 0}};
  const int ready = ::poll(fds, 2, WaitMilliseconds(until));
  if (ready < 0 && errno != EINTR) throw std::runtime_error("poll failed");
  if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
    signalfd_siginfo info{};
    while (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      stopped_ = true;
      stopSignal_ = static_cast<int>(info.ssi_signo);
    }
  }
  // Dispatched even after a signal: what arrived before it still counts.
  return queue.ProcessMessages(kBurst);
}

#endif

}  // namespace korvane::cli
