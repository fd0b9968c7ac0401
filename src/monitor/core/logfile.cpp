#include "monitor/core/logfile.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "monitor/core/shownlines.h"
#include "monitor/core/tempfile.h"

namespace korvane {

namespace {

[[noreturn]] void Fail(const std::string& path, const std::string& cause) {
  throw ELogFileError("The log could not be saved to " + path + ": " + cause);
}

// The new file beside the old one, which it replaces whole once complete.
class TTempFile {
 public:
  explicit TTempFile(const std::string& path);
  ~TTempFile();
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;

  void Write(std::string_view bytes);
  // Stored, closed and renamed over the target.
  void Commit();

 private:
  [[noreturn]] void FailNow();
  std::string path_;
  std::string temp_;
  bool exists_ = false;
  bool done_ = false;
#ifdef _WIN32
  HANDLE file_ = INVALID_HANDLE_VALUE;
#else
  int fd_ = -1;
#endif
};

#ifndef _WIN32

TTempFile::TTempFile(const std::string& path) : path_(path) {
  struct stat st {};
  exists_ = ::stat(path.c_str(), &st) == 0;
  if (exists_) {
    // Renaming would replace a folder's entry that is not ours to replace,
    // or a file its owner marked read-only.
    if (!S_ISREG(st.st_mode)) Fail(path, std::strerror(EISDIR));
    if ((st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0)
      Fail(path, std::strerror(EACCES));
  }
  // A new file gets 0666 less the process's mask, from the kernel; an
  // existing one keeps its own mode.
  fd_ = CreateTemporary(path, exists_ ? (st.st_mode & 0666) : 0666, temp_);
  if (fd_ < 0) Fail(path, std::strerror(errno));
  if (exists_) static_cast<void>(::fchmod(fd_, st.st_mode & 07777));
}

TTempFile::~TTempFile() {
  if (done_) return;
  if (fd_ >= 0) ::close(fd_);
  ::unlink(temp_.c_str());
}

void TTempFile::FailNow() {
  const int err = errno;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  ::unlink(temp_.c_str());
  done_ = true;
  Fail(path_, std::strerror(err));
}

void TTempFile::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      FailNow();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void TTempFile::Commit() {
  // Stored before it replaces the old file, so a crash leaves one or the other.
  if (::fsync(fd_) != 0) FailNow();
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 || ::rename(temp_.c_str(), path_.c_str()) != 0) FailNow();
  done_ = true;
}

#else

TTempFile::TTempFile(const std::string& path)
    : path_(path), temp_(path + ".~" + std::to_string(::GetCurrentProcessId())) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  exists_ = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists_ && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) Fail(path, "it is a folder");
  if (exists_ && (attributes & FILE_ATTRIBUTE_READONLY) != 0) Fail(path, "the file is read-only");
  file_ = ::CreateFileA(temp_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file_ == INVALID_HANDLE_VALUE) FailNow();
}

TTempFile::~TTempFile() {
  if (done_) return;
  if (file_ != INVALID_HANDLE_VALUE) ::CloseHandle(file_);
  ::DeleteFileA(temp_.c_str());
}

void TTempFile::FailNow() {
  const DWORD error = ::GetLastError();
  if (file_ != INVALID_HANDLE_VALUE) ::CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
  ::DeleteFileA(temp_.c_str());
  done_ = true;
  Fail(path_, "system error " + std::to_string(error));
}

void TTempFile::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD n = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    if (!::WriteFile(file_, bytes.data(), chunk, &n, nullptr) || n == 0) FailNow();
    bytes.remove_prefix(n);
  }
}

void TTempFile::Commit() {
  if (!::FlushFileBuffers(file_)) FailNow();
  const HANDLE file = file_;
  file_ = INVALID_HANDLE_VALUE;
  if (!::CloseHandle(file)) FailNow();
  // ReplaceFile keeps the old file's attributes and access rights.
  const bool replaced = exists_
                            ? ::ReplaceFileA(path_.c_str(), temp_.c_str(), nullptr,
                                             REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                            : ::MoveFileExA(temp_.c_str(), path_.c_str(), MOVEFILE_WRITE_THROUGH);
  if (!replaced) FailNow();
  done_ = true;
}

#endif

}  // namespace

std::uint64_t WriteLogFile(
    const std::string& path, std::uint64_t first, std::uint64_t end,
    const std::function<std::optional<std::string>(std::uint64_t line)>& lineText,
    std::string_view lineEnd) {
  TTempFile file(path);
  // Written in pieces of about 64 KiB, not one system call per line.
  constexpr std::size_t kPiece = 64 * 1024;
  std::string piece;
  piece.reserve(kPiece + 1024);
  std::uint64_t written = 0;
  for (std::uint64_t line = first; line < end; ++line) {
    std::optional<std::string> text = lineText(line);
    if (!text) continue;
    piece += *text;
    piece += lineEnd;
    ++written;
    if (piece.size() >= kPiece) {
      file.Write(piece);
      piece.clear();
    }
  }
  file.Write(piece);
  file.Commit();
  return written;
}

std::optional<std::string> TWholeSysexLog::LineText(std::uint64_t line) {
  // Short messages, and lines no longer kept, as the log shows them.
  if (!history_.Contains(line) || history_.Record(line).SysexStored == 0)
    return ShownLineText(history_, line, decoded_, options_);
  if (!span_ || line < span_->First || line > span_->Last) {
    span_ = history_.KeptSysex(line);
    // The first of its blocks asked for: a whole message is written here.
    if (span_->Whole)
      return WholeSysexShownLine(history_.KeptSysexBytes(*span_), decoded_, options_);
  } else if (span_->Whole) {
    return std::nullopt;
  }
  return ShownLineText(history_, line, decoded_, options_) + kNotWholeText;
}

std::string LogFilePath(const std::string& name) {
  const std::size_t slash = name.find_last_of("/\\");
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  // A leading dot names a hidden file, not an extension.
  const std::size_t dot = name.find('.', start);
  if (start >= name.size() || (dot != std::string::npos && dot > start)) return name;
  return name + ".txt";
}

}  // namespace korvane
