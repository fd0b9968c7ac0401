// Standard output for the monitor's lines: gathered in one large buffer and
// written with write(2) (Windows: _write, in the C runtime's text mode, so
// lines end in CR LF there). On a terminal or console every turn of the loop
// ends with a flush, so each line shows as it comes; into a pipe or a file
// the buffer goes out in blocks, and at the latest kMaxAge after its oldest
// line, so a reader at the other end of a slow stream is never kept waiting
// for long.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace korvane::cli {

class TOutput {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kBlock = 64 * 1024;
  static constexpr std::chrono::milliseconds kMaxAge{250};

  explicit TOutput(int fd);
  ~TOutput();  // flushes what is left; errors then are lost
  TOutput(const TOutput&) = delete;
  TOutput& operator=(const TOutput&) = delete;

  bool Interactive() const noexcept { return interactive_; }
  bool Pending() const noexcept { return !buffer_.empty(); }
  // When what is buffered must go out at the latest (pipes and files).
  Clock::time_point Due() const noexcept { return oldest_ + kMaxAge; }

  // Appends; writes a block once the buffer holds one.
  void AppendLine(std::string_view line) {
    if (buffer_.empty()) oldest_ = Clock::now();
    buffer_.append(line);
    buffer_.push_back('\n');
    if (buffer_.size() >= kBlock) Flush();
  }
  // Writes everything buffered. Throws std::system_error on a write error
  // (a closed pipe included).
  void Flush();

 private:
  int fd_;
  bool interactive_;
  std::string buffer_;
  Clock::time_point oldest_{};
};

}  // namespace korvane::cli
