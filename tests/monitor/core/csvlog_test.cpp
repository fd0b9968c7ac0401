/*
 * Tests the CSV export of monitored events: quoting a single field, building one row from an event
 * or from its history record, and writing a file that starts with the header row.
 */
#include "monitor/core/csvlog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace korvane {
namespace {

namespace fs = std::filesystem;

TEST(CsvLogTest, FieldsQuotedOnlyWhenTheyMustBe) {
  struct TCase {
    const char* Text;
    const char* Field;
  };
  // A field is quoted only when it holds a comma, a double quote, a CR or an LF. Inner quotes are
  // doubled, and empty or plain text stays as it is.
  const TCase cases[] = {
      {"", ""},
      {"ch 1, C4, velocity 100", "\"ch 1, C4, velocity 100\""},
      {"Roland \"GS\" reset", "\"Roland \"\"GS\"\" reset\""},
      {"\"", "\"\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
      {"Timing Clock", "Timing Clock"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(CsvField(c.Text), c.Field);
  }
}

TEST(CsvLogTest, OneRowPerEvent) {
  struct TCase {
    std::uint32_t Time;
    std::vector<std::uint8_t> Message;
    const char* Columns;  // all but the decoded text, which is the decoder's
  };
  const TCase cases[] = {
      {1234, {0x90, 0x3C, 0x64}, "1234,90,3C 64,Note On,"},
      {0, {0xC9, 0x05}, "0,C9,05,Program Change,"},
      {4294967295u, {0xF8}, "4294967295,F8,,Timing Clock,"},
      {7, {0xF1, 0x23}, "7,F1,23,MTC Quarter Frame,"},
      {9, {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, "9,F0,F0 7E 7F 06 01 F7,Sysex (6),"},
  };
  // The columns are the decimal time, the status in hex, the data bytes that status carries, and
  // the name. The 0x55 filler must never show, and a sysex block appears whole, from F0 to F7.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Columns);
    TMyMidiEvent event;
    event.TimeStamp = c.Time;
    event.StatusByte = c.Message[0];
    if (c.Message[0] == 0xF0) {
      event.SysexSize = static_cast<std::uint16_t>(c.Message.size());
      event.SysexData = new std::uint8_t[c.Message.size()];
      std::copy(c.Message.begin(), c.Message.end(), event.SysexData);
    } else {
      event.DataByte1 = c.Message.size() > 1 ? c.Message[1] : 0;
      event.DataByte2 = c.Message.size() > 2 ? c.Message[2] : 0x55;  // not on the wire
    }
    const std::string row = CsvRow(event, {});
    EXPECT_EQ(row, c.Columns + CsvField(DecodeEvent(event, {})));

    // The same row from the history's record of it.
    TEventHistory history(4);
    // A four-slot history holding the event must give the same row as the event itself.
    history.Append(event);
    EXPECT_EQ(CsvRow(history, history.First(), {}), row);
  }
}

TEST(CsvLogTest, AFileWithItsHeaderRow) {
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  const fs::path path = fs::temp_directory_path() / ("korvane-" + std::to_string(stamp) + ".csv");
  WriteCsvFile(path.string(), 5, 8, [](std::uint64_t line) {
    return line == 6 ? std::string() : "row " + std::to_string(line);
  });
  std::ostringstream text;
  {
    std::ifstream in(path, std::ios::binary);  // closed before the file is removed
    text << in.rdbuf();
  }
  EXPECT_EQ(text.str(), std::string(kCsvHeaderRow) + "\r\nrow 5\r\nrow 7\r\n");
  fs::remove(path);
}

}  // namespace
}  // namespace korvane
