// .syx files: the raw bytes of a system-exclusive dump, no header. File
// errors carry the numbers and texts users know them by ("File not found",
// "Disk full", ...).
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace korvane {

class EInOutError : public std::runtime_error {
 public:
  explicit EInOutError(int code);
  int ErrorCode;
};

// "File not found" (2), "Invalid filename" (3), "Too many open files" (4),
// "File access denied" (5), "Read beyond end of file" (100), "Disk full"
// (101), otherwise "I/O error <code>".
std::string InOutErrorText(int code);
// The file error number for an errno value.
int InOutCodeFromErrno(int err);
#ifdef _WIN32
// The file error number for a Windows error code: the code itself, which is
// what the texts above were written for.
int InOutCodeFromSystemError(unsigned long error);
#endif

// The name the dialog returned, with ".syx" appended unless the extension of
// its last path component already is ".syx" in any letter case.
std::string SyxFilePath(const std::string& name);

// One open file, closed on every path. Reads and writes are whole blocks.
class SyxFile {
 public:
  // A file to write. A file on disk (new or old) is written to a temporary
  // file beside it that replaces it only when Close succeeds, so a failed
  // save (a full disk) leaves the old dump whole; the replaced file keeps its
  // mode, and a symbolic link its target. A named pipe or a device is
  // written directly. A file marked read-only is refused ("File access
  // denied"), as is a folder.
  static SyxFile Create(const std::string& path);
  // Opens an existing file for reading only.
  static SyxFile OpenForReading(const std::string& path);

  SyxFile(SyxFile&& other) noexcept;
  SyxFile& operator=(SyxFile&&) = delete;
  SyxFile(const SyxFile&) = delete;
  ~SyxFile();

  std::uint64_t Size() const;
  void Write(const std::uint8_t* data, std::size_t count);
  void Read(std::uint8_t* data, std::size_t count);
  // Reports an error that only closing reveals (data that could not be
  // stored). For a created file, this is where it takes the old one's place;
  // a file dropped without Close, or whose Close fails, leaves the old one.
  void Close();

 private:
#ifdef _WIN32
  using Native = void*;  // a file HANDLE; null when closed
  static constexpr Native kClosed = nullptr;
#else
  using Native = int;  // a file descriptor
  static constexpr Native kClosed = -1;
#endif
  explicit SyxFile(Native file) : file_(file) {}
  void Discard() noexcept;
  Native file_ = kClosed;
  // Set while writing through a temporary file: its name, and the file it replaces.
  std::string temp_;
  std::string target_;
#ifdef _WIN32
  bool replaces_ = false;  // the target was there before
#endif
};

}  // namespace korvane
