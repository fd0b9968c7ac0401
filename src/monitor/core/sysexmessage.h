// A long system-exclusive message arrives in several blocks (one per input
// buffer); only the first begins with F0 and only the last ends with F7.
// This joins them back into the whole message: its length, and on request
// its bytes. UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

class TSysexJoin {
 public:
  struct TResult {
    // This block ends a message (its last byte is F7).
    bool Ends = false;
    // The message began in an earlier block.
    bool Continued = false;
    // The message's bytes so far, this block included.
    std::uint64_t Length = 0;
  };

  // keepBytes: collect the message's bytes for Bytes().
  explicit TSysexJoin(bool keepBytes = false) : keepBytes_(keepBytes) {}

  // One block as it came. A block beginning with F0 starts a new message
  // (what was in progress is abandoned: its F7 never came).
  TResult Take(const std::uint8_t* data, std::size_t size);
  // The bytes of the message the last Take ended, or of the one in progress.
  const std::vector<std::uint8_t>& Bytes() const noexcept { return bytes_; }
  void Reset() noexcept;

 private:
  bool keepBytes_;
  bool ended_ = true;
  std::uint64_t length_ = 0;
  std::vector<std::uint8_t> bytes_;
};

// "Sysex (n): " and every byte in hex, however long: the line of a whole
// message, where a log line of one block shows its first 200 bytes only.
std::string WholeSysexLineText(const std::uint8_t* data, std::size_t size);

// "whole message 5000 bytes": what the decoded column adds to the block
// that ends a message begun in an earlier block.
std::string WholeSysexLengthText(std::uint64_t length);

}  // namespace korvane
