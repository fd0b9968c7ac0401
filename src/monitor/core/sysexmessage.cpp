/*
 * Joins system-exclusive blocks by keeping the message in progress: whether the last block ended
 * it, its length so far, and its bytes when asked to. Two helpers format a whole message as a hex
 * line and its length as text.
 */
#include "monitor/core/sysexmessage.h"

namespace korvane {

TSysexJoin::TResult TSysexJoin::Take(const std::uint8_t* data, std::size_t size) {
  TResult result;
  if (data == nullptr || size == 0) return result;
  const bool starts = data[0] == 0xF0;
  // For example, a 100-byte block starting with F0 gives Length 100, not Continued. A following
  // 50-byte block ending in F7 gives Length 150, Continued, Ends.
  if (starts || ended_) {
    // A block without F0 after a finished message is a piece whose start was
    // never seen; it is counted from itself.
    length_ = 0;
    bytes_.clear();
  }
  result.Continued = !starts && !ended_;
  length_ += size;
  if (keepBytes_) bytes_.insert(bytes_.end(), data, data + size);
  // Only the block's last byte decides the end; an F7 earlier in the block does not.
  ended_ = data[size - 1] == 0xF7;
  result.Ends = ended_;
  result.Length = length_;
  return result;
}

void TSysexJoin::Reset() noexcept {
  ended_ = true;
  length_ = 0;
  bytes_.clear();
}

std::string WholeSysexLineText(const std::uint8_t* data, std::size_t size) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string line = "Sysex (" + std::to_string(size) + "): ";
  const std::size_t start = line.size();
  // Three characters per byte: two hex digits and a space, so the line ends with a trailing space.
  line.resize(start + 3 * size, ' ');
  for (std::size_t i = 0; i < size; ++i) {
    line[start + 3 * i] = kHex[data[i] >> 4];
    line[start + 3 * i + 1] = kHex[data[i] & 0x0F];
  }
  return line;
}

std::string WholeSysexLengthText(std::uint64_t length) {
  return "whole message " + std::to_string(length) + " bytes";
}

}  // namespace korvane
