#include "monitor/core/tempo.h"

#include <cmath>
#include <cstdio>

namespace korvane {

// Why a straight line through many clocks, not the span of the last quarter
// note: time stamps are whole milliseconds, so every stamp is off by up to
// 1 ms (more with a jittery sender or driver). At 300 BPM a quarter note is
// 200 ms, and 1 ms on its span alone is 1.5 BPM. The error shrinks only with
// the time measured over, not with the number of clocks: when a clock's
// period is close to a whole number of milliseconds the rounding errors of
// neighbouring stamps are nearly equal and do not average out. A least-
// squares line through the clocks of the last four seconds stays within
// 0.09 BPM from 30 to 300 BPM, with or without 1 ms of random jitter (three
// seconds would not: up to 0.13 BPM near 278 BPM, a period of 9 ms). A real
// tempo change is still caught within one quarter note: when the last
// quarter's span leaves the fitted line by more than the stamps' error can
// explain, the older clocks are dropped.

const char* TransportText(TTransportState state) noexcept {
  switch (state) {
    case TTransportState::Playing:
      return "playing";
    case TTransportState::Stopped:
      return "stopped";
    case TTransportState::Unknown:
      break;
  }
  return "";
}

void TTempoMeter::Feed(std::uint8_t status, std::uint32_t timeStampMs) noexcept {
  switch (status) {
    case 0xFA:
    case 0xFB:
      transport_ = TTransportState::Playing;
      return;
    case 0xFC:
      transport_ = TTransportState::Stopped;
      return;
    case 0xF8:
      break;
    default:
      return;
  }
  if (count_ > 0) {
    const std::uint32_t last = stamps_[first_ + count_ - 1];
    // Unsigned difference: a stamp from before the last one (the port was
    // opened again and its clock restarted) looks like a long gap as well.
    if (timeStampMs - last > kStaleAfterMs) count_ = 0;
  }
  if (count_ == 0) first_ = 0;
  if (count_ == kCapacity) {
    first_ = (first_ + 1) % kCapacity;
    --count_;
  }
  // Each stamp is written twice, a capacity apart, so the window always lies
  // in one piece from first_ on.
  const int slot = (first_ + count_) % kCapacity;
  stamps_[slot] = timeStampMs;
  stamps_[slot + kCapacity] = timeStampMs;
  ++count_;
  // Keep kWindowMs, but never less than one quarter note.
  while (count_ > kClocksPerQuarter + 1 && timeStampMs - stamps_[first_] > kWindowMs) {
    first_ = (first_ + 1) % kCapacity;
    --count_;
  }
  if (count_ > kClocksPerQuarter) Refit();
}

void TTempoMeter::Refit() noexcept {
  // Least squares of stamp against clock number, relative to the oldest stamp
  // so the numbers stay small and wrap-around of the stamps does no harm.
  auto fit = [&]() {
    // The clock numbers are 0..n-1, so their spread has a closed form, and
    // the deviations from their mean sum to zero: the stamps' mean drops out.
    const std::uint32_t* y = stamps_.data() + first_;
    const std::uint32_t base = y[0];
    const double n = count_;
    const double meanX = (n - 1) / 2;
    double sxy = 0;
    for (int i = 0; i < count_; ++i) sxy += (i - meanX) * static_cast<double>(y[i] - base);
    return sxy / (n * (n * n - 1) / 12);
  };
  msPerClock_ = fit();
  if (count_ == kClocksPerQuarter + 1) return;
  // Has the tempo moved? Compare the last quarter note's span with the line.
  const std::uint32_t last = stamps_[first_ + count_ - 1];
  const std::uint32_t quarterAgo = stamps_[first_ + count_ - 1 - kClocksPerQuarter];
  const double span = last - quarterAgo;
  const double expected = msPerClock_ * kClocksPerQuarter;
  // Two stamps off by up to 1 ms each, and room for a sender that jitters by
  // another 2 ms; a drift of less than 2 % is left to the window to follow.
  const double allowed = std::fmax(6.0, 0.02 * expected);
  if (std::fabs(span - expected) > allowed) {
    first_ = (first_ + count_ - 1 - kClocksPerQuarter) % kCapacity;
    count_ = kClocksPerQuarter + 1;
    msPerClock_ = fit();
  }
}

std::optional<double> TTempoMeter::Bpm(std::uint32_t nowMs) const noexcept {
  if (count_ <= kClocksPerQuarter || msPerClock_ <= 0) return std::nullopt;
  const std::uint32_t last = stamps_[first_ + count_ - 1];
  // Signed: a caller's clock a little behind the last stamp is not a gap.
  if (static_cast<std::int32_t>(nowMs - last) > static_cast<std::int32_t>(kStaleAfterMs))
    return std::nullopt;
  return 60000.0 / (msPerClock_ * kClocksPerQuarter);
}

std::string TTempoMeter::BpmText(std::uint32_t nowMs) const {
  const std::optional<double> bpm = Bpm(nowMs);
  if (!bpm) return {};
  char text[32];
  std::snprintf(text, sizeof text, "%.1f BPM", *bpm);
  return text;
}

}  // namespace korvane
