// The byte parser shared by every input stream and the JACK output: what
// each byte of a stream makes, running status, real time inside messages
// and system-exclusive messages cut short included.
#include "platform/common/midi_parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace korvane {
namespace {

using Kind = MidiParser::Kind;

// One step as text: "." nothing, "[" sysex start, "b" sysex byte, "]" sysex
// end, or the short message's bytes in hex; "!" before it when a sysex was
// cut short.
std::string Text(const MidiParser::Step& step) {
  std::string text = step.cut ? "!" : "";
  switch (step.kind) {
    case Kind::kNothing:
      return text + ".";
    case Kind::kSysexStart:
      return text + "[";
    case Kind::kSysexByte:
      return text + "b";
    case Kind::kSysexEnd:
      return text + "]";
    case Kind::kShort:
      break;
  }
  for (int i = 0; i < step.length; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", (step.packed >> (8 * i)) & 0xFF);
    text += hex;
  }
  return text;
}

TEST(MidiParser, CutsAStreamIntoItsMessages) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string steps;  // one Text per byte, separated by spaces
  };
  const Case cases[] = {
      {"running status", {0x90, 0x3C, 0x40, 0x3E, 0x40}, ". . 903C40 . 903E40"},
      {"one data byte, running", {0xC0, 0x05, 0x06}, ". C005 C006"},
      {"stray data before any status", {0x3C, 0x40, 0x90, 0x3C, 0x00}, ". . . . 903C00"},
      {"real time inside a message", {0x90, 0x3C, 0xF8, 0x40}, ". . F8 903C40"},
      {"real time keeps running status",
       {0x90, 0x3C, 0x40, 0xFE, 0x3E, 0x40},
       ". . 903C40 FE . 903E40"},
      {"system common ends running status",
       {0x90, 0x3C, 0x40, 0xF1, 0x10, 0x3E, 0x40},
       ". . 903C40 . F110 . ."},
      {"a lone end ends running status", {0x90, 0x3C, 0x40, 0xF7, 0x3E, 0x40}, ". . 903C40 . . ."},
      {"one- and three-byte system common", {0xF6, 0xF2, 0x01, 0x02}, "F6 . . F20102"},
      {"sysex with real time inside", {0xF0, 0x01, 0xF8, 0x02, 0xF7}, "[ b F8 b ]"},
      {"sysex ends running status",
       {0x90, 0x3C, 0x40, 0xF0, 0xF7, 0x3E, 0x40},
       ". . 903C40 [ ] . ."},
      {"sysex cut short by a status", {0xF0, 0x01, 0x90, 0x3C, 0x40}, "[ b !. . 903C40"},
      {"sysex cut short by another", {0xF0, 0x01, 0xF0, 0x02, 0xF7}, "[ b ![ b ]"},
      {"sysex cut short by a one-byte message", {0xF0, 0x01, 0xF6, 0x02}, "[ b !F6 ."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MidiParser parser;
    std::string steps;
    for (const std::uint8_t b : c.bytes) {
      // Look tells what Take does, and changes nothing.
      const std::string looked = Text(parser.Look(b));
      EXPECT_EQ(Text(parser.Look(b)), looked);
      const std::string taken = Text(parser.Take(b));
      EXPECT_EQ(taken, looked);
      steps += (steps.empty() ? "" : " ") + taken;
    }
    EXPECT_EQ(steps, c.steps);
  }
}

void Feed(MidiParser& parser, const std::vector<std::uint8_t>& bytes) {
  for (const std::uint8_t b : bytes) parser.Take(b);
}

// What the owner of the parser does from outside: a sysex given up, or
// everything forgotten.
TEST(MidiParser, AGivenUpSysexAndAResetLeaveNothingToContinue) {
  MidiParser parser;
  Feed(parser, {0x90, 0x3C, 0x40, 0xF0});
  EXPECT_TRUE(parser.InSysex());
  parser.EndSysex();
  EXPECT_FALSE(parser.InSysex());
  EXPECT_EQ(Text(parser.Take(0x01)), ".") << "a data byte after a sysex is stray";

  Feed(parser, {0xB0, 0x07});
  parser.Reset();
  EXPECT_EQ(Text(parser.Take(0x64)), ".") << "a reset forgets the message half-collected";
  Feed(parser, {0xB0, 0x07, 0x64, 0x0A});
  EXPECT_EQ(Text(parser.Take(0x7F)), "B00A7F") << "running status after a whole message";
}

}  // namespace
}  // namespace korvane
