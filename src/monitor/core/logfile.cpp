#include "monitor/core/logfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvane {

namespace {

[[noreturn]] void Fail(const std::string& path, int err) {
  throw ELogFileError("The log could not be saved to " + path + ": " + std::strerror(err));
}

// Writes all of `size` bytes; false with errno set on failure.
bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

void WriteLogFile(const std::string& path, std::uint64_t first, std::uint64_t end,
                  const std::function<std::string(std::uint64_t line)>& lineText) {
  struct stat st {};
  const bool existing = ::stat(path.c_str(), &st) == 0;
  if (existing) {
    // Renaming would replace a folder's entry that is not ours to replace,
    // or a file its owner marked read-only.
    if (!S_ISREG(st.st_mode)) Fail(path, EISDIR);
    if (::access(path.c_str(), W_OK) != 0) Fail(path, errno);
  }
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) Fail(path, errno);
  auto failWith = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    Fail(path, err);
  };
  // The mode a new file would get; an existing file keeps its own.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  static_cast<void>(::fchmod(fd, existing ? (st.st_mode & 07777) : (0666 & ~mask)));
  try {
    // Written in pieces of about 64 KiB, not one system call per line.
    std::string piece;
    piece.reserve(64 * 1024 + 1024);
    for (std::uint64_t line = first; line < end; ++line) {
      piece += lineText(line);
      piece += '\n';
      if (piece.size() >= 64 * 1024) {
        if (!WriteAll(fd, piece.data(), piece.size())) failWith(errno);
        piece.clear();
      }
    }
    if (!WriteAll(fd, piece.data(), piece.size())) failWith(errno);
  } catch (const ELogFileError&) {
    throw;
  } catch (...) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  // Stored before it replaces the old file, so a crash leaves one or the other.
  if (::fsync(fd) != 0) failWith(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    Fail(path, err);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    Fail(path, err);
  }
}

}  // namespace korvane
