#include "monitor/core/logfile.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "monitor/core/shownlines.h"
#include "monitor/core/sysexmessage.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    folder_ = fs::temp_directory_path() / ("korvane-log-" + std::to_string(stamp));
    ASSERT_TRUE(fs::create_directory(folder_));
  }
  void TearDown() override {
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(folder_);
  }
  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static std::string Text(std::uint64_t line) { return "line " + std::to_string(line); }
  std::size_t FilesInFolder() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder_), {}));
  }

  fs::path folder_;
};

TEST_F(LogFileTest, WritesOneLinePerEventAndReplacesAnOldFile) {
  const fs::path path = folder_ / "log.txt";
  std::ofstream(path, std::ios::binary) << "old content that is longer than the new\n";
  WriteLogFile(path.string(), 3, 6, Text);
  EXPECT_EQ(Read(path), "line 3\nline 4\nline 5\n");
  EXPECT_EQ(FilesInFolder(), 1u);  // no temporary file left

  WriteLogFile(path.string(), 0, 0, Text);
  EXPECT_EQ(Read(path), "");
}

// Whatever goes wrong, the old file stays as it was and nothing else is left.
TEST_F(LogFileTest, AFailureLeavesTheOldFileAndNoTemporaryFile) {
  const fs::path path = folder_ / "log.txt";
  std::ofstream(path, std::ios::binary) << "kept\n";

  auto failingLine = [](std::uint64_t line) -> std::string {
    if (line == 2) throw std::runtime_error("no more lines");
    return "x";
  };
  EXPECT_THROW(WriteLogFile(path.string(), 0, 5, failingLine), std::runtime_error);
  EXPECT_EQ(Read(path), "kept\n");
  EXPECT_EQ(FilesInFolder(), 1u);

  // A folder in the way: told, and the folder is left alone.
  fs::create_directory(folder_ / "sub");
  EXPECT_THROW(WriteLogFile((folder_ / "sub").string(), 0, 1, Text), ELogFileError);
  EXPECT_TRUE(fs::is_directory(folder_ / "sub"));

#ifndef _WIN32
  // A file marked read-only is refused, whoever runs the program.
  fs::permissions(path, fs::perms::owner_read, fs::perm_options::replace);
  try {
    WriteLogFile(path.string(), 0, 1, Text);
    ADD_FAILURE() << "a read-only file was replaced";
  } catch (const ELogFileError& e) {
    EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
  }
  EXPECT_EQ(Read(path), "kept\n");
  if (::geteuid() != 0) {  // root writes into any folder
    fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec,
                    fs::perm_options::replace);
    EXPECT_THROW(WriteLogFile((folder_ / "new.txt").string(), 0, 1, Text), ELogFileError);
  }
#endif
  EXPECT_THROW(WriteLogFile("/nonexistent-folder/log.txt", 0, 1, Text), ELogFileError);
}

TEST(LogFilePath, AddsTxtOnlyToANameWithoutExtension) {
  struct Row {
    const char* given;
    const char* written;
  };
  for (const Row& r :
       {Row{"session", "session.txt"}, Row{"/tmp/a.b/session", "/tmp/a.b/session.txt"},
        Row{"session.log", "session.log"}, Row{"session.txt", "session.txt"},
        Row{"/tmp/.hidden", "/tmp/.hidden.txt"}}) {
    SCOPED_TRACE(r.given);
    EXPECT_EQ(LogFilePath(r.given), r.written);
  }
}

// ---- Whole system-exclusive messages ----------------------------------------

// Appends an event as the input port hands it over (the history copies it).
void Add(TEventHistory& history, const std::vector<std::uint8_t>& sysex) {
  TMyMidiEvent event;
  event.StatusByte = 0xF0;
  event.SysexSize = static_cast<std::uint16_t>(sysex.size());
  event.SysexData = new std::uint8_t[sysex.size()];
  std::copy(sysex.begin(), sysex.end(), event.SysexData);
  history.Append(event);
}
void AddShort(TEventHistory& history, std::uint8_t status) {
  TMyMidiEvent event;
  event.StatusByte = status;
  history.Append(event);
}

// One message of `blocks` blocks of `size` bytes, F0 first and F7 last;
// `fill` tells the messages apart.
std::vector<std::vector<std::uint8_t>> Blocks(int blocks, std::size_t size, std::uint8_t fill) {
  std::vector<std::vector<std::uint8_t>> out(static_cast<std::size_t>(blocks),
                                             std::vector<std::uint8_t>(size, fill));
  for (std::size_t i = 0; i < size; ++i)
    out.front()[i] = static_cast<std::uint8_t>((fill + i) & 0x7F);
  out.front().front() = 0xF0;
  out.back().back() = 0xF7;
  return out;
}
std::vector<std::uint8_t> Joined(const std::vector<std::vector<std::uint8_t>>& blocks) {
  std::vector<std::uint8_t> bytes;
  for (const auto& block : blocks) bytes.insert(bytes.end(), block.begin(), block.end());
  return bytes;
}

