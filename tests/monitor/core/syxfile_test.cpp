#include "monitor/core/syxfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

namespace korvane {
namespace {

namespace fs = std::filesystem;

TEST(SyxFilePath, ExtensionRule) {
  struct Case {
    const char* name;
    const char* path;
  };
  const Case cases[] = {
      {"/tmp/dump.syx", "/tmp/dump.syx"}, {"/tmp/DUMP.SYX", "/tmp/DUMP.SYX"},
      {"/tmp/dump", "/tmp/dump.syx"},     {"/tmp/dump.syx.bak", "/tmp/dump.syx.bak.syx"},
      {"/tmp/dump.", "/tmp/dump..syx"},   {"/tmp/my.folder/dump", "/tmp/my.folder/dump.syx"},
      {"dump.Syx", "dump.Syx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SyxFilePath(c.name), c.path);
  }
}

TEST(InOutError, Texts) {
  EXPECT_EQ(InOutErrorText(2), "File not found");
  EXPECT_EQ(InOutErrorText(3), "Invalid filename");
  EXPECT_EQ(InOutErrorText(4), "Too many open files");
  EXPECT_EQ(InOutErrorText(5), "File access denied");
  EXPECT_EQ(InOutErrorText(100), "Read beyond end of file");
  EXPECT_EQ(InOutErrorText(101), "Disk full");
  EXPECT_EQ(InOutErrorText(32), "I/O error 32");
  // Operating-system errors whose own numbers would read as another text.
  EXPECT_EQ(InOutErrorText(InOutCodeFromErrno(ENOSPC)), "Disk full");
  EXPECT_EQ(InOutErrorText(InOutCodeFromErrno(EIO)), "I/O error 162");
}

class SyxFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("korvane-syx-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(SyxFileTest, WriteThenReadRoundTrips) {
  std::vector<std::uint8_t> bytes(500001);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13);
  const std::string path = (dir_ / "big.syx").string();
  {
    SyxFile file = SyxFile::Create(path);
    file.Write(bytes.data(), bytes.size());
    file.Close();
  }
  SyxFile file = SyxFile::OpenForReading(path);
  ASSERT_EQ(file.Size(), bytes.size());
  std::vector<std::uint8_t> back(bytes.size());
  file.Read(back.data(), back.size());
  EXPECT_EQ(back, bytes);
}

TEST_F(SyxFileTest, ReadOnlyFileOpens) {
  const fs::path path = dir_ / "ro.syx";
  std::ofstream(path) << "\xF0\xF7";
  fs::permissions(path, fs::perms::owner_read);
  SyxFile file = SyxFile::OpenForReading(path.string());
  EXPECT_EQ(file.Size(), 2u);
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);  // so it can go
}

// Failures made real without relying on permission bits (tests may run as root).
TEST_F(SyxFileTest, FailuresCarryTheirTexts) {
  auto message = [](auto&& action) -> std::string {
    try {
      action();
    } catch (const EInOutError& e) {
      return e.what();
    }
    return "no error";
  };
  EXPECT_EQ(message([&] { SyxFile::OpenForReading((dir_ / "missing.syx").string()); }),
            "File not found");
#ifdef _WIN32
  // Windows tells a missing folder apart: ERROR_PATH_NOT_FOUND, 3.
  EXPECT_EQ(message([&] { SyxFile::Create((dir_ / "no-such-folder" / "x.syx").string()); }),
            "Invalid filename");
#else
  EXPECT_EQ(message([&] { SyxFile::Create((dir_ / "no-such-folder" / "x.syx").string()); }),
            "File not found");
#endif
  EXPECT_EQ(message([&] { SyxFile::OpenForReading(dir_.string()); }), "File access denied");
  // Saving to a folder's name says the same as opening one.
  EXPECT_EQ(message([&] { SyxFile::Create(dir_.string()); }), "File access denied");
#ifndef _WIN32  // no always-full device there

  // A file system that is always full.
  const fs::path full = dir_ / "full.syx";
  fs::create_symlink("/dev/full", full);
  const std::uint8_t bytes[] = {0xF0, 0x01, 0xF7};
  EXPECT_EQ(message([&] {
              SyxFile file = SyxFile::Create(full.string());
              file.Write(bytes, sizeof bytes);
              file.Close();
            }),
            "Disk full");
#endif
}

#ifndef _WIN32
// A file-size limit makes writes fail as a full disk does (EFBIG, "Disk
// full") without mounting anything; restored when it goes.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t bytes) {
    oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~TFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit old_{};
  void (*oldHandler_)(int) = nullptr;
};

