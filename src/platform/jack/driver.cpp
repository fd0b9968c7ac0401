#include "platform/jack/driver.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/common/byte_ring.h"
#include "platform/common/device_io.h"
#include "platform/common/device_names.h"
#include "platform/common/midi_parser.h"

namespace korvane {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kClientName[] = "Korvane";
constexpr char kConnectInName[] = "Monitor In";
constexpr char kConnectOutName[] = "Monitor Out";
constexpr std::uint32_t kDriverVersion = 0x0600;
constexpr std::uint16_t kModMidiPort = 1;
constexpr std::size_t kMaxDevices = 16;      // open inputs, and open outputs, at one time
constexpr std::size_t kMaxClientNames = 16;  // "Korvane", "Korvane-2"... when names are shared
// Room in the rings for several periods of dense traffic and for the
// largest message we send whole. An output leaves at most one period's
// buffer a period, while thru may pass on at once what a busy window
// took in late: a megabyte holds many dumps.
constexpr std::size_t kInputRingSize = 1u << 18;
constexpr std::size_t kOutputRingSize = 1u << 20;
// A system-exclusive message longer than this goes out in pieces of it.
constexpr std::size_t kMaxWholeMessage = 1u << 16;
constexpr auto kRetryEvery = std::chrono::milliseconds(500);
constexpr auto kQuiesceLimit = std::chrono::seconds(1);
constexpr auto kConnectGrace = std::chrono::milliseconds(250);
// How long the close of a client whose server went away waits for libjack
// to tell of it, and then a little longer.
constexpr auto kShutdownWait = std::chrono::milliseconds(500);
constexpr auto kCloseGrace = std::chrono::milliseconds(50);

// Ports of this process's own client are left out of the lists: choosing
// "Korvane In" as the thru output would send every message round in a
// circle. Another Korvane's ports are listed like any program's, so two of
// them can be connected to each other.
bool IsOwnPort(const char* name, const std::string& clientName) {
  return std::strncmp(name, clientName.c_str(), clientName.size()) == 0 &&
         name[clientName.size()] == ':';
}

// The listed names of these full port names and of our virtual port after them.
std::vector<std::string> Listed(const std::vector<std::string>& full, const std::string& own) {
  std::vector<std::string> all = full;
  all.push_back(own);
  return ShortDeviceNames(all);
}

void Silent(const char*) {}

jack_client_t* OpenClient(const char* name) {
  jack_set_error_function(Silent);
  jack_set_info_function(Silent);
  jack_status_t status{};
  return jack_client_open(name, JackNoStartServer, &status);
}

// A client of this process that only looks: its name is one no other
// process uses, since PipeWire's libjack lets two clients share a name and
// a second one coming and going under a name can end the first.
jack_client_t* OpenProbe() {
  const std::string name = std::string(kClientName) + " probe " + std::to_string(::getpid());
  return OpenClient(name.c_str());
}

// What a JACK thread might still reach after a cycle that never ended is
// never freed; it stays here for the rest of the run, in plain sight of
// leak checkers.
void Keep(void* object) noexcept {
  static auto* kept = new std::vector<void*>;
  if (object == nullptr) return;
  try {
    kept->push_back(object);
  } catch (...) {  // no memory: then it is simply lost
  }
}

struct Session;

// One open input. The process thread writes each event of the port into
// `ring` as a record, {stamp, start number, length, gap} and the bytes,
// and then feeds what the ring holds into the stream. When the stream has
// no buffer for a system-exclusive byte, the rest waits in the ring for a
// later period (the UI thread lends buffers back meanwhile); only when the
// ring is full is an event dropped, and the gap it leaves is told to the
// stream where it lies, so the message it broke is never handed on.
struct Input {
  struct Record {
    std::uint32_t stamp;
    std::uint32_t start;
    std::uint32_t length;
    std::uint32_t gap;  // 0: none before this record; else 1 + messages lost in it
  };

  InputStream stream;
  Session* session = nullptr;
  jack_port_t* port = nullptr;  // ours: the virtual input or a "Monitor In"
  bool ownPort = false;         // made for this device, removed at close
  std::string source;           // the port we listen to; empty for the virtual one
  std::unique_ptr<ByteRing> ring;
  std::vector<std::uint8_t> scratch;
  // Written by the UI thread at every start, read by the process thread:
  // the frame the start happened at, published by the number of the start.
  std::atomic<jack_nframes_t> startFrame{0};
  std::atomic<std::uint32_t> startNumber{0};
  // Process thread only.
  std::uint32_t anchoredNumber = 0;
  std::int64_t startExtended = 0;
  std::uint32_t fedOfFirst = 0;  // bytes of the oldest record the stream took
  bool gapTold = false;          // the oldest record's gap was told
  std::uint32_t gap = 0;         // dropped since the last record written, as Record::gap
  // UI thread only.
  bool seenConnected = false;
  bool gone = false;
};

// One open output. The UI thread assembles whole messages and writes
// {length} and the bytes into `ring`; the process thread writes them into
// the port's buffer, a message too large for one buffer in pieces.
struct Output {
  Session* session = nullptr;
  jack_port_t* port = nullptr;  // ours: the virtual thru or a "Monitor Out"
  bool ownPort = false;
  std::string target;
  std::unique_ptr<ByteRing> ring;
  MidiCallback callback = nullptr;
  std::uintptr_t instance = 0;
  // UI thread: the message being assembled.
  MidiParser parser;
  std::vector<std::uint8_t> sysex;
  bool seenConnected = false;
  bool gone = false;
  // Process thread: bytes of the first waiting message already sent.
  std::uint32_t sentOfFirst = 0;
};

// One life of a JACK client. Its callbacks get it as their argument. Once
// its server has gone the client is closed from the UI thread (never from
// the shutdown callback, which libjack forbids), which ends the client's
// threads; the session itself lives on, without a client, while devices
// opened on it are still open.
struct Session {
  jack_client_t* client = nullptr;
  jack_port_t* virtualIn = nullptr;
  jack_port_t* virtualOut = nullptr;
  std::string clientName;
  // Set by JACK's threads, read by the UI thread.
  std::atomic<bool> dead{false};
  std::atomic<bool> shutdownTold{false};  // libjack's shutdown callback ran
  std::atomic<std::uint64_t> changes{0};
  // Odd while the process callback runs. With the device tables below it
  // lets the UI thread wait until no cycle can still see a device it took
  // out (seq_cst on both sides: the store of the slot and the load of the
  // count, against the increment and the load of the slot).
  std::atomic<std::uint64_t> cycles{0};
  std::array<std::atomic<Input*>, kMaxDevices> inputs{};
  std::array<std::atomic<Output*>, kMaxDevices> outputs{};
  // Process thread only: the frame clock without its 32-bit wrap.
  bool clockRunning = false;
  jack_nframes_t lastFrame = 0;
  std::int64_t extendedFrame = 0;

