// The tempo of an incoming MIDI clock and the transport state that Start,
// Continue and Stop announce. Fed with every event (only 0xF8 and 0xFA-0xFC
// count); asked for the tempo whenever the display updates. UI thread; no
// allocation.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "midi/miditype.h"

namespace korvane {

enum class TTransportState : std::uint8_t { Unknown, Playing, Stopped };

// "playing", "stopped"; "" while unknown.
const char* TransportText(TTransportState state) noexcept;

class TTempoMeter {
 public:
  // A clock arrives 24 times per quarter note. A tempo is given once a whole
  // quarter note of clocks (24 intervals) has come without a gap; it is rough
  // at first (at 300 BPM within about 2 BPM) and settles to within 0.1 BPM
  // once kWindowMs of steady clock has come.
  static constexpr int kClocksPerQuarter = 24;
  // A clock interval longer than this is a pause, not a tempo (below about
  // 2.5 BPM): the tempo is gone and measuring starts afresh.
  static constexpr std::uint32_t kStaleAfterMs = 1000;
  // Clocks of the last four seconds are fitted; see the .cpp for why.
  static constexpr std::uint32_t kWindowMs = 4000;

  void Feed(const TMyMidiEvent& event) noexcept { Feed(event.StatusByte, event.TimeStamp); }
  void Feed(std::uint8_t status, std::uint32_t timeStampMs) noexcept;
  void Reset() noexcept { *this = TTempoMeter(); }

  // Beats (quarter notes) per minute at time nowMs (the time base of the
  // events' TimeStamp); nullopt before a quarter note of clocks came, or when
  // the last clock is more than kStaleAfterMs before nowMs.
  std::optional<double> Bpm(std::uint32_t nowMs) const noexcept;
  // "120.0 BPM", or "" when Bpm(nowMs) has none.
  std::string BpmText(std::uint32_t nowMs) const;

  TTransportState Transport() const noexcept { return transport_; }
  const char* TransportText() const noexcept { return korvane::TransportText(transport_); }

 private:
  static constexpr int kCapacity = 512;  // 4 s of clocks up to 320 BPM

  void Refit() noexcept;

  std::array<std::uint32_t, 2 * kCapacity> stamps_{};  // ring of clock time stamps, twice
  int first_ = 0;                                      // index of the oldest
  int count_ = 0;
  double msPerClock_ = 0;  // fitted; valid when count_ > kClocksPerQuarter
  TTransportState transport_ = TTransportState::Unknown;
};

}  // namespace korvane
