// What every back-end's devices share: the header bookkeeping, an input
// stream that turns MIDI bytes into the driver's callbacks and fills the
// queued system-exclusive buffers, and a thread that reports finished long
// messages. The built-in devices use them, and so does the RtMidi back-end.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/common/midi_parser.h"
#include "platform/mididriver.h"

namespace korvane {

// Checks a header that a caller passes with its size.
MidiResult CheckHeader(const MIDIHDR* header, std::uint32_t size) noexcept;

// The checks of an open that every back-end makes, in one order: a place
// for the handle, a device number among the `count` listed, and a callback
// (the only way a device reports).
MidiResult CheckOpen(const MidiHandle* handle, std::uint32_t device, std::uint32_t count,
                     MidiCallback callback, std::uint32_t flags) noexcept;
// The checks of a request for a device's capabilities: the device number,
// then a record of at least `needed` bytes.
MidiResult CheckCaps(std::uint32_t device, std::uint32_t count, const void* caps,
                     std::uint32_t size, std::size_t needed) noexcept;

// The open devices of one kind, owned by the back-end, by their handles.
template <class T>
using DeviceMap = std::map<MidiHandle, std::unique_ptr<T>>;

// The open device of this handle, or null.
template <class T>
T* FindDevice(const DeviceMap<T>& devices, MidiHandle handle) noexcept {
  auto it = devices.find(handle);
  return it == devices.end() ? nullptr : it->second.get();
}

// One open input device's stream of bytes.
//
// Two threads meet here, and neither ever holds a lock the other needs.
// The feeding thread (the device's own: RtMidi's, JACK's process thread, the
// demo player's; for the loopback, whoever sends) calls Feed and nothing
// else, one feeding thread at a time. Every other call comes from the UI
// thread, which is also the only one that starts and stops the stream.
//
//  - Buffers cross from the UI thread to the feeding thread through a
//    lock-free stack (`incoming_`): AddBuffer pushes with a release
//    compare-exchange, the feeding thread takes the whole stack at once with
//    an acquire exchange and appends it, oldest first, to the chain it fills
//    (`first_`). Taking all at once leaves no room for the ABA fault of a
//    stack popped one by one, and keeps the buffers in the order added.
//  - `state_` holds the started bit and twice the number of Feed calls under
//    way. Feed announces itself with an acquire add (which pairs with the
//    release in Start) and leaves with a release subtract; Reset and Close
//    clear the started bit and then wait, on the UI thread, until no Feed is
//    under way (an acquire load that pairs with that subtract). From then on
//    the UI thread owns the chain, the parser and the callback until the next
//    Start. All writes to `state_` are read-modify-writes, so the release
//    sequence of each subtract reaches the load whatever came after it.
//
// Whoever calls the callback is the one producer of the port's ring: the
// feeding thread while started, the UI thread in Reset and Close, and
// never both. Feed never waits; the UI thread waits at most for one Feed
// call to end.
class InputStream {
 public:
  InputStream() = default;
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  // UI thread, before any byte is fed.
  void Bind(MidiHandle handle, MidiCallback callback, std::uintptr_t instance) noexcept;

  // UI thread.
  MidiResult PrepareHeader(MIDIHDR* header, std::uint32_t size) noexcept;
  MidiResult UnprepareHeader(MIDIHDR* header, std::uint32_t size) noexcept;
  MidiResult AddBuffer(MIDIHDR* header, std::uint32_t size) noexcept;
  // Time stamps count from here; bytes fed before are dropped.
  MidiResult Start() noexcept;
  // Stops input and hands every queued buffer back through the callback,
  // in the order they were added, before it returns: empty, or with what a
  // message cut short left in it.
  MidiResult Reset() noexcept;
  // kMidiErrStillPlaying while buffers are queued; afterwards no callback.
  MidiResult Close() noexcept;
  bool Started() const noexcept;

  // Feeding thread. Parses complete or partial messages with running
  // status; real-time bytes become short messages of their own, also in the
  // middle of a system-exclusive message. Never waits, locks or allocates.
  //
  // Returns how many bytes it took. Fewer than `count` only when a
  // system-exclusive byte needs a buffer and none is lent: that is
  // back-pressure, not loss. The caller keeps the rest and feeds it again
  // once the wake hook ran; a caller with nowhere to keep bytes uses
  // FeedOrDrop instead. A stream that was never lent a buffer takes every
  // byte and drops system-exclusive messages, as a port that wants none.
  std::size_t Feed(const std::uint8_t* bytes, std::size_t count) noexcept;
  // The same with the caller's own time stamp (milliseconds since Start),
  // for a device that knows when its bytes arrived better than the moment
  // they are fed (JACK's frame times).
  std::size_t Feed(const std::uint8_t* bytes, std::size_t count, std::uint32_t stamp) noexcept;
  // Feeding thread, for a caller that cannot hold bytes back: what finds no
  // buffer is dropped and counted as Lose counts it.
  void FeedOrDrop(const std::uint8_t* bytes, std::size_t count) noexcept;
  // Feeding thread: the back-end had to drop bytes at this point of the
  // stream (its own ring was full). `messages` began in the dropped bytes.
  // A system-exclusive message in progress is abandoned: the part stored so
  // far is never handed on, the rest of it up to its end finds no message
  // to join and is dropped, and it counts once. Running status ends too, so
  // no data byte after the gap is read as part of a message before it.
  // Reported through the callback as MIM_LOST with the number lost.
  void Lose(std::uint32_t messages) noexcept;

