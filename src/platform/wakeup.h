// The signal that wakes the UI thread's event loop when messages were
// posted: an eventfd descriptor on Linux, a manual-reset event object on
// Windows. Both are level-triggered: once raised, the signal stays raised
// until the UI thread clears it, however often it was raised meanwhile, and
// the event loop waits on the native object (Qt's socket notifier or its
// Windows event notifier, a poll loop, WaitForSingleObject).
#pragma once

namespace korvane {

class WakeupSignal {
 public:
#ifdef _WIN32
  using Native = void*;  // the event object's HANDLE
#else
  using Native = int;  // the eventfd descriptor
#endif

  // Throws std::runtime_error when the system has no object to spare.
  WakeupSignal();
  ~WakeupSignal();
  WakeupSignal(const WakeupSignal&) = delete;
  WakeupSignal& operator=(const WakeupSignal&) = delete;

  // Any thread, the driver's included: never blocks, allocates or throws.
  void Raise() noexcept;
  // UI thread: lowers the signal, however often it was raised.
  void Clear() noexcept;
  // Any thread: whether the signal is raised now, without waiting.
  bool IsRaised() const noexcept;
  // Waits up to `timeoutMs` (-1: for good) for the signal; true when raised.
  bool Wait(int timeoutMs) const noexcept;

  Native NativeHandle() const noexcept {
    return native_;
  }

 private:
  Native native_;
};

}  // namespace korvane
