#include "platform/common/device_io.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace korvane {

MidiResult CheckOpen(const MidiHandle* handle, std::uint32_t device, std::uint32_t count,
                     MidiCallback callback, std::uint32_t flags) noexcept {
  if (handle == nullptr) return kMidiErrInvalidParam;
  if (device >= count) return kMidiErrBadDeviceId;
  if (flags != CALLBACK_FUNCTION || callback == nullptr) return kMidiErrInvalidFlag;
  return kMidiOk;
}

MidiResult CheckCaps(std::uint32_t device, std::uint32_t count, const void* caps,
                     std::uint32_t size, std::size_t needed) noexcept {
  if (device >= count) return kMidiErrBadDeviceId;
  if (caps == nullptr || size < needed) return kMidiErrInvalidParam;
  return kMidiOk;
}

MidiResult CheckHeader(const MIDIHDR* header, std::uint32_t size) noexcept {
  if (header == nullptr || size < kMidiHdrSize) return kMidiErrInvalidParam;
  return kMidiOk;
}

namespace {
// A header's flags are read on one thread while another may be marking the
// header done, so they are touched atomically only. The release in MarkDone
// is the last thing a driver thread does to a header; the acquire loads
// below pair with it, so a header seen done is wholly the caller's again.
std::atomic_ref<std::uint32_t> Flags(MIDIHDR* header) noexcept {
  static_assert(std::atomic_ref<std::uint32_t>::required_alignment <= alignof(std::uint32_t));
  return std::atomic_ref<std::uint32_t>(header->dwFlags);
}

MidiResult Prepare(MIDIHDR* header, std::uint32_t size) noexcept {
  if (MidiResult r = CheckHeader(header, size); r != kMidiOk) return r;
  if (header->lpData == nullptr) return kMidiErrInvalidParam;
  Flags(header).fetch_or(MHDR_PREPARED, std::memory_order_relaxed);
  return kMidiOk;
}

MidiResult Unprepare(MIDIHDR* header, std::uint32_t size) noexcept {
  if (MidiResult r = CheckHeader(header, size); r != kMidiOk) return r;
  if ((Flags(header).load(std::memory_order_acquire) & MHDR_INQUEUE) != 0)
    return kMidiErrStillPlaying;
  Flags(header).fetch_and(~MHDR_PREPARED, std::memory_order_relaxed);
  return kMidiOk;
}

MidiResult Enqueue(MIDIHDR* header, std::uint32_t size) noexcept {
  if (MidiResult r = CheckHeader(header, size); r != kMidiOk) return r;
  const std::uint32_t flags = Flags(header).load(std::memory_order_acquire);
  if ((flags & MHDR_PREPARED) == 0) return kMidiErrUnprepared;
  if ((flags & MHDR_INQUEUE) != 0) return kMidiErrStillPlaying;
  Flags(header).store((flags & ~MHDR_DONE) | MHDR_INQUEUE, std::memory_order_relaxed);
  header->lpNext = nullptr;
  return kMidiOk;
}

void Dequeue(MIDIHDR* header) noexcept {
  Flags(header).fetch_and(~MHDR_INQUEUE, std::memory_order_relaxed);
}

void MarkDone(MIDIHDR* header) noexcept {
  header->lpNext = nullptr;
  const std::uint32_t flags = Flags(header).load(std::memory_order_relaxed);
  // Publishes every write to the header; pairs with the acquire loads above.
  Flags(header).store((flags & ~MHDR_INQUEUE) | MHDR_DONE, std::memory_order_release);
}
}  // namespace

// ---------------------------------------------------------------------------
// InputStream

void InputStream::Bind(MidiHandle handle, MidiCallback callback, std::uintptr_t instance) noexcept {
  handle_ = handle;
  callback_ = callback;
  instance_ = instance;
}

MidiResult InputStream::PrepareHeader(MIDIHDR* header, std::uint32_t size) noexcept {
  const bool was =
      header != nullptr && (Flags(header).load(std::memory_order_relaxed) & MHDR_PREPARED);
  const MidiResult r = Prepare(header, size);
  if (r == kMidiOk && !was) prepared_.fetch_add(1, std::memory_order_relaxed);
  return r;
}

MidiResult InputStream::UnprepareHeader(MIDIHDR* header, std::uint32_t size) noexcept {
  const bool was =
      header != nullptr && (Flags(header).load(std::memory_order_relaxed) & MHDR_PREPARED);
  const MidiResult r = Unprepare(header, size);
  if (r == kMidiOk && was) prepared_.fetch_sub(1, std::memory_order_relaxed);
  return r;
}

