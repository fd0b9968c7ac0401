/*
 * Tests the tracking of MIDI time code. TMtcStatus takes quarter-frame data bytes, directly or as
 * whole events through Feed, and keeps a frame rate from piece 7 and a playing direction from the
 * order of piece numbers. ParseMtcFullFrame reads a full-frame system-exclusive message into
 * hours, minutes, seconds, frames and rate, and MtcTimeText formats that time. A full frame fed as
 * an event also sets the rate and clears the direction.
 */
#include "monitor/core/mtcstatus.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvane {
namespace {

TEST(MtcStatus, RateFromPieceSeven) {
  struct Row {
    std::uint8_t data;
    const char* text;
  };
  // Piece 7's nibble: bit 0 the top bit of the hours, bits 1-2 the rate.
  const Row rows[] = {{0x70, "24 fps"}, {0x71, "24 fps"},         {0x72, "25 fps"},
                      {0x73, "25 fps"}, {0x74, "29.97 fps drop"}, {0x75, "29.97 fps drop"},
                      {0x76, "30 fps"}, {0x77, "30 fps"}};
  // Worked example: 0x74 has low nibble 0100, so bits 1-2 give 2, drop frame. 0x75 differs only in
  // the hours bit and reads the same.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    TMtcStatus status;
    // A fresh status has no rate, and its text is empty.
    EXPECT_STREQ(status.RateText(), "");
    // High nibble 0 makes this piece 0.
    status.FeedQuarterFrame(0x05);  // other pieces carry no rate
    EXPECT_EQ(status.Rate(), std::nullopt);
    status.FeedQuarterFrame(row.data);
    EXPECT_STREQ(status.RateText(), row.text);
  }
}

TEST(MtcStatus, DirectionFromTheOrderOfPieces) {
  struct Row {
    const char* name;
    std::vector<int> pieces;
    const char* direction;
  };
  // The piece number is the data byte's high nibble. Steps by one, or from 7 to 0, give forward,
  // and the reverse gives backward. A skipped piece keeps the direction already known, a jump
  // alone tells nothing, and a repeat leaves the direction as it was.
  const Row rows[] = {
      {"one piece says nothing", {3}, ""},
      {"forward", {0, 1, 2}, "forward"},
      {"forward across the wrap", {6, 7, 0, 1}, "forward"},
      {"backward", {7, 6, 5}, "backward"},
      {"backward across the wrap", {1, 0, 7}, "backward"},
      {"turns round", {0, 1, 2, 3, 2, 1}, "backward"},
      {"a lost piece keeps the direction", {0, 1, 2, 4, 5}, "forward"},
      {"a jump alone says nothing", {0, 4}, ""},
      {"a repeat keeps it", {5, 4, 4}, "backward"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TMtcStatus status;
    for (const int piece : row.pieces) {
      TMyMidiEvent event;
      event.StatusByte = 0xF1;
      // The piece goes in the high nibble; the low nibble's value does not enter the direction.
      event.DataByte1 = static_cast<std::uint8_t>(piece << 4 | 0x3);
      status.Feed(event);
    }
    EXPECT_STREQ(status.DirectionText(), row.direction);
  }

  // A data byte no stream carries is ignored.
  TMtcStatus status;
  status.FeedQuarterFrame(0x00);
  // High nibble 9 is no piece number, so it is dropped. Piece 0 followed by piece 1 still reads as
  // forward, with no rate.
  status.FeedQuarterFrame(0x90);
  status.FeedQuarterFrame(0x10);
  EXPECT_EQ(status.Direction(), TMtcDirection::Forward);
  EXPECT_EQ(status.Rate(), std::nullopt);
}

TEST(MtcStatus, FullFrame) {
  struct Row {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool ok;
    TMtcTime time;
    const char* text;
  };
  // Byte 5 holds the rate in bits 5-6 and the hours in bits 0-4. So 0x21 gives rate 1 (25 fps) and
  // hour 1, 0x57 gives rate 2 (drop frame) and hour 23, and 0x6A gives rate 3 (30 fps) and hour
  // 10. Refused: nine bytes, a last byte other than F7, sub-ID 2 instead of 1, 7E instead of 7F, a
  // data byte with its top bit set, and bytes without the leading F0.
  const Row rows[] = {
      {"25 fps",
       {0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x21, 0x02, 0x03, 0x04, 0xF7},
       true,
       {1, 2, 3, 4, TMtcRate::Fps25},
       "01:02:03:04"},
      {"24 fps, device 5",
       {0xF0, 0x7F, 0x05, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0xF7},
       true,
       {0, 0, 0, 0, TMtcRate::Fps24},
       "00:00:00:00"},
      {"drop frame",
       {0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x57, 0x3B, 0x3B, 0x1D, 0xF7},
       true,
       {23, 59, 59, 29, TMtcRate::Fps2997Drop},
       "23:59:59:29"},
      {"30 fps",
       {0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x6A, 0x0A, 0, 0, 0xF7},
       true,
       {10, 10, 0, 0, TMtcRate::Fps30},
       "10:10:00:00"},
      {"cut short", {0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x21, 0x02, 0x03, 0x04}, false, {}, ""},
      {"no end byte", {0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x21, 0x02, 0x03, 0x04, 0x05}, false, {}, ""},
      {"user bits, not a full frame",
       {0xF0, 0x7F, 0x7F, 0x01, 0x02, 0, 0, 0, 0, 0xF7},
       false,
       {},
       ""},
      {"non-real time", {0xF0, 0x7E, 0x7F, 0x01, 0x01, 0, 0, 0, 0, 0xF7}, false, {}, ""},
      {"data byte above 7F", {0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x81, 0, 0, 0, 0xF7}, false, {}, ""},
      {"continuation block", {0x7F, 0x7F, 0x01, 0x01, 0x21, 0, 0, 0, 0, 0xF7}, false, {}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto time = ParseMtcFullFrame(row.bytes.data(), row.bytes.size());
    ASSERT_EQ(time.has_value(), row.ok);
    if (!row.ok) continue;
    EXPECT_EQ(*time, row.time);
    EXPECT_EQ(MtcTimeText(*time), row.text);
  }
  // A null pointer is refused whatever size comes with it.
  EXPECT_EQ(ParseMtcFullFrame(nullptr, 10), std::nullopt);

  // Fed as an event: it sets the rate and, being a locate, clears the
  // direction until pieces tell it again.
  TMtcStatus status;
  status.FeedQuarterFrame(0x10);
  status.FeedQuarterFrame(0x20);
  ASSERT_EQ(status.Direction(), TMtcDirection::Forward);
  TMyMidiEvent event;
  event.StatusByte = 0xF0;
  event.SysexSize = 10;
  // 0x61 gives rate 3, 30 fps, at hour 1.
  event.SysexData = new std::uint8_t[10]{0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x61, 0, 0, 0, 0xF7};
  status.Feed(event);
  EXPECT_STREQ(status.RateText(), "30 fps");
  EXPECT_EQ(status.Direction(), TMtcDirection::Unknown);
  status.FeedQuarterFrame(0x70);  // piece 7 after the jump: no order yet
  EXPECT_EQ(status.Direction(), TMtcDirection::Unknown);
  // Piece 7 with low nibble 0 sets the rate back to 24 fps.
  EXPECT_STREQ(status.RateText(), "24 fps");
}

}  // namespace
}  // namespace korvane
