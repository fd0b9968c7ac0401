#include "cli/eventloop.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "platform/message_queue.h"

namespace korvane::cli {

namespace {
// Turns of at most this many notifications, so a signal is seen in time
// even while input keeps coming.
constexpr std::size_t kBurst = 4096;
}  // namespace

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

std::size_t TEventLoop::Turn(Clock::time_point until) {
  MessageQueue& queue = MessageQueue::Instance();
  pollfd fds[2] = {{queue.WakeFd(), POLLIN, 0}, {signalFd_, POLLIN, 0}};
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  // Rounded up, so a wait never returns just before its deadline and spins.
  const int timeout = static_cast<int>(std::clamp<std::int64_t>(left.count() + 1, 0, 60'000));
  const int ready = ::poll(fds, 2, timeout);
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

}  // namespace korvane::cli