MidiResult InputStream::AddBuffer(MIDIHDR* header, std::uint32_t size) noexcept {
  if (closed_) return kMidiErrInvalidHandle;
  if (MidiResult r = Enqueue(header, size); r != kMidiOk) return r;
  if (header->dwBufferLength == 0) {
    Dequeue(header);
    return kMidiErrInvalidParam;
  }
  header->dwBytesRecorded = 0;
  queued_.fetch_add(1, std::memory_order_relaxed);
  lends_.store(true, std::memory_order_relaxed);
  // Publishes the header written above (and by the caller); pairs with the
  // acquire exchange in TakeIncoming. Fails only when the feeding thread has
  // just taken the stack, which it never holds on to.
  header->lpNext = incoming_.load(std::memory_order_relaxed);
  while (!incoming_.compare_exchange_weak(header->lpNext, header, std::memory_order_release,
                                          std::memory_order_relaxed)) {
  }
  if (wake_ != nullptr) wake_(wakeContext_);
  return kMidiOk;
}

void InputStream::SetWake(WakeHook hook, void* context) noexcept {
  wake_ = hook;
  wakeContext_ = context;
}

std::uint64_t InputStream::Lost() const noexcept {
  return lost_.load(std::memory_order_relaxed);
}

MidiResult InputStream::Start() noexcept {
  if (closed_) return kMidiErrInvalidHandle;
  // Only this thread sets or clears the bit.
  if ((state_.load(std::memory_order_relaxed) & kStarted) != 0) return kMidiOk;
  start_ = std::chrono::steady_clock::now();
  parser_.Reset();
  // Hands the parser, the chain and the clock to the feeding thread; pairs
  // with the acquire add in Feed.
  state_.fetch_or(kStarted, std::memory_order_release);
  return kMidiOk;
}

void InputStream::Stop() noexcept {
  // A Feed that adds itself after this sees no started bit and leaves at once.
  state_.fetch_and(~kStarted, std::memory_order_relaxed);
  // Waits out a Feed that saw the bit. Pairs with the release subtract in
  // Feed: what it wrote is visible here, and the UI thread owns it now.
  while ((state_.load(std::memory_order_acquire) & ~kStarted) != 0) std::this_thread::yield();
}

MidiResult InputStream::Reset() noexcept {
  if (closed_) return kMidiErrInvalidHandle;
  const bool wasStarted = Started();
  Stop();
  const std::uint32_t stamp = wasStarted ? StampNow() : 0;
  parser_.Reset();
  ReturnHeld(stamp);
  TakeIncoming();
  while (first_ != nullptr) ReturnFirstBuffer(stamp);
  return kMidiOk;
}

MidiResult InputStream::Close() noexcept {
  if (closed_) return kMidiErrInvalidHandle;
  if (queued_.load(std::memory_order_relaxed) != 0) return kMidiErrStillPlaying;
  Stop();
  closed_ = true;
  if (callback_ != nullptr) callback_(handle_, MIM_CLOSE, instance_, 0, 0);
  return kMidiOk;
}

bool InputStream::Started() const noexcept {
  return (state_.load(std::memory_order_relaxed) & kStarted) != 0;
}

std::size_t InputStream::Guarded(const std::uint8_t* bytes, std::size_t count,
                                 std::uint32_t stamp) noexcept {
  // Pairs with the release in Start: the parser, the chain and the clock
  // are this thread's until it leaves.
  const std::uint32_t was = state_.fetch_add(kFeeding, std::memory_order_acquire);
  // A stopped stream takes every byte and drops it.
  std::size_t took = count;
  if ((was & kStarted) != 0 && callback_ != nullptr) {
    // One stamp for everything that arrived together; one thread feeds at
    // a time and the clock is steady, so the stamps of successive feeds
    // never decrease.
    if (stamp == kStampNow) stamp = StampNow();
    took = Parse(bytes, count, stamp);
  }
  // Publishes what Parse wrote; pairs with the acquire load in Stop.
  state_.fetch_sub(kFeeding, std::memory_order_release);
  return took;
}

std::size_t InputStream::Feed(const std::uint8_t* bytes, std::size_t count) noexcept {
  return Guarded(bytes, count, kStampNow);
}

