// The byte ring between two threads: records of varying length written by
// one and read by the other arrive whole, in order, and never overwritten
// before they were read, however the threads are scheduled and wherever
// the records wrap around the end.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "platform/common/byte_ring.h"

namespace korvane {
namespace {

// Record n: its length, then that many bytes that all say n.
std::uint32_t LengthOf(std::uint32_t n) {
  return 1 + (n * 37) % 300;
}

TEST(ByteRingThreads, RecordsCrossWholeAndInOrder) {
  constexpr std::uint32_t kRecords = 200'000;
  ByteRing ring(1021);  // an odd size, so records wrap at every offset
  std::thread producer([&] {
    std::vector<std::uint8_t> body;
    for (std::uint32_t n = 0; n < kRecords;) {
      const std::uint32_t length = LengthOf(n);
      body.assign(length, static_cast<std::uint8_t>(n));
      if (ring.Write(&length, sizeof length, body.data(), body.size())) {
        ++n;
      } else {
        std::this_thread::yield();
      }
    }
  });
  std::vector<std::uint8_t> body(400);
  std::uint32_t n = 0;
  while (n < kRecords) {
    std::uint32_t length = 0;
    if (ring.ReadSpace() < sizeof length) {
      std::this_thread::yield();
      continue;
    }
    ring.Peek(0, &length, sizeof length);
    ASSERT_EQ(length, LengthOf(n)) << "record " << n;
    ASSERT_GE(ring.ReadSpace(), sizeof length + length) << "a record seen without its bytes";
    ring.Peek(sizeof length, body.data(), length);
    for (std::uint32_t i = 0; i < length; ++i)
      ASSERT_EQ(body[i], static_cast<std::uint8_t>(n)) << "record " << n << ", byte " << i;
    ring.Advance(sizeof length + length);
    ++n;
  }
  producer.join();
  EXPECT_EQ(ring.ReadSpace(), 0u);
  EXPECT_EQ(ring.WriteSpace(), ring.Size());
}

}  // namespace
}  // namespace korvane
