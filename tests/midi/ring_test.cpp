/*
 * Checks the input ring and the driver callback that fills it. It covers pinned allocations, MIDI
 * headers, a ring's size limits and wrap-around, and how MidiDriverCallback stores input in the
 * ring and posts a notice for each store or overflow. The tests call the callback directly and see
 * its notices only once the message queue is processed, so each notice list comes from Dispatch.
 */
#include <gtest/gtest.h>

#include <vector>

#include "midi/circbuf.h"
#include "midi/delphmcb.h"
#include "midi/miditype.h"
#include "platform/message_queue.h"
#include "platform/pinned.h"

namespace korvane {
namespace {

// Time stamp and message both carry n, so a peeked slot shows which put it came from.
TRingSlot Slot(std::uint32_t n) {
  TRingSlot slot;
  slot.TimeStamp = n;
  slot.ShortMessage = n;
  return slot;
}

// Lets a unique_ptr free rings with RingFree, so a ring is released even when an ASSERT returns
// from the test early.
struct RingDeleter {
  void operator()(TEventRing* ring) const { RingFree(ring); }
};
using RingPtr = std::unique_ptr<TEventRing, RingDeleter>;

TEST(PinnedMemory, SizesAndZeroFill) {
  PinnedToken token = 123;
  // A zero size gives no memory and also clears the token, so the PinnedFree below receives the
  // empty token.
  EXPECT_EQ(PinnedAlloc(0, token), nullptr);
  EXPECT_EQ(token, 0u);
  PinnedFree(token);  // the empty token does nothing

  // Both ends of the block read zero, because the allocation comes zero-filled.
  auto* big = static_cast<std::uint8_t*>(PinnedAlloc(65535, token));
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big[0], 0);
  EXPECT_EQ(big[65534], 0);
  PinnedFree(token);
}

TEST(MidiHdr, WrapsAPinnedHeaderAndBuffer) {
  TMyMidiHdr empty(0);
  EXPECT_EQ(empty.Header, nullptr);
  EXPECT_EQ(empty.Buffer, nullptr);
  EXPECT_EQ(empty.HeaderBlock, 0u);

  TMyMidiHdr hdr(4096);
  ASSERT_NE(hdr.Header, nullptr);
  // The header points its data at the object's own buffer and carries the full length, with
  // nothing recorded yet.
  EXPECT_EQ(hdr.Header->lpData, reinterpret_cast<char*>(hdr.Buffer));
  EXPECT_EQ(hdr.Header->dwBufferLength, 4096u);
  EXPECT_EQ(hdr.Header->dwBytesRecorded, 0u);
  EXPECT_EQ(hdr.Header->dwUser, 0u);
  EXPECT_EQ(hdr.Buffer[4095], 0);
}

TEST(EventRing, CreateLimits) {
  EXPECT_EQ(RingCreate(0), nullptr);
  // kMaxRingSlots is the largest count accepted and yields 5461 slots. Zero returns null, while
  // one more than the largest throws ERangeError.
  RingPtr largest(RingCreate(kMaxRingSlots));
  ASSERT_NE(largest, nullptr);
  EXPECT_EQ(largest->SlotEnd - largest->SlotStart, 5461);
  EXPECT_EQ(largest->Waiting.load(), 0);
  EXPECT_THROW(RingCreate(kMaxRingSlots + 1), ERangeError);
  try {
    // 5462 is one past the 5461 slots above, and the error carries the text checked below.
    RingCreate(5462);
  } catch (const ERangeError& e) {
    EXPECT_STREQ(e.what(), "Range check error");
  }
}

TEST(EventRing, OneSlotRingWraps) {
  RingPtr ring(RingCreate(1));
  ASSERT_NE(ring, nullptr);
  EXPECT_TRUE(RingPut(ring.get(), Slot(1)));
  EXPECT_FALSE(RingPut(ring.get(), Slot(2)));  // full before a drop
  // With one slot, a full ring has PutPos equal to GetPos, as an empty one does, so the positions
  // alone cannot tell full from empty.
  EXPECT_EQ(ring->PutPos, ring->GetPos);
  TRingSlot out;
  ASSERT_TRUE(RingPeek(ring.get(), out));
  EXPECT_EQ(out.ShortMessage, 1u);
  EXPECT_TRUE(RingDrop(ring.get()));
  // Dropping the only slot wraps both positions back to SlotStart, and the next put reuses that
  // slot.
  EXPECT_EQ(ring->PutPos, ring->SlotStart);
  EXPECT_EQ(ring->GetPos, ring->SlotStart);
  EXPECT_TRUE(RingPut(ring.get(), Slot(3)));
  ASSERT_TRUE(RingPeek(ring.get(), out));
  EXPECT_EQ(out.ShortMessage, 3u);
}

TEST(EventRing, FullRingKeepsOldestAndRoundTripsToStart) {
  RingPtr ring(RingCreate(4));
  TRingSlot out;
  EXPECT_FALSE(RingPeek(ring.get(), out));  // empty: nothing changes
  EXPECT_FALSE(RingDrop(ring.get()));
  EXPECT_EQ(ring->GetPos, ring->SlotStart);

  for (std::uint32_t n = 0; n < 4; ++n) ASSERT_TRUE(RingPut(ring.get(), Slot(n)));
  EXPECT_EQ(ring->Waiting.load(), 4);
  EXPECT_EQ(ring->PutPos, ring->GetPos);
  // A put into a full ring is refused and overwrites nothing, so the oldest slot, 0, is still
  // first.
  EXPECT_FALSE(RingPut(ring.get(), Slot(99)));
  ASSERT_TRUE(RingPeek(ring.get(), out));
  EXPECT_EQ(out.ShortMessage, 0u);

  // The four slots come back in put order, and after one full turn both positions end where they
  // began.
  for (std::uint32_t n = 0; n < 4; ++n) {
    ASSERT_TRUE(RingPeek(ring.get(), out));
    EXPECT_EQ(out.ShortMessage, n);
    ASSERT_TRUE(RingDrop(ring.get()));
  }
  EXPECT_EQ(ring->PutPos, ring->SlotStart);
  EXPECT_EQ(ring->GetPos, ring->SlotStart);
  EXPECT_EQ(ring->Waiting.load(), 0);
}

// A window that records what the callback posts to it.
class CallbackTest : public ::testing::Test {
 protected:
  // Each test gets a fresh recording window, a fresh record and a two-slot ring, so two short
  // messages fill the ring.
  void SetUp() override {
    window_ = AllocateHWnd([this](const WindowMessage& m) { posted_.push_back(m); });
    record_ = CallbackRecordCreate();
    ring_.reset(RingCreate(2));
    record_->Ring = ring_.get();
    record_->Window = window_;
  }
  // ring_ outlives this and is freed by its RingPtr when the fixture is destroyed, after the
  // record that points to it.
  void TearDown() override {
    CallbackRecordFree(record_);
    DeallocateHWnd(window_);
  }
  // Clears the earlier list first, so the result holds only the notices posted since the last
  // Dispatch.
  std::vector<WindowMessage> Dispatch() {
    posted_.clear();
    MessageQueue::Instance().ProcessMessages();
    return posted_;
  }
  void Call(std::uint32_t message, std::uintptr_t p1, std::uintptr_t p2 = 0) {
    MidiDriverCallback(1, message, reinterpret_cast<std::uintptr_t>(record_), p1, p2);
  }

