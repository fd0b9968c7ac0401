#include "monitor/core/mtcstatus.h"

namespace korvane {

const char* MtcRateText(TMtcRate rate) noexcept {
  switch (rate) {
    case TMtcRate::Fps24:
      return "24 fps";
    case TMtcRate::Fps25:
      return "25 fps";
    case TMtcRate::Fps2997Drop:
      return "29.97 fps drop";
    case TMtcRate::Fps30:
      return "30 fps";
  }
  return "";
}

const char* MtcDirectionText(TMtcDirection direction) noexcept {
  switch (direction) {
    case TMtcDirection::Forward:
      return "forward";
    case TMtcDirection::Backward:
      return "backward";
    case TMtcDirection::Unknown:
      break;
  }
  return "";
}

std::string MtcTimeText(const TMtcTime& time) {
  std::string text = "00:00:00:00";
  const std::uint8_t parts[4] = {time.Hours, time.Minutes, time.Seconds, time.Frames};
  for (int i = 0; i < 4; ++i) {
    text[3 * i] = static_cast<char>('0' + parts[i] / 10 % 10);
    text[3 * i + 1] = static_cast<char>('0' + parts[i] % 10);
  }
  return text;
}

std::optional<TMtcTime> ParseMtcFullFrame(const std::uint8_t* data, std::size_t size) noexcept {
  if (data == nullptr || size < 10 || data[0] != 0xF0 || data[1] != 0x7F || data[3] != 0x01 ||
      data[4] != 0x01 || data[9] != 0xF7)
    return std::nullopt;
  for (int i = 2; i < 9; ++i) {
    if (data[i] >= 0x80) return std::nullopt;
  }
  TMtcTime time;
  time.Hours = data[5] & 0x1F;
  time.Rate = static_cast<TMtcRate>((data[5] >> 5) & 0x03);
  time.Minutes = data[6];
  time.Seconds = data[7];
  time.Frames = data[8];
  return time;
}

void TMtcStatus::Feed(const TMyMidiEvent& event) noexcept {
  if (event.StatusByte == 0xF1) {
    FeedQuarterFrame(event.DataByte1);
  } else if (event.StatusByte == 0xF0) {
    if (const auto time = ParseMtcFullFrame(event.SysexData, event.SysexSize)) FeedFullFrame(*time);
  }
}

void TMtcStatus::FeedQuarterFrame(std::uint8_t dataByte) noexcept {
  // A data byte of 0x80 or more never comes on the wire; it carries no piece.
  if (dataByte >= 0x80) return;
  const int piece = dataByte >> 4;
  if (piece == 7) rate_ = static_cast<TMtcRate>((dataByte >> 1) & 0x03);
  // Pieces run 0 to 7 while the time moves forward and 7 to 0 while it moves
  // backward, wrapping around. A skipped piece (a lost message) or a repeat
  // says nothing, so the last known direction stays.
  if (lastPiece_ >= 0) {
    if (piece == (lastPiece_ + 1) % 8) {
      direction_ = TMtcDirection::Forward;
    } else if (piece == (lastPiece_ + 7) % 8) {
      direction_ = TMtcDirection::Backward;
    }
  }
  lastPiece_ = piece;
}

void TMtcStatus::FeedFullFrame(const TMtcTime& time) noexcept {
  rate_ = time.Rate;
  // A Full Frame is a jump (a locate, sent while the timecode stands), so the
  // direction is open again until two pieces in a row tell it.
  lastPiece_ = -1;
  direction_ = TMtcDirection::Unknown;
}

}  // namespace korvane