  // UI thread, before Start: called from AddBuffer each time a buffer is
  // lent, so a feeder held back by Feed can try again. It must not block.
  using WakeHook = void (*)(void* context) noexcept;
  void SetWake(WakeHook hook, void* context) noexcept;

  // Messages lost so far (any thread; a plain running total).
  std::uint64_t Lost() const noexcept;

 private:
  static constexpr std::uint32_t kStarted = 1;
  static constexpr std::uint32_t kFeeding = 2;            // one Feed under way
  static constexpr std::uint32_t kStampNow = 0xFFFFFFFF;  // stamp at the Feed

  void Stop() noexcept;
  std::size_t Parse(const std::uint8_t* bytes, std::size_t count, std::uint32_t stamp) noexcept;
  std::size_t Guarded(const std::uint8_t* bytes, std::size_t count, std::uint32_t stamp) noexcept;
  void TakeIncoming() noexcept;
  std::uint32_t StampNow() const noexcept;
  void EmitShort(std::uint32_t packed, std::uint32_t stamp) noexcept;
  // False when no buffer is free for the byte.
  bool StoreSysex(std::uint8_t byte, std::uint32_t stamp) noexcept;
  // The message in progress is over: what it stored goes to the caller.
  void EndSysex(std::uint32_t stamp) noexcept;
  void EndStoredSysex(std::uint32_t stamp) noexcept;
  void ReturnHeld(std::uint32_t stamp) noexcept;
  void ReturnFirstBuffer(std::uint32_t stamp) noexcept;
  void Count(std::uint32_t messages, std::uint32_t stamp) noexcept;

  // Set by Bind, read by whoever calls the callback.
  MidiHandle handle_ = 0;
  MidiCallback callback_ = nullptr;
  std::uintptr_t instance_ = 0;
  // UI thread only.
  bool closed_ = false;
  // Where the threads meet (see above).
  std::atomic<std::uint32_t> state_{0};
  std::atomic<MIDIHDR*> incoming_{nullptr};  // newest first, chained through lpNext
  // Buffers added and not yet handed back: Close looks here without having
  // to stop the feeding thread. The feeding thread only ever lowers it, so
  // 0 stays 0 while the UI thread is in Close; no data hangs on it (relaxed).
  std::atomic<std::uint32_t> queued_{0};
  // Set by the first AddBuffer; decides whether a missing buffer holds the
  // stream back or drops the message. Relaxed: it guards no data.
  std::atomic<bool> lends_{false};
  // Buffers prepared on this stream: all the caller has to lend. Changed by
  // the UI thread, read by the feeding thread; relaxed, it guards no data.
  std::atomic<std::uint32_t> prepared_{0};
  std::atomic<std::uint64_t> lost_{0};  // relaxed running total
  // Set on the UI thread before Start; Start's release publishes them.
  WakeHook wake_ = nullptr;
  void* wakeContext_ = nullptr;
  // Owned by the feeding thread while started, by the UI thread otherwise.
  std::chrono::steady_clock::time_point start_{};
  MIDIHDR* first_ = nullptr;  // being filled; chained through lpNext
  MIDIHDR* last_ = nullptr;
  // Full buffers of the system-exclusive message in progress, oldest first:
  // a message goes on only once it ended, so one that loses bytes can be
  // taken back whole. Only a message longer than every lent buffer together
  // goes out in parts before its end.
  MIDIHDR* heldFirst_ = nullptr;
  MIDIHDR* heldLast_ = nullptr;
  std::uint32_t heldCount_ = 0;
  std::uint32_t lastStamp_ = 0;
  MidiParser parser_;
};

// Reports MOM_DONE for finished long messages from a thread of its own, so
// the callback never runs inside midiOutLongMsg on the caller's thread.
class CompletionThread {
 public:
  CompletionThread() = default;
  ~CompletionThread();
  CompletionThread(const CompletionThread&) = delete;
  CompletionThread& operator=(const CompletionThread&) = delete;

  // UI thread. The header's flags change under this object's lock, so an
  // unprepare that races with the report sees one state or the other.
  MidiResult PrepareHeader(MIDIHDR* header, std::uint32_t size) noexcept;
  MidiResult UnprepareHeader(MIDIHDR* header, std::uint32_t size) noexcept;
  // Marks the header queued; kMidiErrUnprepared or kMidiErrStillPlaying when
  // it cannot be sent.
  MidiResult Accept(MIDIHDR* header, std::uint32_t size) noexcept;
  // After the bytes went out: MOM_DONE follows from the completion thread.
  // False when no thread could be started (the header is then done at once
  // and the caller reports the failure).
  bool Report(MidiHandle handle, MidiCallback callback, std::uintptr_t instance,
              MIDIHDR* header) noexcept;
  // Marks an accepted header done without a report (sending failed).
  void Withdraw(MIDIHDR* header) noexcept;
  // Waits until every report for this device has been made.
  void Flush(MidiHandle handle) noexcept;

 private:
  struct Done {
    MidiHandle handle;
    MidiCallback callback;
    std::uintptr_t instance;
    MIDIHDR* header;
  };
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Done> pending_;
  MidiHandle reporting_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace korvane