  // UI thread, after a device was taken out of a table: true once no cycle
  // can still hold it; false when a cycle never ended (the server hangs).
  bool Quiesce() noexcept {
    const std::uint64_t seen = cycles.load(std::memory_order_seq_cst);
    if (seen % 2 == 0) return true;
    const auto until = Clock::now() + kQuiesceLimit;
    while (cycles.load(std::memory_order_seq_cst) == seen) {
      if (Clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }

  // UI thread: true once a whole cycle that began after the call has run
  // (each cycle first clears the buffers of the published outputs); false
  // when the server went away or no such cycle ran before `until`.
  bool AwaitWholeCycle(Clock::time_point until) const noexcept {
    const std::uint64_t seen = cycles.load(std::memory_order_seq_cst);
    // A cycle running now may be the one that wrote the last message.
    const std::uint64_t ended = seen + 2 + seen % 2;
    while (cycles.load(std::memory_order_seq_cst) < ended) {
      if (dead.load(std::memory_order_acquire) || Clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }
};

// ---------------------------------------------------------------------------
// JACK's threads. Nothing here locks, allocates or waits.

// Notification thread.
void OnPortRegistration(jack_port_id_t, int, void* arg) {
  // Relaxed: the count guards no data; the UI thread re-reads the lists.
  static_cast<Session*>(arg)->changes.fetch_add(1, std::memory_order_relaxed);
}
void OnPortRename(jack_port_id_t, const char*, const char*, void* arg) {
  static_cast<Session*>(arg)->changes.fetch_add(1, std::memory_order_relaxed);
}
void OnClientRegistration(const char*, int, void* arg) {
  static_cast<Session*>(arg)->changes.fetch_add(1, std::memory_order_relaxed);
}
// Notification or process thread, once the server has gone. A server may
// call either form, or both (PipeWire's calls only the plain one): marking
// the session dead twice does no harm.
void OnShutdown(jack_status_t, const char*, void* arg) {
  auto* session = static_cast<Session*>(arg);
  // Pairs with the acquire in JackMidiDriver::CheckSession: after it the UI
  // thread never touches the client again.
  session->dead.store(true, std::memory_order_release);
  session->changes.fetch_add(1, std::memory_order_release);
  // Pairs with the acquire in CloseDeadClient.
  session->shutdownTold.store(true, std::memory_order_release);
}
void OnPlainShutdown(void* arg) {
  OnShutdown(JackFailure, nullptr, arg);
}

// UI thread. Closes a client whose server went away. libjack can hang in
// that close for good when it comes while a thread of the client is still
// taking the server's death in (the thread ends and leaves a lock of
// libjack's held): the close waits, a bounded while, until libjack told of
// the death, and a little longer. It stays on the UI thread: from another
// thread it costs memory in libjack every time, and an open meanwhile (by
// anyone in the process) could free the client under it.
void CloseDeadClient(Session& session) {
  for (const auto until = Clock::now() + kShutdownWait;
       !session.shutdownTold.load(std::memory_order_acquire) && Clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(kCloseGrace);
  jack_client_close(session.client);
  session.client = nullptr;
}

// Process thread. Feeds the stream what the ring holds, oldest first,
// until the stream holds back for want of a buffer. Records of an earlier
// start are dropped: their stamps count from then.
void FeedInput(Input& in) {
  // Pairs with the release in midiInStart.
  const std::uint32_t number = in.startNumber.load(std::memory_order_acquire);
  Input::Record record{};
  while (in.ring->ReadSpace() >= sizeof record) {
    in.ring->Peek(0, &record, sizeof record);
    if (record.start == number) {
      if (record.gap != 0 && !in.gapTold) {
        in.stream.Lose(record.gap - 1);
        in.gapTold = true;
      }
      const std::uint32_t left = record.length - in.fedOfFirst;
      in.ring->Peek(sizeof record + in.fedOfFirst, in.scratch.data(), left);
      const std::size_t took = in.stream.Feed(in.scratch.data(), left, record.stamp);
      in.fedOfFirst += static_cast<std::uint32_t>(took);
      if (took < left) return;
    }
    in.ring->Advance(sizeof record + record.length);
    in.fedOfFirst = 0;
    in.gapTold = false;
  }
  // A gap after the last record: nothing is left to wait behind.
  if (in.gap != 0) {
    in.stream.Lose(in.gap - 1);
    in.gap = 0;
  }
}

// Process thread. Takes the events of one input port into its ring, each
// with its time: the frame it came at within the period, counted from the
// frame at which input was started, in milliseconds. Then feeds the stream.
void CaptureInput(Session& s, Input& in, jack_nframes_t frames, jack_nframes_t periodStart) {
  void* buffer = jack_port_get_buffer(in.port, frames);
  const std::uint32_t count = jack_midi_get_event_count(buffer);
  // Pairs with the release in midiInStart: the start frame belongs to it.
  const std::uint32_t number = in.startNumber.load(std::memory_order_acquire);
  if (number == 0) return;  // never started: Feed would drop it anyway
  if (number != in.anchoredNumber) {
    const jack_nframes_t start = in.startFrame.load(std::memory_order_relaxed);
    in.startExtended = s.extendedFrame +
                       static_cast<std::int32_t>(static_cast<jack_nframes_t>(start - periodStart));
    in.anchoredNumber = number;
    in.gap = 0;  // a loss of an earlier start is that start's
  }
  const jack_nframes_t rate = jack_get_sample_rate(s.client);
  for (std::uint32_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0) continue;
    const std::int64_t frame = s.extendedFrame + event.time - in.startExtended;
    const std::int64_t ms = frame <= 0 || rate == 0 ? 0 : frame * 1000 / rate;
    const Input::Record record{static_cast<std::uint32_t>(ms), number,
                               static_cast<std::uint32_t>(event.size), in.gap};
    if (in.ring->Write(&record, sizeof record, event.buffer, event.size)) {
      in.gap = 0;
      continue;
    }
    // No room: the event is lost. One that starts with a status byte is a
    // message of its own; one that does not continues the message before it,
    // which the stream counts when it abandons it.
    const std::uint8_t first = event.buffer[0];
    if (in.gap == 0) in.gap = 1;
    if (first >= 0x80 && first != 0xF7) ++in.gap;
  }
  FeedInput(in);
}

// Process thread. Writes the waiting messages of one output into its
// port's buffer at the start of the period, as many as fit; what does not
// fit waits for the next period. A message larger than an empty buffer can
// hold goes out in pieces, one per period.
void SendOutput(Output& out, jack_nframes_t frames) {
  void* buffer = jack_port_get_buffer(out.port, frames);
  for (;;) {
    std::uint32_t length = 0;
    if (out.ring->ReadSpace() < sizeof length) return;
    out.ring->Peek(0, &length, sizeof length);
    if (length == 0) {
      out.ring->Advance(sizeof length);
      continue;
    }
    const std::uint32_t left = length - out.sentOfFirst;
    const std::size_t room = jack_midi_max_event_size(buffer);
    std::uint32_t piece = left;
    if (piece > room) {
      // Only a buffer that holds nothing else gets a piece; otherwise the
      // whole message may still fit next period.
      if (jack_midi_get_event_count(buffer) > 0 || room == 0) return;
      piece = static_cast<std::uint32_t>(room);
    }
    jack_midi_data_t* target = jack_midi_event_reserve(buffer, 0, piece);
    if (target == nullptr) return;
    out.ring->Peek(sizeof length + out.sentOfFirst, target, piece);
    out.sentOfFirst += piece;
    if (out.sentOfFirst < length) return;
    out.ring->Advance(sizeof length + length);
    out.sentOfFirst = 0;
  }
}

int OnProcess(jack_nframes_t frames, void* arg) {
  auto& s = *static_cast<Session*>(arg);
  s.cycles.fetch_add(1, std::memory_order_seq_cst);
  if (!s.dead.load(std::memory_order_relaxed)) {
    const jack_nframes_t periodStart = jack_last_frame_time(s.client);
    if (s.clockRunning) s.extendedFrame += static_cast<jack_nframes_t>(periodStart - s.lastFrame);
    s.clockRunning = true;
    s.lastFrame = periodStart;
    // Output buffers keep last period's events until cleared: every port
    // we send from is cleared once, before any output writes into it (the
    // virtual thru may be shared by several outputs).
    jack_midi_clear_buffer(jack_port_get_buffer(s.virtualOut, frames));
    for (auto& slot : s.outputs) {
      Output* out = slot.load(std::memory_order_seq_cst);
      if (out != nullptr && out->ownPort)
        jack_midi_clear_buffer(jack_port_get_buffer(out->port, frames));
    }
    // The rest of a message that goes in pieces comes first, so the pieces
    // fill consecutive periods with nothing between them (the virtual thru
    // may be shared by several outputs).
    for (auto& slot : s.outputs) {
      Output* out = slot.load(std::memory_order_seq_cst);
      if (out != nullptr && out->sentOfFirst > 0) SendOutput(*out, frames);
    }
    for (auto& slot : s.outputs) {
      Output* out = slot.load(std::memory_order_seq_cst);
      if (out != nullptr && out->sentOfFirst == 0) SendOutput(*out, frames);
    }
    for (auto& slot : s.inputs) {
      if (Input* in = slot.load(std::memory_order_seq_cst))
        CaptureInput(s, *in, frames, periodStart);
    }
  }
  s.cycles.fetch_add(1, std::memory_order_seq_cst);
  return 0;
}

// ---------------------------------------------------------------------------

class JackMidiDriver final : public MidiDriver {
 public:
  // The client is made on first use: libjack keeps one server's shared
  // state per process, so a driver that is made and never used must not
  // hold a client (another one may be talking to another server).
  explicit JackMidiDriver(const MidiDriverOptions& options)
      : virtualInputName_(options.VirtualInputName) {}

  ~JackMidiDriver() override {
    // A server that went away a moment ago may not have been told of yet,
    // and its client is closed as any dead one.
    if (session_ != nullptr && !Answers(*session_)) MarkDead(*session_);
    EndDeadSession();
    if (session_ != nullptr) {
      // Stops the process and notification threads: nothing of ours runs after.
      jack_client_close(session_->client);
      delete session_;
      session_ = nullptr;
    }
    // Every client is closed now; only a device that a hung cycle might
    // still have held is kept (see Close).
    inputs_.clear();
    outputs_.clear();
    ended_.clear();
  }

  // Input.
  std::uint32_t midiInGetNumDevs() override {
    CheckSession();
    inNames_ = ListPorts(JackPortIsOutput);
    inListed_ = Listed(inNames_, virtualInputName_);
    return InCount();
  }

  MidiResult midiInGetDevCaps(std::uint32_t device, MIDIINCAPS* caps, std::uint32_t size) override {
    if (MidiResult r = CheckCaps(device, InCount(), caps, size, sizeof(MIDIINCAPS)); r != kMidiOk)
      return r;
    *caps = MIDIINCAPS{};
    caps->vDriverVersion = kDriverVersion;
    if (inListed_.size() != inNames_.size() + 1) inListed_ = Listed(inNames_, virtualInputName_);
    CopyDeviceName(caps->szPname, inListed_[device]);
    return kMidiOk;
  }

  std::string midiInGetFullName(std::uint32_t device) override {
    if (device >= InCount()) return {};
    return device < inNames_.size() ? inNames_[device] : virtualInputName_;
  }

  MidiResult midiInOpen(MidiHandle* handle, std::uint32_t device, MidiCallback callback,
                        std::uintptr_t instance, std::uint32_t flags) override {
    if (MidiResult r = CheckOpen(handle, device, InCount(), callback, flags); r != kMidiOk)
      return r;
    Session* s = AnsweringSession();
    if (s == nullptr) return kMidiErrNoDriver;
    std::size_t slot = FreeSlot(s->inputs);
    if (slot == kMaxDevices) return kMidiErrNoMemory;
    std::unique_ptr<Input> in;
    try {
      in = std::make_unique<Input>();
      in->scratch.resize(kInputRingSize);
      in->source = device < inNames_.size() ? inNames_[device] : std::string();
    } catch (...) {
      return kMidiErrNoMemory;
    }
    in->session = s;
    try {
      in->ring = std::make_unique<ByteRing>(kInputRingSize);
    } catch (...) {
      return kMidiErrNoMemory;
    }
    if (in->source.empty()) {
      in->port = s->virtualIn;
    } else {
      if (MidiResult r = ConnectPort(*s, in->source, JackPortIsInput, kConnectInName, in->port);
          r != kMidiOk)
        return r;
      in->ownPort = true;
    }
    const auto h = reinterpret_cast<MidiHandle>(in.get());
    in->stream.Bind(h, callback, instance);
    Input* raw = in.get();
    try {
      inputs_.try_emplace(h).first->second = std::move(in);
    } catch (...) {
      DropPort(*s, raw->ownPort ? raw->port : nullptr);
      return kMidiErrNoMemory;
    }
    // Publishes the device to the process thread; pairs with its seq_cst load.
    s->inputs[slot].store(raw, std::memory_order_seq_cst);
    callback(h, MIM_OPEN, instance, 0, 0);
    *handle = h;
    return kMidiOk;
  }

  MidiResult midiInPrepareHeader(MidiHandle handle, MIDIHDR* header, std::uint32_t size) override {
    Input* in = FindDevice(inputs_, handle);
    return in == nullptr ? kMidiErrInvalidHandle : in->stream.PrepareHeader(header, size);
  }
  MidiResult midiInAddBuffer(MidiHandle handle, MIDIHDR* header, std::uint32_t size) override {
    Input* in = FindDevice(inputs_, handle);
    return in == nullptr ? kMidiErrInvalidHandle : in->stream.AddBuffer(header, size);
  }
  MidiResult midiInStart(MidiHandle handle) override {
    Input* in = FindDevice(inputs_, handle);
    if (in == nullptr) return kMidiErrInvalidHandle;
    const bool wasStarted = in->stream.Started();
    if (MidiResult r = in->stream.Start(); r != kMidiOk || wasStarted) return r;
    if (!in->session->dead.load(std::memory_order_acquire))
      in->startFrame.store(jack_frame_time(in->session->client), std::memory_order_relaxed);
    // Publishes the start frame; pairs with the acquire in CaptureInput and
    // FeedInput. The stream started first, so nothing stamped from this
    // start is fed before it.
    in->startNumber.fetch_add(1, std::memory_order_release);
    return kMidiOk;
  }
  MidiResult midiInReset(MidiHandle handle) override {
    Input* in = FindDevice(inputs_, handle);
    return in == nullptr ? kMidiErrInvalidHandle : in->stream.Reset();
  }
  MidiResult midiInUnprepareHeader(MidiHandle handle, MIDIHDR* header,
                                   std::uint32_t size) override {
    Input* in = FindDevice(inputs_, handle);
    return in == nullptr ? kMidiErrInvalidHandle : in->stream.UnprepareHeader(header, size);
  }
  MidiResult midiInClose(MidiHandle handle) override {
    Input* in = FindDevice(inputs_, handle);
    if (in == nullptr) return kMidiErrInvalidHandle;
    if (MidiResult r = in->stream.Close(); r != kMidiOk) return r;
    Close(inputs_, handle, in->session->inputs);
    return kMidiOk;
  }

  // Output.
  std::uint32_t midiOutGetNumDevs() override {
    CheckSession();
    outNames_ = ListPorts(JackPortIsInput);
    outListed_ = Listed(outNames_, kVirtualOutputName);
    return OutCount();
  }

  std::string midiOutGetFullName(std::uint32_t device) override {
    if (device >= OutCount()) return {};
    return device < outNames_.size() ? outNames_[device] : std::string(kVirtualOutputName);
  }

  MidiResult midiOutGetDevCaps(std::uint32_t device, MIDIOUTCAPS* caps,
                               std::uint32_t size) override {
    if (MidiResult r = CheckCaps(device, OutCount(), caps, size, sizeof(MIDIOUTCAPS)); r != kMidiOk)
      return r;
    *caps = MIDIOUTCAPS{};
    caps->vDriverVersion = kDriverVersion;
    caps->wTechnology = kModMidiPort;
    caps->wChannelMask = 0xFFFF;
    if (outListed_.size() != outNames_.size() + 1)
      outListed_ = Listed(outNames_, kVirtualOutputName);
    CopyDeviceName(caps->szPname, outListed_[device]);
    return kMidiOk;
  }

  MidiResult midiOutOpen(MidiHandle* handle, std::uint32_t device, MidiCallback callback,
                         std::uintptr_t instance, std::uint32_t flags) override {
    if (MidiResult r = CheckOpen(handle, device, OutCount(), callback, flags); r != kMidiOk)
      return r;
    Session* s = AnsweringSession();
    if (s == nullptr) return kMidiErrNoDriver;
    std::size_t slot = FreeSlot(s->outputs);
    if (slot == kMaxDevices) return kMidiErrNoMemory;
    std::unique_ptr<Output> out;
    try {
      out = std::make_unique<Output>();
      out->sysex.reserve(kMaxWholeMessage);
      out->target = device < outNames_.size() ? outNames_[device] : std::string();
    } catch (...) {
      return kMidiErrNoMemory;
    }
    out->session = s;
    out->callback = callback;
    out->instance = instance;
    try {
      out->ring = std::make_unique<ByteRing>(kOutputRingSize);
    } catch (...) {
      return kMidiErrNoMemory;
    }
    if (out->target.empty()) {
      out->port = s->virtualOut;
    } else {
      if (MidiResult r = ConnectPort(*s, out->target, JackPortIsOutput, kConnectOutName, out->port);
          r != kMidiOk)
        return r;
      out->ownPort = true;
    }
    const auto h = reinterpret_cast<MidiHandle>(out.get());
    Output* raw = out.get();
    try {
      outputs_.try_emplace(h).first->second = std::move(out);
    } catch (...) {
      DropPort(*s, raw->ownPort ? raw->port : nullptr);
      return kMidiErrNoMemory;
    }
    // Publishes the device to the process thread; pairs with its seq_cst load.
    s->outputs[slot].store(raw, std::memory_order_seq_cst);
    callback(h, MOM_OPEN, instance, 0, 0);
    *handle = h;
    return kMidiOk;
  }

  MidiResult midiOutClose(MidiHandle handle) override {
    Output* out = FindDevice(outputs_, handle);
    if (out == nullptr) return kMidiErrInvalidHandle;
    completions_.Flush(handle);  // no MOM_DONE after the close
    Session* s = out->session;
    // What was sent goes out before the port goes: a few periods at most.
    if (!out->sysex.empty()) Emit(*out, out->sysex.data(), out->sysex.size());
    const auto until = Clock::now() + kQuiesceLimit;
    while (!s->dead.load(std::memory_order_acquire) && out->ring->ReadSpace() > 0 &&
           Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A port's buffer keeps what was written into it until it is cleared,
    // and the port goes only some periods after it left the table: the
    // periods between would carry the last messages again. One more cycle
    // while it is still in the table leaves the buffer empty.
    if (out->ownPort && out->ring->ReadSpace() == 0) s->AwaitWholeCycle(until);
    out->callback(handle, MOM_CLOSE, out->instance, 0, 0);
    Close(outputs_, handle, s->outputs);
    return kMidiOk;
  }

  MidiResult midiOutShortMsg(MidiHandle handle, std::uint32_t packed) override {
    Output* out = FindDevice(outputs_, handle);
    if (out == nullptr) return kMidiErrInvalidHandle;
    const auto status = static_cast<std::uint8_t>(packed);
    // A lone data byte or a system-exclusive start or end is no short message.
    if (status < 0x80 || status == 0xF0 || status == 0xF7) return kMidiErrInvalidParam;
    if (out->session->dead.load(std::memory_order_acquire)) return kMidiErrNoDriver;
    const std::uint8_t bytes[3] = {status, static_cast<std::uint8_t>(packed >> 8),
                                   static_cast<std::uint8_t>(packed >> 16)};
    const std::size_t count = 1 + static_cast<std::size_t>(MidiDataByteCount(status));
    if (status < 0xF8) CutSysexShort(*out);
    return Emit(*out, bytes, count) ? kMidiOk : kMidiErrNotReady;
  }

  MidiResult midiOutPrepareHeader(MidiHandle handle, MIDIHDR* header, std::uint32_t size) override {
    if (FindDevice(outputs_, handle) == nullptr) return kMidiErrInvalidHandle;
    return completions_.PrepareHeader(header, size);
  }

  MidiResult midiOutLongMsg(MidiHandle handle, MIDIHDR* header, std::uint32_t size) override {
    Output* out = FindDevice(outputs_, handle);
    if (out == nullptr) return kMidiErrInvalidHandle;
    if (MidiResult r = completions_.Accept(header, size); r != kMidiOk) return r;
    if (out->session->dead.load(std::memory_order_acquire)) {
      completions_.Withdraw(header);
      return kMidiErrNoDriver;
    }
    if (!Take(*out, reinterpret_cast<const std::uint8_t*>(header->lpData),
              header->dwBufferLength)) {
      completions_.Withdraw(header);
      return kMidiErrNotReady;
    }
    // The bytes are copied: the buffer is done even while its message waits
    // for the rest of itself.
    if (!completions_.Report(handle, out->callback, out->instance, header)) return kMidiErrNoMemory;
    return kMidiOk;
  }

  MidiResult midiOutUnprepareHeader(MidiHandle handle, MIDIHDR* header,
                                    std::uint32_t size) override {
    if (FindDevice(outputs_, handle) == nullptr) return kMidiErrInvalidHandle;
    return completions_.UnprepareHeader(header, size);
  }

  // Hot-plug.
  std::uint64_t DeviceListGeneration() override {
    CheckSession();
    // Pairs with the release in OnShutdown (relaxed increments elsewhere:
    // the number guards no data).
    return base_ + (session_ == nullptr ? 0 : session_->changes.load(std::memory_order_acquire));
  }

  bool midiInIsGone(MidiHandle handle) override {
    Input* in = FindDevice(inputs_, handle);
    if (in == nullptr) return false;
    if (!in->gone) in->gone = Lost(*in->session, in->port, in->source, in->seenConnected);
    return in->gone;
  }

  bool midiOutIsGone(MidiHandle handle) override {
    Output* out = FindDevice(outputs_, handle);
    if (out == nullptr) return false;
    if (!out->gone) out->gone = Lost(*out->session, out->port, out->target, out->seenConnected);
    return out->gone;
  }

  bool MidiSystemMissing() override { return LiveSession() == nullptr; }

 private:
  // Until a server was found there is nothing to list, not even our virtual
  // ports: a program started before its server shows no JACK at all. Once
  // one was found, the virtual ports stay listed while it is away.
  std::uint32_t InCount() const noexcept {
    return everConnected_ ? static_cast<std::uint32_t>(inNames_.size() + 1) : 0;
  }
  std::uint32_t OutCount() const noexcept {
    return everConnected_ ? static_cast<std::uint32_t>(outNames_.size() + 1) : 0;
  }

  template <class T>
  static std::size_t FreeSlot(const std::array<std::atomic<T*>, kMaxDevices>& slots) noexcept {
    for (std::size_t i = 0; i < kMaxDevices; ++i) {
      if (slots[i].load(std::memory_order_relaxed) == nullptr) return i;
    }
    return kMaxDevices;
  }

  // Takes the device out of the process thread's table and waits until no
  // cycle holds it; false when a cycle never ended.
  template <class T>
  static bool Unpublish(Session& s, std::array<std::atomic<T*>, kMaxDevices>& slots, T* device) {
    for (auto& slot : slots) {
      if (slot.load(std::memory_order_relaxed) == device)
        slot.store(nullptr, std::memory_order_seq_cst);
    }
    return s.Quiesce();
  }

  // Forgets a device. On a live session it leaves the process thread's
  // table first, and its port goes; a device of a closed client goes at
  // once: no thread of the client runs any more.
  template <class T>
  void Close(DeviceMap<T>& devices, MidiHandle handle,
             std::array<std::atomic<T*>, kMaxDevices>& slots) {
    EndDeadSession();
    auto it = devices.find(handle);
    T* device = it->second.get();
    Session& s = *device->session;
    if (s.client != nullptr) {
      if (!Unpublish(s, slots, device)) {
        Keep(it->second.release());  // a cycle that never ended may still hold it
      } else if (device->ownPort) {
        DropPort(s, device->port);
      }
    }
    devices.erase(it);
    ForgetEndedSessions();
  }

  // A connection is lost once its server went away, once the other port is
  // no longer there, or once a connection that was seen is no more (the
  // port went away and came back between two looks). A new connection shows
  // from the next period on, so until it was seen its absence says nothing.
  static bool Lost(Session& s, jack_port_t* port, const std::string& other, bool& seen) {
    if (s.dead.load(std::memory_order_acquire)) return true;
    if (other.empty()) return false;  // the virtual ports go only with the server
    if (jack_port_by_name(s.client, other.c_str()) == nullptr) return true;
    const bool connected = jack_port_connected_to(port, other.c_str()) != 0;
    if (connected) seen = true;
    return seen && !connected;
  }

  // Closes the client of a session whose server went away. The session
  // stays while devices opened on it are open; they see it dead and never
  // touch the client.
  void EndDeadSession() {
    if (session_ == nullptr || !session_->dead.load(std::memory_order_acquire)) return;
    base_ += session_->changes.load(std::memory_order_acquire) + 1;
    CloseDeadClient(*session_);
    try {
      ended_.emplace_back(session_);
    } catch (...) {
      Keep(session_);  // no memory: kept for good instead
    }
    session_ = nullptr;
    ForgetEndedSessions();
  }

  // Frees the ended sessions that no open device refers to.
  void ForgetEndedSessions() noexcept {
    std::erase_if(ended_, [this](const std::unique_ptr<Session>& s) {
      const auto uses = [&](const auto& devices) {
        return std::any_of(devices.begin(), devices.end(),
                           [&](const auto& d) { return d.second->session == s.get(); });
      };
      return !uses(inputs_) && !uses(outputs_);
    });
  }

  // The live session, or null. A dead one is closed, and another is looked
  // for at most every kRetryEvery.
  void CheckSession() {
    EndDeadSession();
    if (session_ == nullptr && Clock::now() - lastTry_ >= kRetryEvery) Connect();
  }

  Session* LiveSession() {
    CheckSession();
    return session_;
  }

  // The live session for an open. libjack tells of a server that went away
  // only a while later, from a thread of its own, and a device opened in
  // between would be one on nothing: the server is asked once, and a
  // session whose server does not answer is over.
  Session* AnsweringSession() {
    Session* s = LiveSession();
    if (s == nullptr) return nullptr;
    if (Answers(*s)) return s;
    MarkDead(*s);
    CheckSession();
    return nullptr;
  }

  // True when the server of a session not known dead answers a question.
  static bool Answers(Session& s) {
    if (s.dead.load(std::memory_order_acquire)) return false;
    char* uuid = jack_get_uuid_for_client_name(s.client, s.clientName.c_str());
    if (uuid == nullptr) return false;
    jack_free(uuid);
    return true;
  }

  // As OnShutdown: from here on the client is never touched again.
  static void MarkDead(Session& s) {
    s.dead.store(true, std::memory_order_release);
    s.changes.fetch_add(1, std::memory_order_release);
  }

  // Makes the client and its virtual ports, quietly and without starting a
  // server.
  void Connect() {
    lastTry_ = Clock::now();
    // PipeWire's libjack lets two clients share a name (JACK's own server
    // numbers the second), and one client opened and closed under another
    // process's name can end that process's client. So the name is chosen
    // before anything is opened under it: the first of "Korvane",
    // "Korvane-2"... that no client uses.
    std::size_t first = FreeClientName();
    if (first == 0) return;  // no server
    // Two programs may still choose one name at the same moment: a name
    // whose port, looked up by its name, is not ours is taken, and the next
    // one is tried.
    for (std::size_t n = first; n <= kMaxClientNames; ++n) {
      if (TryConnect(ClientName(n)) != kNameTaken) return;
    }
  }

  static std::string ClientName(std::size_t n) {
    return n == 1 ? std::string(kClientName) : kClientName + ("-" + std::to_string(n));
  }

  // The number of the first client name no client of the server uses, as
  // a client of its own sees them; 0 when no server answers. When every
  // name is in use the last one is tried anyway, as JACK's own server
  // would number it.
  static std::size_t FreeClientName() {
    jack_client_t* probe = OpenProbe();
    if (probe == nullptr) return 0;
    std::vector<std::string> owners;
    if (const char** ports = jack_get_ports(probe, nullptr, nullptr, 0)) {
      try {
        for (const char** p = ports; *p != nullptr; ++p) {
          const char* colon = std::strchr(*p, ':');
          if (colon != nullptr) owners.emplace_back(*p, colon);
        }
      } catch (...) {  // no memory: the clash check after the open still holds
      }
      jack_free(ports);
    }
    std::size_t n = 1;
    for (; n < kMaxClientNames; ++n) {
      const std::string name = ClientName(n);
      if (std::find(owners.begin(), owners.end(), name) != owners.end()) continue;
      char* uuid = jack_get_uuid_for_client_name(probe, name.c_str());
      if (uuid == nullptr) break;
      jack_free(uuid);
    }
    jack_client_close(probe);
    return n;
  }

  enum ConnectResult { kConnected, kNameTaken, kNoServer };

  ConnectResult TryConnect(const std::string& name) {
    jack_client_t* client = OpenClient(name.c_str());
    if (client == nullptr) return kNoServer;
    auto* s = new (std::nothrow) Session;
    if (s == nullptr) {
      jack_client_close(client);
      return kNoServer;
    }
    s->client = client;
    s->clientName = jack_get_client_name(client);
    s->virtualIn = jack_port_register(client, virtualInputName_.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                      JackPortIsInput, 0);
    if (s->virtualIn != nullptr &&
        jack_port_by_name(client, jack_port_name(s->virtualIn)) != s->virtualIn) {
      jack_client_close(client);
      delete s;
      return kNameTaken;
    }
    s->virtualOut =
        jack_port_register(client, kVirtualOutputName, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    const bool ready = s->virtualIn != nullptr && s->virtualOut != nullptr &&
                       jack_set_process_callback(client, OnProcess, s) == 0 &&
                       jack_set_port_registration_callback(client, OnPortRegistration, s) == 0 &&
                       jack_set_port_rename_callback(client, OnPortRename, s) == 0 &&
                       jack_set_client_registration_callback(client, OnClientRegistration, s) == 0;
    if (ready) {
      jack_on_shutdown(client, OnPlainShutdown, s);
      jack_on_info_shutdown(client, OnShutdown, s);
    }
    if (!ready || jack_activate(client) != 0) {
      jack_client_close(client);
      delete s;
      return kNoServer;
    }
    session_ = s;
    everConnected_ = true;
    ++base_;
    return kConnected;
  }

  // The MIDI ports of other clients with the given direction, by full name.
  std::vector<std::string> ListPorts(unsigned long direction) {
    std::vector<std::string> names;
    if (session_ == nullptr) return names;
    const char** ports =
        jack_get_ports(session_->client, nullptr, JACK_DEFAULT_MIDI_TYPE, direction);
    if (ports == nullptr) return names;
    try {
      for (const char** p = ports; *p != nullptr; ++p) {
        if (!IsOwnPort(*p, session_->clientName)) names.emplace_back(*p);
      }
    } catch (...) {
      names.clear();
    }
    jack_free(ports);
    return names;
  }

  // Makes a port of ours and connects it to `other`. The list may be old,
  // so a port that is no longer there fails with kMidiErrDeviceGone.
  static MidiResult ConnectPort(Session& s, const std::string& other, unsigned long direction,
                                const char* baseName, jack_port_t*& port) {
    if (jack_port_by_name(s.client, other.c_str()) == nullptr) return kMidiErrDeviceGone;
    // Port names are unique within a client: "Monitor In", "Monitor In 2"...
    for (int n = 1; n <= static_cast<int>(kMaxDevices) + 1 && port == nullptr; ++n) {
      const std::string name =
          n == 1 ? std::string(baseName) : baseName + (" " + std::to_string(n));
      const std::string full = s.clientName + ":" + name;
      if (jack_port_by_name(s.client, full.c_str()) != nullptr) continue;
      port = jack_port_register(s.client, name.c_str(), JACK_DEFAULT_MIDI_TYPE, direction, 0);
    }
    if (port == nullptr)
      return s.dead.load(std::memory_order_acquire) ? kMidiErrNoDriver : kMidiErrNotReady;
    const std::string ours = jack_port_name(port);
    // A program's ports show before it is active, and JACK connects only
    // active clients: a port that has just appeared gets a short while.
    int r = 0;
    for (const auto until = Clock::now() + kConnectGrace;;) {
      r = direction == JackPortIsInput ? jack_connect(s.client, other.c_str(), ours.c_str())
                                       : jack_connect(s.client, ours.c_str(), other.c_str());
      if (r == 0 || r == EEXIST || Clock::now() >= until ||
          s.dead.load(std::memory_order_acquire) ||
          jack_port_by_name(s.client, other.c_str()) == nullptr)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (r != 0 && r != EEXIST) {
      jack_port_unregister(s.client, port);
      port = nullptr;
      if (s.dead.load(std::memory_order_acquire)) return kMidiErrNoDriver;
      return jack_port_by_name(s.client, other.c_str()) == nullptr ? kMidiErrDeviceGone
                                                                   : kMidiErrNotReady;
    }
    return kMidiOk;
  }

  static void DropPort(Session& s, jack_port_t* port) {
    if (port != nullptr && s.client != nullptr && !s.dead.load(std::memory_order_acquire))
      jack_port_unregister(s.client, port);
  }

  // UI thread: one whole message (or a piece of an overlong one) into the
  // output's ring; false when the ring has no room for it now.
  static bool Emit(Output& out, const std::uint8_t* bytes, std::size_t count) {
    const auto length = static_cast<std::uint32_t>(count);
    return out.ring->Write(&length, sizeof length, bytes, count);
  }

  // A status byte ends a system-exclusive message that has not ended: it
  // goes out as what it is, without an end added.
  static bool CutSysexShort(Output& out) {
    out.parser.EndSysex();
    return SendSysex(out);
  }

  // What was gathered of a system-exclusive message goes.
  static bool SendSysex(Output& out) {
    if (out.sysex.empty()) return true;
    const bool sent = Emit(out, out.sysex.data(), out.sysex.size());
    out.sysex.clear();
    return sent;
  }

  // UI thread: the bytes of one long-message buffer. JACK carries whole
  // messages, one per event: the parts of one system-exclusive message
  // (sent in several buffers, the first starting with F0, the last ending
  // with F7) are joined, and a stream of short messages, running status
  // and all, is cut into its messages.
  static bool Take(Output& out, const std::uint8_t* bytes, std::size_t count) {
    bool ok = true;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t b = bytes[i];
      const MidiParser::Step step = out.parser.Take(b);
      if (step.cut) ok &= SendSysex(out);
      switch (step.kind) {
        case MidiParser::Kind::kShort: {
          const std::uint8_t message[3] = {static_cast<std::uint8_t>(step.packed),
                                           static_cast<std::uint8_t>(step.packed >> 8),
                                           static_cast<std::uint8_t>(step.packed >> 16)};
          ok &= Emit(out, message, step.length);
          break;
        }
        case MidiParser::Kind::kSysexStart:
          out.sysex.push_back(b);
          break;
        case MidiParser::Kind::kSysexByte:
          out.sysex.push_back(b);
          // Too long to send whole: this piece goes, the rest follows.
          if (out.sysex.size() == kMaxWholeMessage) ok &= SendSysex(out);
          break;
        case MidiParser::Kind::kSysexEnd:
          out.sysex.push_back(b);
          ok &= SendSysex(out);
          break;
        case MidiParser::Kind::kNothing:
          break;
      }
    }
    return ok;
  }

  Session* session_ = nullptr;
  // Sessions whose server went away, their clients closed, while devices
  // opened on them are still open.
  std::vector<std::unique_ptr<Session>> ended_;
  // Changes of sessions gone before, so the generation never goes back.
  std::uint64_t base_ = 0;
  Clock::time_point lastTry_{};
  bool everConnected_ = false;
  std::vector<std::string> inNames_;
  std::vector<std::string> outNames_;
  // What the lists show, position for position with the full names and our
  // virtual port last: short, unique, valid UTF-8.
  std::vector<std::string> inListed_;
  std::vector<std::string> outListed_;
  DeviceMap<Input> inputs_;
  DeviceMap<Output> outputs_;
  CompletionThread completions_;
  const std::string virtualInputName_;
};

}  // namespace

bool JackServerRunning() noexcept {
  jack_client_t* probe = OpenProbe();
  if (probe == nullptr) return false;
  jack_client_close(probe);
  return true;
}

std::unique_ptr<MidiDriver> CreateJackDriver(const MidiDriverOptions& options) {
  return std::make_unique<JackMidiDriver>(options);
}

}  // namespace korvane