std::size_t InputStream::Feed(const std::uint8_t* bytes, std::size_t count,
                              std::uint32_t stamp) noexcept {
  // A caller's stamp of kStampNow is one millisecond off at worst.
  return Guarded(bytes, count, stamp == kStampNow ? stamp - 1 : stamp);
}

void InputStream::FeedOrDrop(const std::uint8_t* bytes, std::size_t count) noexcept {
  while (count > 0) {
    const std::size_t took = Feed(bytes, count);
    if (took == count) return;
    // The byte at `took` found no buffer. A start of a message that finds
    // none is one message lost; within a message, Lose abandons and counts it.
    Lose(bytes[took] == 0xF0 ? 1 : 0);
    bytes += took + 1;
    count -= took + 1;
  }
}

void InputStream::Lose(std::uint32_t messages) noexcept {
  // The same pairing as in Guarded.
  const std::uint32_t was = state_.fetch_add(kFeeding, std::memory_order_acquire);
  if ((was & kStarted) != 0 && callback_ != nullptr) {
    if (parser_.InSysex()) {
      // What was stored goes back into the chain, emptied, in the order the
      // buffers were lent: nobody sees the broken message.
      if (first_ != nullptr) first_->dwBytesRecorded = 0;
      if (heldFirst_ != nullptr) {
        for (MIDIHDR* h = heldFirst_; h != nullptr; h = h->lpNext) h->dwBytesRecorded = 0;
        heldLast_->lpNext = first_;
        if (first_ == nullptr) last_ = heldLast_;
        first_ = heldFirst_;
        heldFirst_ = heldLast_ = nullptr;
        heldCount_ = 0;
      }
      ++messages;
    }
    parser_.Reset();
    Count(messages, lastStamp_);
  }
  state_.fetch_sub(kFeeding, std::memory_order_release);
}

void InputStream::Count(std::uint32_t messages, std::uint32_t stamp) noexcept {
  if (messages == 0) return;
  lost_.fetch_add(messages, std::memory_order_relaxed);
  callback_(handle_, MIM_LOST, instance_, messages, stamp);
}

std::uint32_t InputStream::StampNow() const noexcept {
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start_)
                                        .count());
}

std::size_t InputStream::Parse(const std::uint8_t* bytes, std::size_t count,
                               std::uint32_t stamp) noexcept {
  lastStamp_ = stamp;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t b = bytes[i];
    const MidiParser::Step step = parser_.Look(b);
    if (step.cut) EndSysex(stamp);  // another status byte cuts the message short
    switch (step.kind) {
      case MidiParser::Kind::kSysexByte:
      case MidiParser::Kind::kSysexEnd:
        if (!StoreSysex(b, stamp)) return i;
        parser_.Take(b);
        if (step.kind == MidiParser::Kind::kSysexEnd) EndStoredSysex(stamp);
        break;
      case MidiParser::Kind::kSysexStart:
        if (!StoreSysex(b, stamp)) {
          // Held back only where buffers are lent: a port that lends none
          // wants no system-exclusive data.
          if (lends_.load(std::memory_order_relaxed)) return i;
          parser_.Reset();
          break;
        }
        parser_.Take(b);
        break;
      case MidiParser::Kind::kShort:
        parser_.Take(b);
        EmitShort(step.packed, stamp);
        break;
      case MidiParser::Kind::kNothing:
        parser_.Take(b);
        break;
    }
  }
  return count;
}

void InputStream::TakeIncoming() noexcept {
  // Pairs with the release compare-exchange in AddBuffer.
  MIDIHDR* newest = incoming_.exchange(nullptr, std::memory_order_acquire);
  MIDIHDR* oldest = nullptr;
  for (MIDIHDR* h = newest; h != nullptr;) {
    MIDIHDR* next = h->lpNext;
    h->lpNext = oldest;
    oldest = h;
    h = next;
  }
  if (oldest == nullptr) return;
  if (last_ == nullptr) {
    first_ = oldest;
  } else {
    last_->lpNext = oldest;
  }
  last_ = newest;
}

void InputStream::EmitShort(std::uint32_t packed, std::uint32_t stamp) noexcept {
  callback_(handle_, MIM_DATA, instance_, packed, stamp);
}