  WindowHandle window_ = 0;
  TCallbackRecord* record_ = nullptr;
  RingPtr ring_;
  std::vector<WindowMessage> posted_;
};

TEST_F(CallbackTest, ShortAndLongInputAreStoredAndNotified) {
  MIDIHDR header{};
  // For MIM_DATA the first parameter is the packed short message and the second its time stamp.
  // For MIM_LONGDATA the first is the header.
  Call(MIM_DATA, 0x00403C90, 1234);
  Call(MIM_LONGDATA, reinterpret_cast<std::uintptr_t>(&header), 1240);
  auto posted = Dispatch();
  ASSERT_EQ(posted.size(), 2u);
  for (const auto& m : posted) {
    EXPECT_EQ(m.message, pnEventStored);
    EXPECT_EQ(m.wParam, 0u);
    EXPECT_EQ(m.lParam, 0u);
  }
  TRingSlot slot;
  ASSERT_TRUE(RingPeek(ring_.get(), slot));
  EXPECT_EQ(slot.TimeStamp, 1234u);
  EXPECT_EQ(slot.ShortMessage, 0x00403C90u);
  EXPECT_EQ(slot.LongHeader, nullptr);
  RingDrop(ring_.get());
  ASSERT_TRUE(RingPeek(ring_.get(), slot));
  EXPECT_EQ(slot.TimeStamp, 1240u);
  // A long slot holds only the header and leaves the short message at 0.
  EXPECT_EQ(slot.ShortMessage, 0u);
  EXPECT_EQ(slot.LongHeader, &header);
}

TEST_F(CallbackTest, FullRingPostsOverflowCarryingTheDroppedBuffer) {
  char bytes[3] = {'\xF0', 0x01, '\xF7'};
  MIDIHDR full{};
  full.lpData = bytes;
  full.dwBytesRecorded = 3;
  MIDIHDR empty{};  // as a reset hands buffers back
  // The first two calls fill the two-slot ring, so every later input overflows.
  Call(MIM_DATA, 1);
  Call(MIM_DATA, 2);
  Call(MIM_DATA, 3);                                             // short: dropped
  Call(MIM_LONGERROR, reinterpret_cast<std::uintptr_t>(&full));  // long: dropped
  Call(MIM_LONGDATA, reinterpret_cast<std::uintptr_t>(&empty));  // nothing in it to lose
  auto posted = Dispatch();
  ASSERT_EQ(posted.size(), 5u);
  // A dropped short message has no buffer to hand back, so its notice carries 0.
  EXPECT_EQ(posted[2].message, pnOverflow);
  EXPECT_EQ(posted[2].lParam, 0u);
  EXPECT_EQ(posted[3].message, pnOverflow);
  EXPECT_EQ(posted[3].wParam, 0u);
  EXPECT_EQ(posted[3].lParam, reinterpret_cast<std::uintptr_t>(&full));
  // The empty buffer still comes back, told apart so that nobody counts it.
  EXPECT_EQ(posted[4].message, pnOverflow);
  EXPECT_EQ(posted[4].wParam, kOverflowOfEmptyBuffer);
  EXPECT_EQ(posted[4].lParam, reinterpret_cast<std::uintptr_t>(&empty));
  // Only the two overflows that lost data are counted, and the first two messages still wait in
  // the ring.
  EXPECT_EQ(record_->RingOverflows.load(), 2u);
  EXPECT_EQ(ring_->Waiting.load(), 2);
}

TEST_F(CallbackTest, MessagesTheDriverDroppedAreCountedWithoutANotice) {
  // For MIM_LOST the first parameter is the number of messages the driver lost. Here 3 + 1 = 4
  // goes to DriverDrops, with no notice, no store and no ring overflow.
  Call(MIM_LOST, 3, 10);
  Call(MIM_LOST, 1, 12);
  EXPECT_TRUE(Dispatch().empty());
  EXPECT_EQ(ring_->Waiting.load(), 0);
  EXPECT_EQ(record_->DriverDrops.load(), 4u);
  EXPECT_EQ(record_->RingOverflows.load(), 0u);
}

TEST_F(CallbackTest, MessagesThatStoreNothing) {
  struct Case {
    const char* name;
    std::uint32_t message;
    bool sysexOnly;
    bool withRing;
  };
  const Case cases[] = {
      {"MIM_OPEN", MIM_OPEN, false, true},
      {"MIM_CLOSE", MIM_CLOSE, false, true},
      {"MIM_ERROR", MIM_ERROR, false, true},
      {"MOM_OPEN", MOM_OPEN, false, true},
      {"MOM_CLOSE", MOM_CLOSE, false, true},
      {"unknown message", 1234, false, true},
      {"MIM_DATA while SysexOnly", MIM_DATA, true, true},
      {"MIM_DATA without ring", MIM_DATA, false, false},
      {"MIM_LONGDATA without ring", MIM_LONGDATA, false, false},
  };
  MIDIHDR header{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One record is reset for each case. Every case passes a header and a time stamp of 7, yet
    // none may post or store.
    record_->SysexOnly = c.sysexOnly ? 1 : 0;
    record_->Ring = c.withRing ? ring_.get() : nullptr;
    Call(c.message, reinterpret_cast<std::uintptr_t>(&header), 7);
    EXPECT_TRUE(Dispatch().empty());
    EXPECT_EQ(ring_->Waiting.load(), 0);
  }
}

TEST_F(CallbackTest, SysexOnlyStillStoresLongData) {
  // SysexOnly filters short input only, so long data is still stored and notified.
  record_->SysexOnly = 1;
  MIDIHDR header{};
  Call(MIM_LONGDATA, reinterpret_cast<std::uintptr_t>(&header));
  auto posted = Dispatch();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].message, pnEventStored);
  EXPECT_EQ(ring_->Waiting.load(), 1);
}

TEST_F(CallbackTest, OutputDonePassesTheHeaderOn) {
  record_->Ring = nullptr;  // an output port's record has no ring
  MIDIHDR header{};
  // MOM_DONE needs no ring: the callback posts pnOutputDone with the finished header in lParam.
  Call(MOM_DONE, reinterpret_cast<std::uintptr_t>(&header));
  auto posted = Dispatch();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].message, pnOutputDone);
  EXPECT_EQ(posted[0].wParam, 0u);
  EXPECT_EQ(posted[0].lParam, reinterpret_cast<std::uintptr_t>(&header));
}

}  // namespace
}  // namespace korvane
