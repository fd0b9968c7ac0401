/*
 * Adds each source's growth since its last running total to per-kind counts; Total sums every
 * kind.
 */
#include "monitor/core/losscount.h"

namespace korvane {

void TLossCount::Update(TLossKind kind, std::uint64_t runningTotal) noexcept {
  std::uint64_t& last = lastSeen_[Slot(kind)];
  // A total falling from 7 to 3 is a restart, so all 3 count as new.
  counts_[Slot(kind)] += runningTotal >= last ? runningTotal - last : runningTotal;
  last = runningTotal;
}

void TLossCount::Add(TLossKind kind, std::uint64_t count) noexcept {
  counts_[Slot(kind)] += count;
}

std::uint64_t TLossCount::Total() const noexcept {
  std::uint64_t total = 0;
  for (std::uint64_t count : counts_) total += count;
  return total;
}

}  // namespace korvane
