#include "cli/output.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace korvane::cli {

TOutput::TOutput(int fd) : fd_(fd), interactive_(::isatty(fd) == 1) {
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
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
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
