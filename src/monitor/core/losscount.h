// Messages lost on their way to the log, by where they were lost. The
// sources keep running totals of their own (some on the driver's thread);
// this unit turns them into one count that the user can set back to zero.
// UI thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace korvane {

enum class TLossKind : std::uint8_t {
  RingOverflow,     // the input ring was full: the message was dropped
  NoticeNotPosted,  // the notification for a message could not be posted
  BufferKept,       // a system-exclusive buffer the driver would not take back
  DumpOverflow,     // a dump event whose bytes did not fit the dump buffer
  DriverDrop,       // the driver had to drop the message (its own store was full)
};
inline constexpr std::size_t kLossKinds = 5;

class TLossCount {
 public:
  // A source's running total. A total below the last one seen is a source
  // that started again from zero (a new port record), not a negative loss.
  void Update(TLossKind kind, std::uint64_t runningTotal) noexcept;
  // Losses counted by the monitor itself.
  void Add(TLossKind kind, std::uint64_t count = 1) noexcept;
  // Back to zero; the sources' totals seen so far stay the base.
  void Reset() noexcept { counts_.fill(0); }

  std::uint64_t Of(TLossKind kind) const noexcept { return counts_[Slot(kind)]; }
  std::uint64_t Total() const noexcept;

 private:
  static std::size_t Slot(TLossKind kind) noexcept { return static_cast<std::size_t>(kind); }
  std::array<std::uint64_t, kLossKinds> counts_{};
  std::array<std::uint64_t, kLossKinds> lastSeen_{};
};

}  // namespace korvane