std::vector<std::uint8_t> Dump(std::size_t size, std::uint8_t fill) {
  std::vector<std::uint8_t> bytes(size, fill);
  bytes.front() = 0xF0;
  bytes.back() = 0xF7;
  return bytes;
}

std::vector<std::uint8_t> Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A save that fails part way reports it and leaves the old dump whole, with
// nothing left beside it; one that fails on a new name leaves no file.
TEST_F(SyxFileTest, AFailedSaveKeepsTheOldFile) {
  const std::vector<std::uint8_t> old = Dump(20000, 0x11);
  const fs::path kept = dir_ / "kept.syx";
  std::ofstream(kept, std::ios::binary)
      .write(reinterpret_cast<const char*>(old.data()), static_cast<std::streamsize>(old.size()));
  const std::vector<std::uint8_t> bigger = Dump(49152, 0x22);
  for (const fs::path& path : {kept, dir_ / "new.syx"}) {
    SCOPED_TRACE(path.string());
    std::string error = "no error";
    {
      TFileSizeLimit limit(4096);
      try {
        SyxFile file = SyxFile::Create(path.string());
        file.Write(bigger.data(), bigger.size());
        file.Close();
      } catch (const EInOutError& e) {
        error = e.what();
      }
    }
    EXPECT_EQ(error, "Disk full");
  }
  EXPECT_EQ(Contents(kept), old);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir_)) left.push_back(entry.path().string());
  EXPECT_EQ(left, std::vector<std::string>{kept.string()});
}

// The new dump takes the old one's place: the file keeps its mode, a link
// to it stays a link.
TEST_F(SyxFileTest, ASaveReplacesTheFileAndKeepsItsModeAndLink) {
  const fs::path real = dir_ / "real.syx";
  const fs::path link = dir_ / "link.syx";
  std::ofstream(real) << "\xF0\x01\xF7";
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink(real, link);
  const std::vector<std::uint8_t> dump = Dump(300, 0x33);
  SyxFile file = SyxFile::Create(link.string());
  file.Write(dump.data(), dump.size());
  EXPECT_EQ(Contents(real).size(), 3u);  // untouched until Close
  file.Close();
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Contents(real), dump);
  EXPECT_EQ(fs::status(real).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}
#endif

// A named pipe chosen in a file dialog, with nobody at its other end: opening
// it must not wait for a partner, or the window would freeze.
TEST_F(SyxFileTest, ANamedPipeDoesNotHang) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no named pipes in the file system's folders";
#else
  const fs::path pipe = dir_ / "pipe.syx";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);
  auto within = [&](auto&& action) {
    auto done = std::async(std::launch::async, action);
    if (done.wait_for(std::chrono::seconds(3)) == std::future_status::ready) return true;
    // Free the waiting open by taking the other end for a moment.
    const int fd = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK);
    done.wait();
    if (fd >= 0) ::close(fd);
    return false;
  };
  EXPECT_TRUE(within([&] { EXPECT_EQ(SyxFile::OpenForReading(pipe.string()).Size(), 0u); }));
  EXPECT_TRUE(within([&] { EXPECT_THROW(SyxFile::Create(pipe.string()), EInOutError); }));
#endif
}

}  // namespace
}  // namespace korvane
