/*
 * These tests cover TShownLines, a filtered view over a TEventHistory. The view has its own line
 * numbers, and HistoryLine maps each of them back to a history line. Sync catches the view up with
 * lines appended to the history or dropped from its top. SetFilter re-applies a filter to the kept
 * lines under fresh numbers, and Hidden counts the kept lines the filter leaves out. The same file
 * also checks ShownLineText's decoded column, the log-view settings stored in ini text, and
 * TEventHistory::MessageBytes.
 */
#include "monitor/core/shownlines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monitor/core/monprocs.h"

namespace korvane {
namespace {

// Appends one short message.
void Add(TEventHistory& h, int status, int d1 = 0, int d2 = 0) {
  TMyMidiEvent e;
  e.StatusByte = static_cast<std::uint8_t>(status);
  e.DataByte1 = static_cast<std::uint8_t>(d1);
  e.DataByte2 = static_cast<std::uint8_t>(d2);
  // The timestamp is fixed, because no test here looks at it.
  e.TimeStamp = 0x100;
  h.Append(e);
}

// The status bytes of the shown lines, oldest first.
std::vector<int> ShownStatus(const TEventHistory& h, const TShownLines& shown) {
  // Walks the view's numbers from First up to End, mapping each one to its history line.
  std::vector<int> out;
  for (std::uint64_t l = shown.First(); l < shown.End(); ++l)
    out.push_back(h.Record(shown.HistoryLine(l)).StatusByte);
  return out;
}

// Trace: the kept lines are 90 F8 B0 F8, and the clock filter hides both F8s. Adding FE and C0
// pushes out 90 and the first F8, leaving B0 F8 FE C0. F8 and FE are hidden, so B0 and C0 are
// shown. After ten more lines, only the last four are kept: 80 F8 80 F8.
TEST(ShownLines, FilterOverKeptHistoryAndNewLines) {
  // Capacity 4: the history drops lines at the top while the filter holds.
  TEventHistory h(4);
  TShownLines shown(h);
  for (int s : {0x90, 0xF8, 0xB0, 0xF8}) Add(h, s);
  shown.Sync();
  EXPECT_EQ(shown.End() - shown.First(), 4u);
  EXPECT_EQ(shown.Hidden(), 0u);

  TEventFilter clock;
  clock.HideClockAndSensing(true);
  const std::uint64_t endBefore = shown.End();
  shown.SetFilter(clock);  // applies to what is kept
  EXPECT_EQ(ShownStatus(h, shown), (std::vector<int>{0x90, 0xB0}));
  EXPECT_EQ(shown.Hidden(), 2u);
  // Old numbers are never reused, so a caller holding one cannot mistake it for a new line.
  EXPECT_GT(shown.First(), endBefore) << "numbers of a new filter are new numbers";

  Add(h, 0xFE);
  Add(h, 0xC0, 5);  // 0x90 and the first clock leave at the top
  shown.Sync();
  EXPECT_EQ(ShownStatus(h, shown), (std::vector<int>{0xB0, 0xC0}));
  EXPECT_EQ(shown.Hidden(), 2u);

  // More lines than the capacity between two looks.
  for (int i = 0; i < 10; ++i) Add(h, i % 2 ? 0xF8 : 0x80);
  shown.Sync();
  EXPECT_EQ(ShownStatus(h, shown), (std::vector<int>{0x80, 0x80}));

  const std::uint64_t filteredEnd = shown.End();
  shown.SetFilter(TEventFilter());
  EXPECT_EQ(shown.End() - shown.First(), 4u);
  EXPECT_GT(shown.First(), filteredEnd);
  EXPECT_EQ(shown.Hidden(), 0u);
  // Clearing the history and syncing leaves an empty view, with First equal to End.
  h.Clear();
  shown.Sync();
  EXPECT_EQ(shown.First(), shown.End());
}

// Hiding channel 2 hides 0x91 and 0x81, whose low nibble 1 is channel 2 when channels are counted
// from 1. The no-message line (status 0) and the system messages F8 and F0 stay.
TEST(ShownLines, ChannelFilterKeepsSystemAndNoMessageLines) {
  TEventHistory h;
  h.AppendNoMessage();
  for (int s : {0x90, 0x91, 0xF8, 0x81, 0xF0}) Add(h, s);
  TShownLines shown(h);
  TEventFilter filter;
  filter.SetChannelHidden(2, true);
  shown.SetFilter(filter);
  EXPECT_EQ(ShownStatus(h, shown), (std::vector<int>{0, 0x90, 0xF8, 0xF0}));
  EXPECT_EQ(shown.Hidden(), 2u);
}

TEST(ShownLines, DecodedColumn) {
  TEventHistory h;
  h.AppendNoMessage();
  Add(h, 0x90, 60, 100);
  Add(h, 0xF8);
  // c3 sets its first member, which switches the note names so that note 60 reads C3 instead of
  // C4.
  const TDecodeOptions c4, c3{true};
  for (std::uint64_t l = h.First(); l < h.End(); ++l)
    EXPECT_EQ(ShownLineText(h, l, false, c3), h.LineText(l)) << "off: the line as ever";
  EXPECT_EQ(ShownLineText(h, 0, true, c4), kNoMessageText);
  EXPECT_EQ(ShownLineText(h, 2, true, c4), h.LineText(2)) << "nothing to decode";
  const std::string note = ShownLineText(h, 1, true, c4);
  // rfind with position 0 tests for a prefix: the decoded text begins with the plain line text.
  ASSERT_EQ(note.rfind(h.LineText(1), 0), 0u) << note;
  EXPECT_NE(note.find("C4"), std::string::npos) << note;
  EXPECT_NE(ShownLineText(h, 1, true, c3).find("C3"), std::string::npos);
}

// Reading from text that has no log-view entries gives the defaults. Writing keeps the existing
// text as an untouched prefix, and the values read back equal those written.
TEST(ShownLines, SettingsRoundTripLeavesOtherSectionsAlone) {
  const std::string midiSet = "[MidiSet]\nInPort=3\nodd line = kept\n";
  TIniText ini(midiSet);
  EXPECT_EQ(ReadLogViewSettings(ini).Decoded, false);
  EXPECT_TRUE(ReadLogViewSettings(ini).Filter.IsEmpty());
  TLogViewSettings s;
  s.Filter.SetClassHidden(TMessageClass::ActiveSensing, true);
  s.Filter.SetChannelHidden(16, true);
  s.Decoded = true;
  s.MiddleCIsC3 = true;
  WriteLogViewSettings(ini, s);
  EXPECT_EQ(ini.Text().rfind(midiSet, 0), 0u) << ini.Text();
  const TLogViewSettings back = ReadLogViewSettings(ini);
  EXPECT_EQ(back.Filter, s.Filter);
  EXPECT_TRUE(back.Decoded);
  EXPECT_TRUE(back.MiddleCIsC3);
  // A damaged filter hides nothing.
  TIniText damaged("[Korvane]\nEventFilter=classes=zz\n");
  EXPECT_TRUE(ReadLogViewSettings(damaged).Filter.IsEmpty());
}

// MessageBytes copies only as many bytes as the status byte carries. A program change gives 2, a
// clock 1, a song position 3 and a quarter frame 2, whatever was stored beyond that.
TEST(EventHistoryBytes, MessageBytesAsTheMessageCarries) {
  struct Row {
    const char* name;
    std::vector<std::uint8_t> in;
    std::vector<std::uint8_t> bytes;
  };
  const Row rows[] = {
      {"note on", {0x90, 60, 100}, {0x90, 60, 100}},
      {"program", {0xC3, 5, 99}, {0xC3, 5}},
      {"clock", {0xF8, 1, 2}, {0xF8}},
      {"song position", {0xF2, 1, 2}, {0xF2, 1, 2}},
      {"quarter frame", {0xF1, 0x23, 9}, {0xF1, 0x23}},
  };
  TEventHistory h;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Add(h, row.in[0], row.in[1], row.in[2]);
    std::uint8_t out[8];
    // End() - 1 is the line just appended.
    const std::size_t n = h.MessageBytes(h.End() - 1, out, sizeof out);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + n), row.bytes);
  }
  h.AppendNoMessage();
  std::uint8_t out[4];
  // A no-message line and a number at End() or beyond both give zero bytes.
  EXPECT_EQ(h.MessageBytes(h.End() - 1, out, 4), 0u);
  EXPECT_EQ(h.MessageBytes(h.End(), out, 4), 0u);
}

}  // namespace
}  // namespace korvane