std::vector<std::string> Saved(const TEventHistory& history, std::uint64_t first,
                               std::uint64_t end) {
  TWholeSysexLog log(history, false, {});
  std::vector<std::string> lines;
  for (std::uint64_t line = first; line < end; ++line)
    if (std::optional<std::string> text = log.LineText(line)) lines.push_back(*text);
  return lines;
}
std::string Whole(const std::vector<std::vector<std::uint8_t>>& blocks) {
  const std::vector<std::uint8_t> bytes = Joined(blocks);
  return WholeSysexLineText(bytes.data(), bytes.size());
}
std::string Marked(const TEventHistory& history, std::uint64_t line) {
  return history.LineText(line) + TWholeSysexLog::kNotWholeText;
}

// A message of three long blocks with a clock between two of them is one
// line of all its bytes, written where its first block stands; a short dump
// is whole too; short messages stay as shown. The file holds the same lines.
TEST_F(LogFileTest, WholeMessagesAreOneLineOfAllTheirBytes) {
  TEventHistory history(100);
  const auto dump = Blocks(3, 300, 0x11);
  const std::vector<std::uint8_t> small{0xF0, 0x43, 0x10, 0x4C, 0xF7};
  AddShort(history, 0xFE);
  Add(history, dump[0]);
  AddShort(history, 0xF8);
  Add(history, dump[1]);
  Add(history, dump[2]);
  Add(history, small);
  const std::vector<std::string> expected{history.LineText(0), Whole(dump), history.LineText(2),
                                          WholeSysexLineText(small.data(), small.size())};
  EXPECT_EQ(Saved(history, 0, 6), expected);
  EXPECT_NE(Whole(dump).find("Sysex (900): F0 "), std::string::npos);
  EXPECT_EQ(Whole(dump).substr(Whole(dump).size() - 3), "F7 ");

  // A selection from the second block on: still the whole message, once.
  EXPECT_EQ(Saved(history, 3, 5), std::vector<std::string>{Whole(dump)});

  TWholeSysexLog log(history, false, {});
  const fs::path path = folder_ / "whole.txt";
  EXPECT_EQ(
      WriteLogFile(path.string(), 0, 6, [&](std::uint64_t line) { return log.LineText(line); }),
      4u);
  std::string text;
  for (const std::string& line : expected) text += line + "\n";
  EXPECT_EQ(Read(path), text);

  // With the decoded column: the decoding of the whole message after it.
  TWholeSysexLog decoded(history, true, {});
  const std::optional<std::string> line = decoded.LineText(1);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, WholeSysexShownLine(Joined(dump), true, {}));
}

// A message the history does not hold whole is never written as if it were:
// its blocks as the log shows them, each marked; a whole one after it stays
// whole. Each case: blocks of 300 bytes appended, then what each saved line
// is ('m' a marked block, 'W' the newer message whole) and the bytes kept
// past the first 200 of the blocks.
TEST(WholeSysexLog, AMessageNotKeptWholeIsWrittenAsShownAndMarked) {
  const auto old = Blocks(2, 300, 0x21);
  const auto newer = Blocks(2, 300, 0x31);
  auto unended = old;
  unended.back().back() = 0x00;
  struct Case {
    const char* name;
    std::size_t capacity;
    std::size_t wholeBytes;
    std::vector<std::vector<std::uint8_t>> blocks;
    std::string saved;
    std::size_t kept;
  };
  constexpr std::size_t kBound = TEventHistory::kDefaultWholeSysexBytes;
  const Case cases[] = {
      // The line that left the history took its rest with it.
      {"first block gone", 3, kBound, {old[0], old[1], newer[0], newer[1]}, "mW", 300},
      {"abandoned for a new F0",
       100,
       kBound,
       {unended[0], unended[1], newer[0], newer[1]},
       "mmW",
       400},
      // Past the bound the oldest rests go first: the newest stays whole.
      {"oldest rests past the bound", 100, 250, {old[0], old[1], newer[0], newer[1]}, "mmW", 200},
      {"block over the bound", 100, 99, {old[0], old[1]}, "mm", 0},
      {"end not come yet", 100, kBound, {old[0]}, "m", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TEventHistory history(c.capacity, c.wholeBytes);
    for (const auto& block : c.blocks) Add(history, block);
    EXPECT_EQ(history.WholeSysexBytes(), c.kept);
    std::vector<std::string> expected;
    std::uint64_t line = history.First();
    for (const char kind : c.saved) {
      if (kind == 'm') {
        expected.push_back(Marked(history, line++));
      } else {
        expected.push_back(Whole(newer));
        line += newer.size();
      }
    }
    EXPECT_EQ(Saved(history, history.First(), history.End()), expected);
  }
}

}  // namespace
}  // namespace korvane
