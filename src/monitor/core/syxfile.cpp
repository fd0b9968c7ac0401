#include "monitor/core/syxfile.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "monitor/core/tempfile.h"

namespace korvane {

std::string InOutErrorText(int code) {
  switch (code) {
    case 2:
      return "File not found";
    case 3:
      return "Invalid filename";
    case 4:
      return "Too many open files";
    case 5:
      return "File access denied";
    case 100:
      return "Read beyond end of file";
    case 101:
      return "Disk full";
    default:
      return "I/O error " + std::to_string(code);
  }
}

EInOutError::EInOutError(int code) : std::runtime_error(InOutErrorText(code)), ErrorCode(code) {}

int InOutCodeFromErrno(int err) {
  switch (err) {
    case ENOENT:
      return 2;
    case ENAMETOOLONG:
    case ENOTDIR:
    case EINVAL:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    // A folder where a file was asked for: denied, whether it was to be
    // read or written.
    case EISDIR:
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
      return 5;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
    case EFBIG:
      return 101;
    case EIO:
      // A failing device. Its errno, 5, is the number of "File access
      // denied", so it takes the hardware-failure code instead.
      return 162;
    default:
      return err;
  }
}

std::string SyxFilePath(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  const std::size_t componentStart = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = name.find_last_of('.');
  std::string extension;
  if (dot != std::string::npos && dot >= componentStart) extension = name.substr(dot);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".syx" ? name : name + ".syx";
}

#ifndef _WIN32
namespace {
[[noreturn]] void ThrowErrno() {
  throw EInOutError(InOutCodeFromErrno(errno));
}

// Opened without waiting, so a named pipe that nobody serves cannot hang the
// window; the reads and writes after it wait as usual.
int OpenWithoutWaiting(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) ThrowErrno();
  const int status = ::fcntl(fd, F_GETFL);
  if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  return fd;
}
}  // namespace

SyxFile SyxFile::Create(const std::string& path) {
  // Through a symbolic link to the file it names, so the link stays a link.
  std::string target = path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) ThrowErrno();
  if (exists && S_ISDIR(st.st_mode)) throw EInOutError(5);
  // A pipe or a device has no old content to keep, and a rename would put a
  // plain file in its place.
  if (exists && !S_ISREG(st.st_mode)) return SyxFile(OpenWithoutWaiting(target, O_WRONLY));
  // A rename would replace a read-only file whose write permission was never
  // asked for; without any write bit it is read-only even for root.
  if (exists && ((st.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0))
    throw EInOutError(5);
  std::string temp;
  // Never readable by more users than the old file, not even for a moment.
  const int fd = CreateTemporary(target, exists ? (st.st_mode & 0666) : 0666, temp);
  if (fd < 0) ThrowErrno();
  SyxFile file(fd);
  file.temp_ = std::move(temp);
  file.target_ = std::move(target);
  if (exists) {
    // Keeping the owner and the mode's other bits is a courtesy; the dump
    // is saved either way.
    if (::geteuid() == 0) static_cast<void>(::fchown(fd, st.st_uid, st.st_gid));
    static_cast<void>(::fchmod(fd, st.st_mode & 07777));
  }
  return file;
}

SyxFile SyxFile::OpenForReading(const std::string& path) {
  int fd = OpenWithoutWaiting(path, O_RDONLY);
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    throw EInOutError(5);
  }
  return SyxFile(fd);
}

SyxFile::SyxFile(SyxFile&& other) noexcept
    : file_(other.file_), temp_(std::move(other.temp_)), target_(std::move(other.target_)) {
  other.file_ = -1;
  other.temp_.clear();
}

SyxFile::~SyxFile() {
  Discard();
}

void SyxFile::Discard() noexcept {
  if (file_ >= 0) ::close(file_);
  file_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

std::uint64_t SyxFile::Size() const {
  struct stat info;
  if (::fstat(file_, &info) != 0) ThrowErrno();
  return static_cast<std::uint64_t>(info.st_size);
}

void SyxFile::Write(const std::uint8_t* data, std::size_t count) {
  while (count > 0) {
    ssize_t n = ::write(file_, data, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno();
    }
    data += n;
    count -= static_cast<std::size_t>(n);
  }
}

void SyxFile::Read(std::uint8_t* data, std::size_t count) {
  while (count > 0) {
    ssize_t n = ::read(file_, data, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno();
    }
    if (n == 0) throw EInOutError(100);  // the file shrank under us
    data += n;
    count -= static_cast<std::size_t>(n);
  }
}

void SyxFile::Close() {
  if (temp_.empty()) {
    const int fd = file_;
    file_ = -1;
    if (fd >= 0 && ::close(fd) != 0) ThrowErrno();
    return;
  }
  // Stored before it replaces the old file, so a crash leaves one or the other.
  if (::fsync(file_) != 0 || ::close(std::exchange(file_, -1)) != 0 ||
      ::rename(temp_.c_str(), target_.c_str()) != 0) {
    const int err = errno;
    Discard();
    throw EInOutError(InOutCodeFromErrno(err));
  }
  temp_.clear();
  // The rename itself made durable; the file is complete either way.
  const std::size_t slash = target_.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : target_.substr(0, slash + 1);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    static_cast<void>(::fsync(dir));
    ::close(dir);
  }
}

