#include "monitor/core/eventhistory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "monitor/core/monprocs.h"

namespace korvane {
namespace {

// An event as the input port hands it over: owning its bytes.
struct Event {
  explicit Event(std::uint32_t packed, std::uint32_t time = 0x1234) {
    e.StatusByte = static_cast<std::uint8_t>(packed);
    e.DataByte1 = static_cast<std::uint8_t>(packed >> 8);
    e.DataByte2 = static_cast<std::uint8_t>(packed >> 16);
    e.TimeStamp = time;
  }
  explicit Event(const std::vector<std::uint8_t>& bytes) {
    e.StatusByte = 0xF0;
    e.SysexSize = static_cast<std::uint16_t>(bytes.size());
    e.SysexData = new std::uint8_t[bytes.size()];
    std::copy(bytes.begin(), bytes.end(), e.SysexData);
  }
  TMyMidiEvent e;
};

std::vector<std::uint8_t> Dump(std::size_t size, std::uint8_t fill) {
  std::vector<std::uint8_t> bytes(size, fill);
  bytes.front() = 0xF0;
  bytes.back() = 0xF7;
  return bytes;
}

std::vector<std::string> Lines(const TEventHistory& history) {
  std::vector<std::string> lines;
  for (std::uint64_t line = history.First(); line < history.End(); ++line)
    lines.push_back(history.LineText(line));
  return lines;
}

// Whatever the mix, a line reads exactly as EventLineText made it on arrival.
TEST(EventHistory, LinesReadAsEventLineTextMadeThem) {
  struct Row {
    const char* name;
    std::vector<std::uint8_t> sysex;  // empty: the short message below
    std::uint32_t packed;
  };
  const Row rows[] = {
      {"note on", {}, 0x403C90},
      {"one-byte system message", {}, 0xFE},
      {"running data without status", {}, 0x0040},
      {"short dump", {0xF0, 0x43, 0x10, 0xF7}, 0},
      {"dump longer than a line shows", Dump(300, 0x55), 0},
      {"dump of exactly the limit", Dump(SysexTextLimit, 0x21), 0},
  };
  TEventHistory history(100);
  std::vector<std::string> expected;
  for (const Row& row : rows) {
    Event event = row.sysex.empty() ? Event(row.packed) : Event(row.sysex);
    history.Append(event.e);
    expected.push_back(EventLineText(event.e));
  }
  const std::vector<std::string> lines = Lines(history);
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(lines[i], expected[i]);
  }
}

TEST(EventHistory, TheOldestLeaveAtTheCapacityAndNumbersGoOn) {
  TEventHistory history(3);
  history.AppendNoMessage();
  EXPECT_EQ(history.LineText(0), kNoMessageText);
  // Dumps of different sizes interleaved with short messages, so the byte
  // store must give up exactly the leaving line's bytes.
  std::vector<std::string> all{kNoMessageText};
  for (int i = 0; i < 10; ++i) {
    Event event = i % 3 == 0 ? Event(Dump(5 + 90 * static_cast<std::size_t>(i), std::uint8_t(i)))
                             : Event(0x90u | (std::uint32_t(i) << 8) | (0x40u << 16));
    history.Append(event.e);
    all.push_back(EventLineText(event.e));
  }
  EXPECT_EQ(history.Size(), 3u);
  EXPECT_EQ(history.First(), 8u);
  EXPECT_EQ(history.End(), 11u);
  EXPECT_EQ(Lines(history), std::vector<std::string>(all.end() - 3, all.end()));
  EXPECT_TRUE(history.LineText(7).empty());  // gone

  history.SetCapacity(1);
  EXPECT_EQ(Lines(history), std::vector<std::string>{all.back()});
  history.Clear();
  EXPECT_EQ(history.Size(), 0u);
  EXPECT_EQ(history.First(), 11u);
  Event next(0x403C90);
  history.Append(next.e);
  EXPECT_EQ(history.First(), 11u);
  EXPECT_EQ(history.LineText(11), EventLineText(next.e));
}

TEST(EventHistory, CapacityStaysWithinItsLimits) {
  EXPECT_EQ(TEventHistory(0).Capacity(), 1u);
  EXPECT_EQ(TEventHistory(5'000'000).Capacity(), TEventHistory::kMaxCapacity);
  EXPECT_EQ(TEventHistory().Capacity(), 255u);
}

// A message in three blocks with a clock between them: the last block's
// decoded column tells the whole length, the others say nothing of it; once
// the first block has left, the length is not guessed.
TEST(EventHistory, TheBlockEndingALongMessageTellsItsWholeLength) {
  std::vector<std::uint8_t> first(300, 0x11), middle(300, 0x22), last(100, 0x33);
  first.front() = 0xF0;
  first[1] = 0x7D;
  last.back() = 0xF7;
  TEventHistory history(5);
  history.Append(Event(first).e);
  history.Append(Event(0xF8).e);
  history.Append(Event(middle).e);
  history.Append(Event(last).e);
  history.Append(Event(Dump(10, 0x01)).e);  // whole in one block: nothing added
  const std::uint64_t at = history.First();
  EXPECT_EQ(history.DecodedText(at + 3, {}), "(continued); whole message 700 bytes");
  for (std::uint64_t line : {at, at + 2, at + 4}) {
    SCOPED_TRACE(line - at);
    EXPECT_EQ(history.DecodedText(line, {}).find("whole message"), std::string::npos);
  }
  history.Append(Event(0xF8).e);  // the first block leaves
  EXPECT_EQ(history.DecodedText(at + 3, {}), "(continued)");
}

TEST(HistorySize, ReadFromSectionKorvaneWithinItsRange) {
  struct Row {
    const char* text;
    std::size_t expected;
  };
  const Row rows[] = {
      {"", 255},
      {"[Korvane]\nHistory=100000\n", 100000},
      {"[Korvane]\nHistory=1000000\n", 1000000},
      {"[Korvane]\nHistory=1000001\n", 255},
      {"[Korvane]\nHistory=254\n", 255},
      {"[Korvane]\nHistory=lots\n", 255},
      {"[MidiSet]\nHistory=5000\n", 255},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(ReadHistorySize(TIniText(row.text)), row.expected);
  }
  TIniText ini("[MidiSet]\nInPort=1\n");
  WriteHistorySize(ini, 5000);
  EXPECT_EQ(ReadHistorySize(ini), 5000u);
  EXPECT_EQ(ini.Text().substr(0, 19), "[MidiSet]\nInPort=1\n");
}

}  // namespace
}  // namespace korvane