bool InputStream::StoreSysex(std::uint8_t byte, std::uint32_t stamp) noexcept {
  if (first_ == nullptr) TakeIncoming();
  if (first_ == nullptr) {
    // Every buffer the caller has is held by this message: it is longer
    // than all of them together, so what it filled goes now, or it would
    // wait for buffers that never come. Buffers the caller has not lent
    // again yet are on their way back.
    if (heldCount_ > 0 && heldCount_ >= prepared_.load(std::memory_order_relaxed))
      ReturnHeld(stamp);
    return false;
  }
  MIDIHDR* header = first_;
  header->lpData[header->dwBytesRecorded++] = static_cast<char>(byte);
  if (header->dwBytesRecorded == header->dwBufferLength) {
    if (byte == 0xF7) return true;  // the end goes with the message
    // Full in the middle of a message: held until the message ends.
    first_ = header->lpNext;
    if (first_ == nullptr) last_ = nullptr;
    header->lpNext = nullptr;
    if (heldLast_ == nullptr) {
      heldFirst_ = header;
    } else {
      heldLast_->lpNext = header;
    }
    heldLast_ = header;
    ++heldCount_;
  }
  return true;
}

void InputStream::EndSysex(std::uint32_t stamp) noexcept {
  if (!parser_.InSysex()) return;
  parser_.EndSysex();
  EndStoredSysex(stamp);
}

void InputStream::EndStoredSysex(std::uint32_t stamp) noexcept {
  ReturnHeld(stamp);
  if (first_ != nullptr && first_->dwBytesRecorded > 0) ReturnFirstBuffer(stamp);
}

void InputStream::ReturnHeld(std::uint32_t stamp) noexcept {
  while (heldFirst_ != nullptr) {
    MIDIHDR* header = heldFirst_;
    heldFirst_ = header->lpNext;
    --heldCount_;
    queued_.fetch_sub(1, std::memory_order_relaxed);
    MarkDone(header);
    callback_(handle_, MIM_LONGDATA, instance_, reinterpret_cast<std::uintptr_t>(header), stamp);
  }
  heldLast_ = nullptr;
}

void InputStream::ReturnFirstBuffer(std::uint32_t stamp) noexcept {
  MIDIHDR* header = first_;
  first_ = header->lpNext;
  if (first_ == nullptr) last_ = nullptr;
  queued_.fetch_sub(1, std::memory_order_relaxed);
  MarkDone(header);
  callback_(handle_, MIM_LONGDATA, instance_, reinterpret_cast<std::uintptr_t>(header), stamp);
}

// ---------------------------------------------------------------------------
// CompletionThread

CompletionThread::~CompletionThread() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

MidiResult CompletionThread::PrepareHeader(MIDIHDR* header, std::uint32_t size) noexcept {
  std::lock_guard lock(mutex_);
  return Prepare(header, size);
}

MidiResult CompletionThread::UnprepareHeader(MIDIHDR* header, std::uint32_t size) noexcept {
  std::lock_guard lock(mutex_);
  return Unprepare(header, size);
}

MidiResult CompletionThread::Accept(MIDIHDR* header, std::uint32_t size) noexcept {
  std::lock_guard lock(mutex_);
  if (MidiResult r = Enqueue(header, size); r != kMidiOk) return r;
  if (header->lpData == nullptr && header->dwBufferLength > 0) {
    Dequeue(header);
    return kMidiErrInvalidParam;
  }
  return kMidiOk;
}

void CompletionThread::Withdraw(MIDIHDR* header) noexcept {
  std::lock_guard lock(mutex_);
  Dequeue(header);
}

bool CompletionThread::Report(MidiHandle handle, MidiCallback callback, std::uintptr_t instance,
                              MIDIHDR* header) noexcept {
  try {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    pending_.push_back(Done{handle, callback, instance, header});
  } catch (...) {  // no memory or no thread
    Withdraw(header);
    return false;
  }
  wake_.notify_one();
  return true;
}

void CompletionThread::Flush(MidiHandle handle) noexcept {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] {
    return reporting_ != handle && std::none_of(pending_.begin(), pending_.end(),
                                                [&](const Done& d) { return d.handle == handle; });
  });
}

void CompletionThread::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || !pending_.empty(); });
    if (pending_.empty()) return;  // stopping, nothing left to report
    Done done = pending_.front();
    pending_.pop_front();
    MarkDone(done.header);
    reporting_ = done.handle;
    lock.unlock();
    if (done.callback != nullptr) {
      done.callback(done.handle, MOM_DONE, done.instance,
                    reinterpret_cast<std::uintptr_t>(done.header), 0);
    }
    lock.lock();
    reporting_ = 0;
    idle_.notify_all();
  }
}

}  // namespace korvane