#else
int InOutCodeFromSystemError(unsigned long error) {
  return static_cast<int>(error);
}

namespace {
[[noreturn]] void ThrowLastError() {
  throw EInOutError(InOutCodeFromSystemError(::GetLastError()));
}

HANDLE Open(const std::string& path, DWORD access, DWORD disposition) {
  // A pipe nobody serves fails at once here; nothing to guard against.
  const HANDLE file = ::CreateFileA(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) ThrowLastError();
  return file;
}
}  // namespace

SyxFile SyxFile::Create(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    // Not a file on disk we can see (a pipe, a device): written directly.
    if (error != ERROR_FILE_NOT_FOUND) return SyxFile(Open(path, GENERIC_WRITE, CREATE_ALWAYS));
  } else if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    throw EInOutError(5);
  }
  // A name no other file has: a process saves one file at a time, and a
  // leftover of an earlier run is found taken and passed over.
  for (int attempt = 0;; ++attempt) {
    std::string temp =
        path + ".~" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(attempt);
    const HANDLE file = ::CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      if (::GetLastError() == ERROR_FILE_EXISTS && attempt < 100) continue;
      ThrowLastError();
    }
    SyxFile syx(file);
    syx.temp_ = std::move(temp);
    syx.target_ = path;
    syx.replaces_ = attributes != INVALID_FILE_ATTRIBUTES;
    return syx;
  }
}

// A folder cannot be opened as a file: "File access denied" (5), as elsewhere.
SyxFile SyxFile::OpenForReading(const std::string& path) {
  return SyxFile(Open(path, GENERIC_READ, OPEN_EXISTING));
}

SyxFile::SyxFile(SyxFile&& other) noexcept
    : file_(other.file_),
      temp_(std::move(other.temp_)),
      target_(std::move(other.target_)),
      replaces_(other.replaces_) {
  other.file_ = kClosed;
  other.temp_.clear();
}

SyxFile::~SyxFile() {
  Discard();
}

void SyxFile::Discard() noexcept {
  if (file_ != kClosed) ::CloseHandle(file_);
  file_ = kClosed;
  if (!temp_.empty()) ::DeleteFileA(temp_.c_str());
  temp_.clear();
}

std::uint64_t SyxFile::Size() const {
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(file_, &size)) ThrowLastError();
  return static_cast<std::uint64_t>(size.QuadPart);
}

void SyxFile::Write(const std::uint8_t* data, std::size_t count) {
  while (count > 0) {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(file_, data, chunk, &n, nullptr)) ThrowLastError();
    if (n == 0) throw EInOutError(101);  // nothing more could be stored
    data += n;
    count -= n;
  }
}

void SyxFile::Read(std::uint8_t* data, std::size_t count) {
  while (count > 0) {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
    DWORD n = 0;
    if (!::ReadFile(file_, data, chunk, &n, nullptr)) ThrowLastError();
    if (n == 0) throw EInOutError(100);  // the file shrank under us
    data += n;
    count -= n;
  }
}

void SyxFile::Close() {
  if (temp_.empty()) {
    const Native file = file_;
    file_ = kClosed;
    if (file != kClosed && !::CloseHandle(file)) ThrowLastError();
    return;
  }
  bool done = ::FlushFileBuffers(file_) != 0;
  done = ::CloseHandle(std::exchange(file_, kClosed)) != 0 && done;
  // ReplaceFile keeps the old file's attributes and access rights.
  if (done)
    done = replaces_ ? ::ReplaceFileA(target_.c_str(), temp_.c_str(), nullptr,
                                      REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0
                     : ::MoveFileExA(temp_.c_str(), target_.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
  if (!done) {
    const DWORD error = ::GetLastError();
    Discard();
    throw EInOutError(InOutCodeFromSystemError(error));
  }
  temp_.clear();
}

#endif

}  // namespace korvane
