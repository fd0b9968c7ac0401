// A .syx file read whole for the dump buffer, for Open SYX and for sending a
// dump from the console. UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane {

// The file holds more than the dump buffer takes; nothing was read.
class EDumpTooLarge : public std::runtime_error {
 public:
  explicit EDumpTooLarge(std::uint64_t size);
  std::uint64_t Size() const noexcept { return size_; }

 private:
  std::uint64_t size_;
};

// "holds <n> bytes; the dump buffer takes at most 500001 bytes", for the
// caller's own sentence.
std::string DumpTooLargeText(std::uint64_t size);

struct TDumpReadProgress {
  std::function<void(std::uint64_t size)> OnSize;  // once the file's size is known
  std::function<void(std::size_t done)> OnRead;    // after each piece read
};

// Reads the file at `path` (opened for reading only, so a read-only file
// loads too) in pieces, so a caller can show progress. The file is refused
// (EDumpTooLarge) before a byte is read when the buffer could not take it;
// file errors are EInOutError. Nothing is handed back until all is read.
std::vector<std::uint8_t> ReadDumpFile(const std::string& path,
                                       const TDumpReadProgress& progress = {});

}  // namespace korvane
