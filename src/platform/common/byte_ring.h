// A ring of bytes between one producer thread and one consumer thread,
// made once and never resized: neither side locks, waits or allocates.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace korvane {

// `head` counts bytes ever written, `tail` bytes ever read; each side
// changes only its own count. Writing copies the bytes and then publishes
// them all at once, so the reader never sees a record without its bytes.
class ByteRing {
 public:
  explicit ByteRing(std::size_t size) : data_(new std::uint8_t[size]), size_(size) {}

  std::size_t Size() const noexcept { return size_; }

  // Producer.
  std::size_t WriteSpace() const noexcept {
    // Pairs with the release in Advance: bytes read out may be overwritten.
    return size_ - (head_.load(std::memory_order_relaxed) - tail_.load(std::memory_order_acquire));
  }
  // Writes the parts as one; false (and nothing written) without room.
  bool Write(const void* first, std::size_t firstSize, const void* second = nullptr,
             std::size_t secondSize = 0) noexcept {
    if (WriteSpace() < firstSize + secondSize) return false;
    const std::size_t head = head_.load(std::memory_order_relaxed);
    CopyIn(head, first, firstSize);
    CopyIn(head + firstSize, second, secondSize);
    // Publishes the bytes copied above; pairs with the acquire in ReadSpace.
    head_.store(head + firstSize + secondSize, std::memory_order_release);
    return true;
  }

  // Consumer (and, as a hint only, anyone).
  std::size_t ReadSpace() const noexcept {
    return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_relaxed);
  }
  // Copies `length` bytes from `skip` bytes past the read position.
  void Peek(std::size_t skip, void* target, std::size_t length) const noexcept {
    std::size_t at = (tail_.load(std::memory_order_relaxed) + skip) % size_;
    auto* out = static_cast<std::uint8_t*>(target);
    while (length > 0) {
      const std::size_t n = std::min(length, size_ - at);
      std::memcpy(out, data_.get() + at, n);
      out += n;
      length -= n;
      at = 0;
    }
  }
  void Advance(std::size_t count) noexcept {
    // Hands the bytes back; pairs with the acquire in WriteSpace.
    tail_.store(tail_.load(std::memory_order_relaxed) + count, std::memory_order_release);
  }

 private:
  void CopyIn(std::size_t position, const void* source, std::size_t length) noexcept {
    std::size_t at = position % size_;
    const auto* in = static_cast<const std::uint8_t*>(source);
    while (length > 0) {
      const std::size_t n = std::min(length, size_ - at);
      std::memcpy(data_.get() + at, in, n);
      in += n;
      length -= n;
      at = 0;
    }
  }

  std::unique_ptr<std::uint8_t[]> data_;
  const std::size_t size_;
  alignas(64) std::atomic<std::size_t> head_{0};
  alignas(64) std::atomic<std::size_t> tail_{0};
};

}  // namespace korvane
