// What MIDI Time Code tells besides the time itself: the frame rate (from
// quarter-frame piece 7 or a Full Frame message) and the direction the
// timecode runs (from the order of the quarter-frame pieces). The running
// time display is assembled elsewhere. UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "midi/miditype.h"

namespace korvane {

// The two-bit rate code of MIDI Time Code, in its own order.
enum class TMtcRate : std::uint8_t { Fps24 = 0, Fps25 = 1, Fps2997Drop = 2, Fps30 = 3 };
enum class TMtcDirection : std::uint8_t { Unknown, Forward, Backward };

// "24 fps", "25 fps", "29.97 fps drop", "30 fps".
const char* MtcRateText(TMtcRate rate) noexcept;
// "forward", "backward"; "" while unknown.
const char* MtcDirectionText(TMtcDirection direction) noexcept;

struct TMtcTime {
  std::uint8_t Hours = 0, Minutes = 0, Seconds = 0, Frames = 0;
  TMtcRate Rate = TMtcRate::Fps24;
  friend bool operator==(const TMtcTime&, const TMtcTime&) = default;
};

// "hh:mm:ss:ff" with two digits each (values shown as they came).
std::string MtcTimeText(const TMtcTime& time);

// F0 7F <device> 01 01 hh mm ss ff F7, hh = 0rrhhhhh. Anything else (another
// message, a short or cut block, a data byte of 0x80 or more) gives nullopt.
std::optional<TMtcTime> ParseMtcFullFrame(const std::uint8_t* data, std::size_t size) noexcept;

class TMtcStatus {
 public:
  // Takes quarter frames (0xF1) and Full Frame messages; ignores the rest.
  void Feed(const TMyMidiEvent& event) noexcept;
  void FeedQuarterFrame(std::uint8_t dataByte) noexcept;
  void FeedFullFrame(const TMtcTime& time) noexcept;
  void Reset() noexcept { *this = TMtcStatus(); }

  std::optional<TMtcRate> Rate() const noexcept { return rate_; }
  TMtcDirection Direction() const noexcept { return direction_; }
  // MtcRateText of the rate, or "" before any rate came.
  const char* RateText() const noexcept { return rate_ ? MtcRateText(*rate_) : ""; }
  const char* DirectionText() const noexcept { return MtcDirectionText(direction_); }

 private:
  std::optional<TMtcRate> rate_;
  TMtcDirection direction_ = TMtcDirection::Unknown;
  int lastPiece_ = -1;  // -1: no piece since the start or the last Full Frame
};

}  // namespace korvane
