/*
 * Tests the event filter in several ways. It checks how each of the 256 status bytes maps to a
 * message class. It checks hiding by a 32-bit class mask and by a 16-bit channel mask, and that
 * the per-status lookup stays in step with each setter. It also checks class names in both
 * directions, parsing of comma lists of classes and channel ranges, and the settings-text round
 * trip. The parsers and FromSettingsText are required to leave their outputs untouched whenever
 * they fail.
 */
#include "monitor/core/eventfilter.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane {
namespace {

using C = TMessageClass;

// A class's enum value is its bit position in the class masks, so every value must stay below 32
// for the shift to be defined.
constexpr std::uint32_t Bit(C c) {
  return 1u << static_cast<int>(c);
}

TEST(EventFilter, ClassOfEveryStatusByte) {
  struct Row {
    int first, last;
    C cls;
  };
  // Consecutive, inclusive status ranges in ascending order. F7 counts as system exclusive like
  // F0, and the gaps F4, F5, F9 and FD, together with every data byte, are Undefined.
  const Row rows[] = {
      {0x00, 0x7F, C::Undefined},
      {0x80, 0x8F, C::NoteOff},
      {0x90, 0x9F, C::NoteOn},
      {0xA0, 0xAF, C::KeyAftertouch},
      {0xB0, 0xBF, C::ControlChange},
      {0xC0, 0xCF, C::ProgramChange},
      {0xD0, 0xDF, C::ChannelAftertouch},
      {0xE0, 0xEF, C::PitchBend},
      {0xF0, 0xF0, C::SystemExclusive},
      {0xF1, 0xF1, C::MtcQuarterFrame},
      {0xF2, 0xF2, C::SongPosition},
      {0xF3, 0xF3, C::SongSelect},
      {0xF4, 0xF5, C::Undefined},
      {0xF6, 0xF6, C::TuneRequest},
      {0xF7, 0xF7, C::SystemExclusive},
      {0xF8, 0xF8, C::TimingClock},
      {0xF9, 0xF9, C::Undefined},
      {0xFA, 0xFC, C::Transport},
      {0xFD, 0xFD, C::Undefined},
      {0xFE, 0xFE, C::ActiveSensing},
      {0xFF, 0xFF, C::SystemReset},
  };
  // Counts each status checked; comparing the total with 256 confirms the ranges add up to every
  // byte value.
  int covered = 0;
  for (const Row& row : rows) {
    for (int s = row.first; s <= row.last; ++s, ++covered) {
      SCOPED_TRACE(s);
      EXPECT_EQ(ClassOfStatus(static_cast<std::uint8_t>(s)), row.cls);
    }
  }
  EXPECT_EQ(covered, 256);

  // A continuation block of a long dump keeps status F0 but not the byte F0.
  std::uint8_t bytes[] = {0x12, 0x34, 0xF7};
  TMyMidiEvent block;
  block.StatusByte = 0xF0;
  block.SysexData = new std::uint8_t[3];
  std::copy(bytes, bytes + 3, block.SysexData);
  block.SysexSize = 3;
  // The class is taken from StatusByte, since the first data byte here is 12.
  EXPECT_EQ(ClassOf(block), C::SystemExclusive);
}

TEST(EventFilter, HidesByClassAndByChannelOfChannelMessagesOnly) {
  struct Row {
    const char* name;
    std::uint32_t classes;
    std::uint16_t channels;
    std::uint8_t status;
    bool hidden;
  };
  // Channel n is bit n - 1, so channel 10 is bit 9 and reaches statuses ending in 9, such as 0x99
  // and 0xB9.
  const std::uint16_t ch10 = 1u << 9;
  const Row rows[] = {
      {"empty filter hides nothing", 0, 0, 0x90, false},
      {"empty filter, clock", 0, 0, 0xF8, false},
      {"class hidden", Bit(C::NoteOn), 0, 0x95, true},
      {"other class", Bit(C::NoteOn), 0, 0x85, false},
      {"channel 10 hidden", 0, ch10, 0x99, true},
      {"channel 10, other message kind", 0, ch10, 0xB9, true},
      {"channel 9 shown", 0, ch10, 0x98, false},
      {"channel 1 is bit 0", 0, 1, 0xC0, true},
      {"channel 16 is bit 15", 0, 0x8000, 0xEF, true},
      // The low nibble of a system status is no channel.
      {"all channels, clock", 0, 0xFFFF, 0xF8, false},
      {"all channels, sysex", 0, 0xFFFF, 0xF0, false},
      {"all channels, sensing", 0, 0xFFFF, 0xFE, false},
      {"transport hides start", Bit(C::Transport), 0, 0xFA, true},
      {"transport hides stop", Bit(C::Transport), 0, 0xFC, true},
      {"undefined hides F9", Bit(C::Undefined), 0, 0xF9, true},
      {"undefined hides a data byte", Bit(C::Undefined), 0, 0x45, true},
      {"sysex hides a lone F7", Bit(C::SystemExclusive), 0, 0xF7, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The class mask comes first, then the channel mask; zero in both hides nothing.
    const TEventFilter filter(row.classes, row.channels);
    TMyMidiEvent event;
    event.StatusByte = row.status;
    // Only StatusByte is set, so whether an event is hidden depends on its status byte alone.
    EXPECT_EQ(filter.Hides(event), row.hidden);
  }
}

TEST(EventFilter, ChangesRebuildTheStatusTable) {
  TEventFilter filter;
  EXPECT_TRUE(filter.IsEmpty());
  filter.HideClockAndSensing(true);
  EXPECT_TRUE(filter.HidesClockAndSensing());
  // Clock F8 and sensing FE become hidden while transport FA stays shown.
  EXPECT_TRUE(filter.HidesStatus(0xF8));
  EXPECT_TRUE(filter.HidesStatus(0xFE));
  EXPECT_FALSE(filter.HidesStatus(0xFA));

  // Channels here are numbered 1 to 16, so channel 3 hides status 0x92, whose low nibble is 2.
  filter.SetChannelHidden(3, true);
  filter.SetClassHidden(C::ProgramChange, true);
  EXPECT_TRUE(filter.HidesStatus(0x92));
  // Status 0xC5 is on channel 6, which is not hidden, so it is hidden through the ProgramChange
  // class.
  EXPECT_TRUE(filter.HidesStatus(0xC5));
  filter.SetChannelHidden(3, false);
  EXPECT_FALSE(filter.HidesStatus(0x92));
  filter.SetChannelHidden(0, true);  // no such channel: ignored
  filter.SetChannelHidden(17, true);
  // Channel 3 was shown again and channels 0 and 17 were ignored, so no channel bit remains.
  EXPECT_EQ(filter.HiddenChannels(), 0);

  // Showing clock and sensing again leaves the other choices alone.
  filter.HideClockAndSensing(false);
  EXPECT_FALSE(filter.HidesStatus(0xF8));
  EXPECT_TRUE(filter.ClassHidden(C::ProgramChange));
  EXPECT_FALSE(filter.IsEmpty());
  filter.Clear();
  EXPECT_TRUE(filter.IsEmpty());
  // Clear must also rebuild the status lookup, or 0xC5 would still read as hidden.
  EXPECT_FALSE(filter.HidesStatus(0xC5));
}

TEST(EventFilter, NamesRoundTrip) {
  for (int i = 0; i < kMessageClassCount; ++i) {
    const auto c = static_cast<C>(i);
    SCOPED_TRACE(MessageClassName(c));
    // Both the short and the long name of every class must map back to that class.
    EXPECT_EQ(MessageClassFromName(MessageClassShortName(c)), c);
    EXPECT_EQ(MessageClassFromName(MessageClassName(c)), c);
  }
  // Matching ignores case, and it also accepts the spaced long name. A near miss such as a plural,
  // or an empty string, gives nullopt.
  EXPECT_EQ(MessageClassFromName("CLOCK"), C::TimingClock);
  EXPECT_EQ(MessageClassFromName("active sensing"), C::ActiveSensing);
  EXPECT_EQ(MessageClassFromName("clocks"), std::nullopt);
  EXPECT_EQ(MessageClassFromName(""), std::nullopt);
}

TEST(EventFilter, ParseLists) {
  struct Row {
    const char* text;
    bool ok;
    std::uint32_t mask;     // when ok
    const char* errorPart;  // when not
  };
  // Items are trimmed of spaces and matched without regard to case, and a repeated item just sets
  // its bit again. An empty item, including one left by a trailing comma, fails the whole list.
  // The message for an unknown name lists the known names.
  const Row classRows[] = {
      {"", true, 0, nullptr},
      {"clock,sensing", true, Bit(C::TimingClock) | Bit(C::ActiveSensing), nullptr},
      {" clock , Sensing ,clock", true, Bit(C::TimingClock) | Bit(C::ActiveSensing), nullptr},
      {"transport", true, Bit(C::Transport), nullptr},
      {"clock,bogus", false, 0, "unknown message class \"bogus\"; known: noteoff, noteon"},
      {"clock,,sensing", false, 0, "empty item"},
      {"clock,", false, 0, "empty item"},
  };
  for (const Row& row : classRows) {
    SCOPED_TRACE(row.text);
    // Preset to a value no list gives, so the failure branch can prove the mask was not touched.
    std::uint32_t mask = 0xDEAD;
    std::string error;
    ASSERT_EQ(ParseClassList(row.text, mask, error), row.ok) << error;
    if (row.ok) {
      EXPECT_EQ(mask, row.mask);
    } else {
      EXPECT_EQ(mask, 0xDEADu);
      EXPECT_NE(error.find(row.errorPart), std::string::npos) << error;
    }
  }

  // "1,2,10-12" sets bits 0 and 1 (0x0003) and bits 9 to 11 (0x0E00), giving 0x0E03. A lone "5-5"
  // is the single bit 0x0010. Spaces around numbers and around the dash are allowed. A value
  // outside 1-16, a reversed range, a dash without a number on both sides, a fraction or a number
  // too long to read is each rejected with its own message.
  const Row channelRows[] = {
      {"", true, 0, nullptr},
      {"1,2,10-12", true, 0x0E03, nullptr},
      {" 16 , 1 - 3 ", true, 0x8007, nullptr},
      {"5-5", true, 0x0010, nullptr},
      {"1-16", true, 0xFFFF, nullptr},
      {"0", false, 0, "\"0\" is outside 1-16"},
      {"15-17", false, 0, "\"15-17\" is outside 1-16"},
      {"12-10", false, 0, "\"12-10\" runs backwards"},
      {"x", false, 0, "\"x\" is not a number"},
      {"3-", false, 0, "\"3-\" is not a number"},
      {"-3", false, 0, "\"-3\" is not a number"},
      {"1.5", false, 0, "\"1.5\" is not a number"},
      {"99999999999", false, 0, "is not a number"},
      {"1,,2", false, 0, "empty item"},
  };
  for (const Row& row : channelRows) {
    SCOPED_TRACE(row.text);
    std::uint16_t mask = 0xBEEF;
    std::string error;
    ASSERT_EQ(ParseChannelList(row.text, mask, error), row.ok) << error;
    if (row.ok) {
      EXPECT_EQ(mask, row.mask);
    } else {
      EXPECT_EQ(mask, 0xBEEF);
      EXPECT_NE(error.find(row.errorPart), std::string::npos) << error;
    }
  }
}

TEST(EventFilter, SettingsText) {
  const TEventFilter filter(Bit(C::TimingClock) | Bit(C::ActiveSensing), 0x0201);
  // Classes are written as eight hex digits and channels as four. The clock and sensing bits give
  // 0x5000, and channels 1 and 10 give 0x0201.
  EXPECT_EQ(filter.SettingsText(), "classes=00005000 channels=0201");
  TEventFilter back;
  ASSERT_TRUE(back.FromSettingsText(filter.SettingsText()));
  EXPECT_EQ(back, filter);
  EXPECT_TRUE(back.HidesStatus(0xF8));
  // Channel 10 survives the round trip, so the reloaded filter hides 0x99.
  EXPECT_TRUE(back.HidesStatus(0x99));

  // Keys ignore case, surrounding spaces are allowed, and hex values may be short or lower case.
  ASSERT_TRUE(back.FromSettingsText("  CLASSES=1 channels=ffff "));
  EXPECT_EQ(back, TEventFilter(Bit(C::NoteOff), 0xFFFF));
  // Bits of classes this version doesn't know are dropped, not kept hidden.
  ASSERT_TRUE(back.FromSettingsText("classes=FFFFFFFF channels=0000"));
  EXPECT_EQ(back.HiddenClasses(), kAllClassesMask);

  // A damaged value leaves the filter as it was.
  const char* bad[] = {
      "",
      "classes=5000",
      "channels=0000 classes=5000",
      "classes=5000 channels=10000",
      "classes=123456789 channels=0",
      "classes= channels=0",
      "classes=50G0 channels=0",
      "classes=-1 channels=0",
      "classes=5000 channels=0 more",
      "classes:5000 channels:0",
  };
  // A copy taken before the bad inputs, so each failed parse can be compared with it.
  const TEventFilter before = back;
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(back.FromSettingsText(text));
    EXPECT_EQ(back, before);
  }
}

}  // namespace
}  // namespace korvane
