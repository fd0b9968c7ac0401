#include "cli/output.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace korvane::cli {

namespace {

bool IsTerminal(int fd) {
#ifdef _WIN32
  return ::_isatty(fd) != 0;
#else
  return ::isatty(fd) == 1;
#endif
}

// One write(2) (Windows: the C runtime's _write, which takes an unsigned
// count; what it does not take goes in the next call).
long WriteSome(int fd, const char* data, std::size_t size) {
#ifdef _WIN32
  const auto count = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
  return ::_write(fd, data, count);
#else
  return static_cast<long>(::write(fd, data, size));
#endif
}

}  // namespace

TOutput::TOutput(int fd) : fd_(fd), interactive_(IsTerminal(fd)) {
  buffer_.reserve(kBlock + 1024);
}

TOutput::~TOutput() {
  try {
    Flush();
  } catch (...) {
  }
}

void TOutput::Flush() {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const long n = WriteSome(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      buffer_.clear();
      throw std::system_error(err, std::generic_category(), "standard output");
    }
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
}

}  // namespace korvane::cli
