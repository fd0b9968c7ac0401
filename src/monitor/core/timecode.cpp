/*
 * Keeps the eight MIDI Time Code nibbles in a TQuarterFrames store and turns them into display
 * text. Each quarter frame writes one nibble, and a Full Frame message writes all eight at once
 * after passing its rate to TMtcStatus. TimecodeText reads them back in whatever order they came.
 */
#include "monitor/core/timecode.h"

#include <cstdio>

namespace korvane {

bool TakeQuarterFrame(TQuarterFrames& state, std::uint8_t data) noexcept {
  // Below 0x80 the high nibble is 0 to 7, so the piece always names one of the eight slots.
  if (data >= 0x80) return false;
  state.QfPiece = static_cast<std::uint8_t>(data >> 4);
  state.QfNibble = static_cast<std::uint8_t>(data & 0x0F);
  state.QfParts[state.QfPiece] = state.QfNibble;
  return true;
}

void TakeFullFrame(TQuarterFrames& state, const TMtcTime& time) noexcept {
  const int values[4] = {time.Frames, time.Seconds, time.Minutes, time.Hours};
  for (int i = 0; i < 4; ++i) {
    // Even pieces take the low nibble and odd pieces the high one. For example, Frames 25 (0x19)
    // puts 9 in piece 0 and 1 in piece 1.
    state.QfParts[static_cast<std::size_t>(2 * i)] = static_cast<std::uint8_t>(values[i] & 0x0F);
    state.QfParts[static_cast<std::size_t>(2 * i + 1)] =
        static_cast<std::uint8_t>((values[i] >> 4) & 0x0F);
  }
  // The hours' piece carries one bit of time and the rate code above it.
  state.QfParts[7] =
      static_cast<std::uint8_t>((time.Hours >> 4 & 1) | static_cast<int>(time.Rate) << 1);
}

bool TakeFullFrameMessage(TQuarterFrames& state, TMtcStatus& status, const TMyMidiEvent& event,
                          bool followFullFrame) noexcept {
  if (!followFullFrame || event.StatusByte != 0xF0) return false;
  const std::optional<TMtcTime> time = ParseMtcFullFrame(event.SysexData, event.SysexSize);
  if (!time) return false;
  status.FeedFullFrame(*time);
  TakeFullFrame(state, *time);
  return true;
}

std::string TimecodeText(const TQuarterFrames& state) {
  const auto& p = state.QfParts;
  const int frames = p[0] + 16 * p[1];
  const int seconds = p[2] + 16 * p[3];
  const int minutes = p[4] + 16 * p[5];
  // Example: piece 6 = 3 and piece 7 = 0b0111 give hours 3 + 16 * 1 = 19. The rate bits above bit
  // 0 drop out.
  const int hours = p[6] + 16 * (p[7] & 1);
  char text[32];
  // Only a ShowFrames of exactly 1 adds the frames field; any other value gives the short form.
  if (state.ShowFrames == 1)
    std::snprintf(text, sizeof text, "%2.2d:%2.2d:%2.2d:%2.2d", hours, minutes, seconds, frames);
  else
    std::snprintf(text, sizeof text, "%2.2d:%2.2d:%2.2d", hours, minutes, seconds);
  return text;
}

}  // namespace korvane
