// The input stream between a feeding thread that never stops and a UI
// thread that lends buffers, starts and resets: every buffer comes back
// exactly once and in the order it was lent, what crosses stays in order and
// unmixed, a message broken by a gap never arrives, and the callback is
// never called from both threads at once.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "platform/common/device_io.h"
#include "platform/recorder.h"

namespace korvane {
namespace {

using testing::TestBuffer;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kBuffers = 8;
constexpr std::uint32_t kBufferSize = 64;

// What the callback sees, in the order it sees it. The tallies are plain on
// purpose: the stream promises one caller at a time, each handing over to
// the next in order, and ThreadSanitizer reports two callers that overlap.
struct Crossing {
  struct Event {
    std::uint32_t message;
    std::uint32_t packed;  // MIM_DATA
    Bytes bytes;           // MIM_LONGDATA
  };
  std::vector<Event> events;
  std::vector<MIDIHDR*> returned;
  int closes = 0;
  // Returned buffers on their way back to the UI thread, which lends them
  // again: one producer (whoever calls back), one consumer (the UI thread).
  // Never more than kBuffers are out, so the slots cannot overrun.
  std::array<std::atomic<MIDIHDR*>, 2 * kBuffers> back{};
  std::atomic<std::size_t> put{0};
  std::size_t taken = 0;

  static void Callback(MidiHandle, std::uint32_t message, std::uintptr_t instance,
                       std::uintptr_t p1, std::uintptr_t) {
    auto* self = reinterpret_cast<Crossing*>(instance);
    if (message == MIM_CLOSE) ++self->closes;
    if (message == MIM_DATA) self->events.push_back({message, static_cast<std::uint32_t>(p1), {}});
    if (message != MIM_LONGDATA) return;
    auto* header = reinterpret_cast<MIDIHDR*>(p1);
    self->returned.push_back(header);
    self->events.push_back(
        {message, 0, Bytes(header->lpData, header->lpData + header->dwBytesRecorded)});
    const std::size_t at = self->put.load(std::memory_order_relaxed);
    self->back[at % self->back.size()].store(header, std::memory_order_relaxed);
    // Publishes the slot; pairs with the acquire in TakeBack.
    self->put.store(at + 1, std::memory_order_release);
  }

