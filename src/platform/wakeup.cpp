/*
 * Implements WakeupSignal with one of two back-ends chosen at build time: a manual-reset event
 * object on Windows, or a nonblocking eventfd counter elsewhere. IsRaised is Wait with a zero
 * timeout, so it never blocks.
 */
#include "platform/wakeup.h"

#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#endif

namespace korvane {

#ifdef _WIN32

// Manual reset: a raise stays until Clear, as the eventfd's count does.
WakeupSignal::WakeupSignal() : native_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  if (native_ == nullptr)
    throw std::runtime_error("Unable to create the message queue's wake-up event");
}

WakeupSignal::~WakeupSignal() {
  ::CloseHandle(native_);
}

void WakeupSignal::Raise() noexcept {
  ::SetEvent(native_);
}

void WakeupSignal::Clear() noexcept {
  ::ResetEvent(native_);
}

bool WakeupSignal::IsRaised() const noexcept {
  return Wait(0);
}

bool WakeupSignal::Wait(int timeoutMs) const noexcept {
  // A negative timeout waits without limit, and 0 only tests the current state.
  const DWORD timeout = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
  return ::WaitForSingleObject(native_, timeout) == WAIT_OBJECT_0;
}

#else

// Nonblocking, so Clear's read returns at once instead of blocking the UI thread when nothing was
// raised.
WakeupSignal::WakeupSignal() : native_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (native_ < 0)
    throw std::runtime_error("Unable to create the message queue's wake-up descriptor");
}

WakeupSignal::~WakeupSignal() {
  ::close(native_);
}

void WakeupSignal::Raise() noexcept {
  // Each write adds one to the counter, and the descriptor stays readable while it is nonzero.
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(native_, &one, sizeof one);
}

void WakeupSignal::Clear() noexcept {
  // One read takes the whole count and leaves the descriptor quiet.
  std::uint64_t count;
  [[maybe_unused]] ssize_t n = ::read(native_, &count, sizeof count);
}

bool WakeupSignal::IsRaised() const noexcept {
  return Wait(0);
}

bool WakeupSignal::Wait(int timeoutMs) const noexcept {
  pollfd p{native_, POLLIN, 0};
  // poll returns 1 only when this one descriptor is readable, and 0 on timeout or -1 on error, so
  // both of those count as not raised.
  return ::poll(&p, 1, timeoutMs) == 1;
}

#endif

}  // namespace korvane
