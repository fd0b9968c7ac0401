#include "monitor/core/logfile.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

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

}  // namespace
}  // namespace korvane