  MIDIHDR* TakeBack() {
    if (taken == put.load(std::memory_order_acquire)) return nullptr;
    return back[taken++ % back.size()].load(std::memory_order_relaxed);
  }
};

// Message n: a note and an aftertouch whose data bytes carry n, then a system-exclusive
// message whose body is n's low seven bits throughout, with a clock byte in
// its middle. Lengths vary so that messages end anywhere in a buffer.
Bytes MessageNumbered(std::uint32_t n) {
  const auto lo = static_cast<std::uint8_t>(n & 0x7F);
  const auto hi = static_cast<std::uint8_t>((n >> 7) & 0x7F);
  const auto b2 = static_cast<std::uint8_t>((n >> 14) & 0x7F);
  const auto b3 = static_cast<std::uint8_t>((n >> 21) & 0x7F);
  Bytes bytes = {0x90, lo, hi, 0xA0, b2, b3, 0xF0};
  const std::size_t body = 10 + n % 150;
  for (std::size_t i = 0; i < body; ++i) {
    bytes.push_back(lo);
    if (i == body / 2) bytes.push_back(0xF8);
  }
  bytes.push_back(0xF7);
  return bytes;
}

TEST(InputStreamThreads, BuffersCrossBothWaysInOrderWhileTheUiThreadStartsAndResets) {
  Crossing crossing;
  InputStream stream;
  stream.Bind(1, Crossing::Callback, reinterpret_cast<std::uintptr_t>(&crossing));
  std::vector<std::unique_ptr<TestBuffer>> buffers;
  std::vector<MIDIHDR*> lent;  // every successful AddBuffer, in order
  for (std::size_t i = 0; i < kBuffers; ++i) {
    buffers.push_back(std::make_unique<TestBuffer>(kBufferSize));
    ASSERT_EQ(stream.PrepareHeader(&buffers.back()->header, kMidiHdrSize), kMidiOk);
    ASSERT_EQ(stream.AddBuffer(&buffers.back()->header, kMidiHdrSize), kMidiOk);
    lent.push_back(&buffers.back()->header);
  }

  std::atomic<bool> stop{false};
  std::atomic<std::uint32_t> fed{0};
  // As a back-end that keeps its bytes: what the stream did not take is fed
  // again. Every seventh message loses bytes in its middle.
  std::thread feeder([&] {
    for (std::uint32_t n = 0; !stop.load(std::memory_order_relaxed); ++n) {
      const Bytes bytes = MessageNumbered(n);
      const std::size_t gapAt = n % 7 == 3 ? bytes.size() - 4 : bytes.size();
      std::size_t at = 0;
      while (at < bytes.size() && !stop.load(std::memory_order_relaxed)) {
        if (at == gapAt) {
          stream.Lose(0);
          at += 2;
        }
        const std::size_t end = at < gapAt ? gapAt : bytes.size();
        at += stream.Feed(bytes.data() + at, end - at);
        if (at < end) std::this_thread::yield();
      }
      fed.fetch_add(1, std::memory_order_relaxed);
    }
  });

  auto lendAgain = [&] {
    while (MIDIHDR* header = crossing.TakeBack()) {
      ASSERT_EQ(header->dwFlags & (MHDR_DONE | MHDR_INQUEUE), MHDR_DONE);
      ASSERT_EQ(stream.AddBuffer(header, kMidiHdrSize), kMidiOk);
      lent.push_back(header);
    }
  };
  for (int round = 0; round < 300; ++round) {
    ASSERT_EQ(stream.Start(), kMidiOk);
    // Let some messages through in every round, however the threads are scheduled.
    const std::uint32_t until = fed.load(std::memory_order_relaxed) + 3;
    while (fed.load(std::memory_order_relaxed) < until) {
      lendAgain();
      std::this_thread::yield();
    }
    ASSERT_EQ(stream.Reset(), kMidiOk);  // often in the middle of a Feed
    lendAgain();
  }
  ASSERT_EQ(stream.Reset(), kMidiOk);
  while (crossing.TakeBack() != nullptr) {
  }
  EXPECT_EQ(stream.Close(), kMidiOk);
  stop.store(true, std::memory_order_relaxed);
  feeder.join();

  // Each buffer came back once for each time it was lent, in the same order.
  EXPECT_EQ(crossing.returned, lent);
  EXPECT_EQ(crossing.closes, 1);

  // The numbers come in the order fed. Each buffer holds part of one
  // message: the one whose number came last, whatever bytes that found no
  // buffer are missing.
  std::int64_t low = -1, lastNote = -1;
  std::size_t clocks = 0, complete = 0;
  for (const Crossing::Event& e : crossing.events) {
    if (e.message == MIM_DATA && e.packed == 0xF8) {
      ++clocks;
    } else if (e.message == MIM_DATA && (e.packed & 0xFF) == 0x90) {
      low = (e.packed >> 8 & 0x7F) | (e.packed >> 16 & 0x7F) << 7;
    } else if (e.message == MIM_DATA) {
      ASSERT_EQ(e.packed & 0xFF, 0xA0u) << std::hex << e.packed;
      ASSERT_GE(low, 0) << "the note comes first";
      const std::int64_t n =
          low | std::int64_t{(e.packed >> 8 & 0x7F) | (e.packed >> 16 & 0x7F) << 7} << 14;
      ASSERT_GT(n, lastNote);
      lastNote = n;
      low = -1;
    } else {
      ASSERT_LE(e.bytes.size(), kBufferSize);
      if (e.bytes.empty()) continue;
      ASSERT_GE(lastNote, 0);
      std::size_t from = e.bytes.front() == 0xF0 ? 1 : 0;
      std::size_t to = e.bytes.size();
      if (e.bytes.back() == 0xF7) {
        ASSERT_NE(lastNote % 7, 3) << "message " << lastNote << " lost bytes and still ended";
        --to;
        complete += from == 1;
      }
      for (std::size_t i = from; i < to; ++i)
        ASSERT_EQ(e.bytes[i], lastNote & 0x7F) << "message " << lastNote << ", byte " << i;
    }
  }
  EXPECT_GT(clocks, 0u);
  EXPECT_GT(complete, 0u);
}

}  // namespace
}  // namespace korvane
