/*
 * Checks the MIDI timecode decoding: quarter-frame data bytes are stored piece by piece in the
 * state's QfParts, a Full Frame sets the whole time at once, and TimecodeText renders what is
 * stored, with or without frames as ShowFrames says. TakeQuarterFrame reports whether it took the
 * byte, and TakeFullFrameMessage applies a Full Frame SysEx to both the state and a TMtcStatus
 * only when its last argument is true.
 */
#include "monitor/core/timecode.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvane {
namespace {

TEST(Timecode, QuarterFramesBuildTheTime) {
  // 01:02:03:04 with the 25 fps rate code (1 << 1) in piece 7.
  const std::vector<std::uint8_t> time = {0x04, 0x10, 0x23, 0x30, 0x42, 0x50, 0x61, 0x72};
  struct Case {
    const char* name;
    bool frames;
    std::vector<std::uint8_t> data;  // quarter-frame data bytes: piece << 4 | nibble
    const char* shown;
  };
  const Case cases[] = {
      {"with frames", true, time, "01:02:03:04"},
      {"without frames", false, time, "01:02:03"},
      {"hours 23 whatever the rate bits", false, {0x67, 0x77}, "23:00:00"},
      {"hours 23, another rate", false, {0x67, 0x71}, "23:00:00"},
      {"first frame of a run, from the stored zeros", true, {0x05}, "00:00:00:05"},
      {"whole high nibbles, no masking", true, {0x0F, 0x1F}, "00:00:00:255"},
      {"a data byte of 0x80 or more is ignored", true, {0x05, 0x85, 0xF3}, "00:00:00:05"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TQuarterFrames state;
    state.ShowFrames = c.frames ? 1 : 0;
    // The pieces are fed in the order listed; any piece not fed keeps its zero from a fresh state.
    for (std::uint8_t d : c.data) TakeQuarterFrame(state, d);
    EXPECT_EQ(TimecodeText(state), c.shown);
  }
}

TEST(Timecode, FullFrameSetsTheTimeAndQuarterFramesGoOnFromIt) {
  struct Case {
    const char* name;
    TMtcTime time;
    std::vector<std::uint8_t> after;  // quarter frames that follow
    const char* shown;
  };
  const Case cases[] = {
      {"25 fps", {1, 2, 3, 4, TMtcRate::Fps25}, {}, "01:02:03:04"},
      {"hours above 15, 30 fps", {23, 59, 59, 29, TMtcRate::Fps30}, {}, "23:59:59:29"},
      {"a quarter frame then moves the frames",
       {10, 0, 0, 0, TMtcRate::Fps24},
       {0x02},
       "10:00:00:02"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TQuarterFrames state;
    state.ShowFrames = 1;
    // A quarter frame taken first shows that the Full Frame overwrites what was already stored
    // rather than adding to it.
    TakeQuarterFrame(state, 0x09);  // something there before
    TakeFullFrame(state, c.time);
    for (std::uint8_t d : c.after) TakeQuarterFrame(state, d);
    EXPECT_EQ(TimecodeText(state), c.shown);
    // The rate is kept shifted left by one inside piece 7, so shifting back must give the enum's
    // value.
    EXPECT_EQ(state.QfParts[7] >> 1, static_cast<int>(c.time.Rate))
        << "rate bits as piece 7 has them";
  }
}

// A Full Frame message leaves the display and the stored pieces alone unless
// the timecode's rate is shown; then it sets both.
TEST(Timecode, FullFrameMessageCountsOnlyWhileTheRateIsShown) {
  std::uint8_t bytes[] = {0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x21, 0x02, 0x03, 0x04, 0xF7};
  TMyMidiEvent event;
  event.StatusByte = 0xF0;
  event.SysexData = bytes;
  event.SysexSize = sizeof bytes;
  // Resets SysexData to null when the scope ends, before the event itself is destroyed, so the
  // event no longer points into the local array at that point.
  struct Unlend {
    TMyMidiEvent& e;
    ~Unlend() { e.SysexData = nullptr; }
  } unlend{event};
  for (const bool follow : {false, true}) {
    SCOPED_TRACE(follow);
    TMonitorState state;
    state.ShowFrames = 1;
    TakeQuarterFrame(state, 0x09);
    // Snapshot of the pieces, so the ignored case can prove the message touched nothing.
    const auto before = state.QfParts;
    TMtcStatus status;
    EXPECT_EQ(TakeFullFrameMessage(state, status, event, follow), follow);
    if (follow) {
      EXPECT_EQ(TimecodeText(state), "01:02:03:04");
      EXPECT_EQ(status.Rate(), TMtcRate::Fps25);
    } else {
      EXPECT_EQ(state.QfParts, before);
      EXPECT_EQ(TimecodeText(state), "00:00:00:09");
      EXPECT_EQ(status.Rate(), std::nullopt);
    }
  }
}

TEST(Timecode, AnIgnoredDataByteLeavesThePieceAndNibbleAsTheyWere) {
  TQuarterFrames state;
  // 0x35 is piece 3 with nibble 5, so those are the values the rejected byte must leave standing.
  EXPECT_TRUE(TakeQuarterFrame(state, 0x35));
  EXPECT_FALSE(TakeQuarterFrame(state, 0x80));
  EXPECT_EQ(state.QfPiece, 3);
  EXPECT_EQ(state.QfNibble, 5);
}

}  // namespace
}  // namespace korvane
