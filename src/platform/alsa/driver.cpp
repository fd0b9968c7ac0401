#include "platform/alsa/driver.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/common/device_io.h"
#include "platform/common/device_names.h"

namespace korvane {
namespace {

constexpr char kConnectInName[] = "Monitor In";
constexpr char kConnectOutName[] = "Monitor Out";
constexpr std::uint32_t kDriverVersion = 0x0700;
constexpr std::uint16_t kModMidiPort = 1;
constexpr std::size_t kMaxDevices = 16;  // open inputs, and open outputs, at one time
// Events the kernel keeps for us while the input thread is busy (its
// largest pool), and room in alsa-lib's own buffer for a long message that
// another program sends as one event.
constexpr int kKernelInputPool = 2000;
constexpr std::size_t kLibraryInputBuffer = 1u << 18;
// A system-exclusive message up to this long goes out as one event; a
// longer one in consecutive pieces of it, so that no listener's pool has to
// hold the whole of it at once.
constexpr std::size_t kWholeMessage = 1024;
// How long a piece of a long message waits for room in a reader's pool
// before it goes anyway.
constexpr auto kRoomLimit = std::chrono::seconds(2);
// Bytes an input holds while its stream waits for a buffer.
constexpr std::size_t kHeldBytes = 1u << 18;
constexpr int kMaxDescriptors = 8;
// After this long without reading, the input thread asks the kernel how
// full our pool is before it reads again: time enough for a burst to have
// filled it.
constexpr auto kAwayLong = std::chrono::milliseconds(2);
// The recent mix of messages and cells is halved past this many cells, so
// it follows what comes now.
constexpr std::uint32_t kRecentCells = 8192;
constexpr auto kQuiesceLimit = std::chrono::seconds(2);

struct Address {
  int client = -1;
  int port = -1;
  bool operator==(const Address&) const = default;
};

// A port of another client as the lists show it.
struct PortEntry {
  Address address;
  std::string client;
  std::string port;
};

// One open input. The input thread feeds `stream` with the bytes of each
// event from `source` (or, for the virtual input, of each event sent to
// our virtual port).
struct Input {
  InputStream stream;
  Address source;
  bool isVirtual = false;
  // The queue's time at the start, in nanoseconds (0 before the first).
  // Events older than it arrived before the start.
  std::atomic<std::uint64_t> startNs{0};
  // Input thread only: bytes the stream could not take yet, as HeldRecords
  // oldest first; `gapAt` is the offset of the last record when it is a gap.
  std::unique_ptr<std::uint8_t[]> held;
  std::size_t heldBegin = 0;
  std::size_t heldEnd = 0;
  std::size_t gapAt = SIZE_MAX;
  // Input thread only: messages that came lately, beside the driver's
  // count of the kernel's cells they took (see RecentCells).
  std::uint32_t recentMessages = 0;
  // UI thread only.
  bool gone = false;
};

// One open output: the bytes the caller sends become sequencer events.
struct Output {
  Address target;  // unused for the virtual thru, which sends to its subscribers
  bool isVirtual = false;
  snd_midi_event_t* encoder = nullptr;
  MidiCallback callback = nullptr;
  std::uintptr_t instance = 0;
  bool gone = false;

  ~Output() {
    if (encoder != nullptr) snd_midi_event_free(encoder);
  }
};

// The cells of the kernel's pool that an event takes: one, and as many more
// as its variable-length data fills.
std::uint32_t CellsOf(const snd_seq_event_t& ev) noexcept {
  if ((ev.flags & SND_SEQ_EVENT_LENGTH_MASK) != SND_SEQ_EVENT_LENGTH_VARIABLE) return 1;
  constexpr std::uint32_t kCell = sizeof(snd_seq_event_t);
  return 1 + (ev.data.ext.len + kCell - 1) / kCell;
}

// Any client's pool sizes, as the kernel reports them (alsa-lib asks only
// for its own client's): the layout of the sequencer's pool query.
struct PoolQuery {
  int client;
  int output_pool;
  int input_pool;
  int output_room;
  int output_free;
  int input_free;
  char reserved[64];
};
constexpr unsigned long kGetClientPool = _IOWR('S', 0x4b, PoolQuery);

std::uint64_t Nanoseconds(const snd_seq_real_time_t& t) noexcept {
  return std::uint64_t{t.tv_sec} * 1000000000u + t.tv_nsec;
}

// The messages that begin in these bytes: a lost piece of a message that
// began earlier still costs that message, which the stream counts.
std::uint32_t MessagesIn(const std::uint8_t* bytes, std::size_t count) noexcept {
  std::uint32_t messages = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes[i] >= 0x80 && bytes[i] != 0xF7) ++messages;
  }
  return messages;
}

// What waits in an input's own buffer: {stamp, length} and the bytes. A
// record of length 0 is a gap: `stamp` messages were dropped there, so the
// stream learns of the loss after the bytes held before it and before those
// that came after.
struct HeldRecord {
  std::uint32_t stamp;
  std::uint32_t length;
};

class AlsaMidiDriver final : public MidiDriver {
 public:
  AlsaMidiDriver(snd_seq_t* seq, const MidiDriverOptions& options)
      : seq_(seq),
        clientName_(options.ClientName),
        virtualInputName_(options.VirtualInputName),
        inListed_{options.VirtualInputName},
        outListed_{kVirtualOutputName} {}

  ~AlsaMidiDriver() override {
    StopThread();
    for (auto& [handle, in] : inputs_) in->stream.Reset();
    inputs_.clear();
    outputs_.clear();
    if (wakeFd_ >= 0) ::close(wakeFd_);
    if (decoder_ != nullptr) snd_midi_event_free(decoder_);
    snd_seq_close(seq_);
  }

  // The client, its ports and queue, and the input thread. Negative errno
  // on failure.
  int Setup() {
    int r = snd_seq_set_client_name(seq_, clientName_.c_str());
    if (r < 0) return r;
    self_ = snd_seq_client_id(seq_);
    if (self_ < 0) return self_;
    // Larger pools cost kernel memory only while events wait in them.
    snd_seq_set_client_pool_input(seq_, kKernelInputPool);
    snd_seq_set_input_buffer_size(seq_, kLibraryInputBuffer);
    queue_ = snd_seq_alloc_named_queue(seq_, clientName_.c_str());
    if (queue_ < 0) return queue_;
    constexpr unsigned kType = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;
    virtualIn_ = MakePort(virtualInputName_.c_str(),
                          SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE, kType, true);
    thru_ = MakePort(kVirtualOutputName, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ, kType,
                     false);
    // Our own ends of the user's choices: we subscribe them ourselves, and
    // they stay out of other programs' lists.
    monitorIn_ = MakePort(kConnectInName, SND_SEQ_PORT_CAP_WRITE, kType, true);
    monitorOut_ = MakePort(kConnectOutName, SND_SEQ_PORT_CAP_READ, kType, false);
    for (int port : {virtualIn_, thru_, monitorIn_, monitorOut_}) {
      if (port < 0) return port;
    }
    if ((r = snd_seq_start_queue(seq_, queue_, nullptr)) < 0) return r;
    if ((r = snd_seq_drain_output(seq_)) < 0) return r;
    // Every client and port that starts, exits or changes is announced to
    // the subscribers of the system's announce port.
    r = snd_seq_connect_from(seq_, monitorIn_, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
    if (r < 0) return r;
    if ((r = snd_midi_event_new(16, &decoder_)) < 0) return r;
    snd_midi_event_no_status(decoder_, 1);  // every message with its status byte
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) return -errno;
    descriptorCount_ =
        snd_seq_poll_descriptors(seq_, descriptors_.data(), kMaxDescriptors - 1, POLLIN);
    if (descriptorCount_ <= 0) return -EINVAL;
    seqFd_ = descriptors_[0].fd;
    descriptors_[static_cast<std::size_t>(descriptorCount_)] = pollfd{wakeFd_, POLLIN, 0};
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (...) {
      return -ENOMEM;
    }
    return 0;
  }

  // Input.
  std::uint32_t midiInGetNumDevs() override {
    inPorts_ = Scan(SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
    inNames_ = FullNames(inPorts_);
    inListed_ = Listed(inNames_, virtualInputName_);
    return static_cast<std::uint32_t>(inNames_.size() + 1);
  }

  MidiResult midiInGetDevCaps(std::uint32_t device, MIDIINCAPS* caps, std::uint32_t size) override {
    if (MidiResult r = CheckCaps(device, InCount(), caps, size, sizeof(MIDIINCAPS)); r != kMidiOk)
      return r;
    *caps = MIDIINCAPS{};
    caps->vDriverVersion = kDriverVersion;
    CopyDeviceName(caps->szPname, inListed_[device]);
    return kMidiOk;
  }

  MidiResult midiInGetErrorText(MidiResult code, char* text, std::uint32_t size) override {
    return ErrorText(code, text, size);
  }

  std::string midiInGetFullName(std::uint32_t device) override {
    if (device > inNames_.size()) return {};
    return device == inNames_.size() ? virtualInputName_ : inNames_[device];
  }

  MidiResult midiInOpen(MidiHandle* handle, std::uint32_t device, MidiCallback callback,
                        std::uintptr_t instance, std::uint32_t flags) override {
    if (MidiResult r = CheckOpen(handle, device, InCount(), callback, flags); r != kMidiOk)
      return r;
    const std::size_t slot = FreeSlot(inSlots_);
    if (slot == kMaxDevices) return kMidiErrAllocated;
    std::unique_ptr<Input> in;
    try {
      in = std::make_unique<Input>();
      in->held = std::make_unique<std::uint8_t[]>(kHeldBytes);
    } catch (...) {
      return kMidiErrNoMemory;
    }
    in->isVirtual = device == inNames_.size();
    if (in->isVirtual) {
      in->source = Address{self_, virtualIn_};
    } else {
      // The list may be old: the port is found again by its name.
      const Address* now =
          Find(SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ, inNames_[device]);
      if (now == nullptr) return kMidiErrDeviceGone;
      in->source = *now;
      const int r = snd_seq_connect_from(seq_, monitorIn_, in->source.client, in->source.port);
      if (r < 0) return Failed(r);
    }
    const auto h = reinterpret_cast<MidiHandle>(in.get());
    in->stream.Bind(h, callback, instance);
    // A buffer lent to an input that holds bytes back lets it try again.
    in->stream.SetWake([](void* self) noexcept { static_cast<AlsaMidiDriver*>(self)->Wake(); },
                       this);
    Input* raw = in.get();
    try {
      inputs_.emplace(h, std::move(in));
    } catch (...) {
      if (!raw->isVirtual)
        snd_seq_disconnect_from(seq_, monitorIn_, raw->source.client, raw->source.port);
      return kMidiErrNoMemory;
    }
    // Publishes the device to the input thread; pairs with its seq_cst load.
    inSlots_[slot].store(raw, std::memory_order_seq_cst);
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
    if (!in->stream.Started()) {
      std::uint64_t now = 0;
      if (int r = QueueNanoseconds(now); r < 0) return Failed(r);
      // Pairs with the acquire in Dispatch.
      in->startNs.store(now, std::memory_order_release);
    }
    return in->stream.Start();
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
    Unpublish(inSlots_, in);
    if (!in->isVirtual && !in->gone)
      snd_seq_disconnect_from(seq_, monitorIn_, in->source.client, in->source.port);
    inputs_.erase(handle);
    return kMidiOk;
  }

  // Output.
  std::uint32_t midiOutGetNumDevs() override {
    outPorts_ = Scan(SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
    outNames_ = FullNames(outPorts_);
    outListed_ = Listed(outNames_, kVirtualOutputName);
    return static_cast<std::uint32_t>(outNames_.size() + 1);
  }

  MidiResult midiOutGetDevCaps(std::uint32_t device, MIDIOUTCAPS* caps,
                               std::uint32_t size) override {
    if (MidiResult r = CheckCaps(device, OutCount(), caps, size, sizeof(MIDIOUTCAPS)); r != kMidiOk)
      return r;
    *caps = MIDIOUTCAPS{};
    caps->vDriverVersion = kDriverVersion;
    caps->wTechnology = kModMidiPort;
    caps->wChannelMask = 0xFFFF;
    CopyDeviceName(caps->szPname, outListed_[device]);
    return kMidiOk;
  }

  MidiResult midiOutGetErrorText(MidiResult code, char* text, std::uint32_t size) override {
    return ErrorText(code, text, size);
  }

  std::string midiOutGetFullName(std::uint32_t device) override {
    if (device > outNames_.size()) return {};
    return device == outNames_.size() ? std::string(kVirtualOutputName) : outNames_[device];
  }

  MidiResult midiOutOpen(MidiHandle* handle, std::uint32_t device, MidiCallback callback,
                         std::uintptr_t instance, std::uint32_t flags) override {
    if (MidiResult r = CheckOpen(handle, device, OutCount(), callback, flags); r != kMidiOk)
      return r;
    std::unique_ptr<Output> out;
    try {
      out = std::make_unique<Output>();
    } catch (...) {
      return kMidiErrNoMemory;
    }
    if (int r = snd_midi_event_new(kWholeMessage, &out->encoder); r < 0) return Failed(r);
    out->callback = callback;
    out->instance = instance;
    out->isVirtual = device == outNames_.size();
    if (!out->isVirtual) {
      const Address* now =
          Find(SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE, outNames_[device]);
      if (now == nullptr) return kMidiErrDeviceGone;
      out->target = *now;
      // Events go to the target by address; the subscription shows the
      // connection in every patchbay and tells when it is broken.
      const int r = snd_seq_connect_to(seq_, monitorOut_, out->target.client, out->target.port);
      if (r < 0) return Failed(r);
    }
    const auto h = reinterpret_cast<MidiHandle>(out.get());
    Output* raw = out.get();
    try {
      outputs_.emplace(h, std::move(out));
    } catch (...) {
      if (!raw->isVirtual)
        snd_seq_disconnect_to(seq_, monitorOut_, raw->target.client, raw->target.port);
      return kMidiErrNoMemory;
    }
    callback(h, MOM_OPEN, instance, 0, 0);
    *handle = h;
    return kMidiOk;
  }

  MidiResult midiOutClose(MidiHandle handle) override {
    Output* out = FindDevice(outputs_, handle);
    if (out == nullptr) return kMidiErrInvalidHandle;
    completions_.Flush(handle);  // no MOM_DONE after the close
    out->callback(handle, MOM_CLOSE, out->instance, 0, 0);
    if (!out->isVirtual && !out->gone)
      snd_seq_disconnect_to(seq_, monitorOut_, out->target.client, out->target.port);
    outputs_.erase(handle);
    return kMidiOk;
  }

  MidiResult midiOutShortMsg(MidiHandle handle, std::uint32_t packed) override {
    Output* out = FindDevice(outputs_, handle);
    if (out == nullptr) return kMidiErrInvalidHandle;
    const auto status = static_cast<std::uint8_t>(packed);
    // A lone data byte or a system-exclusive start or end is no short message.
    if (status < 0x80 || status == 0xF0 || status == 0xF7) return kMidiErrInvalidParam;
    const std::uint8_t bytes[3] = {status, static_cast<std::uint8_t>(packed >> 8),
                                   static_cast<std::uint8_t>(packed >> 16)};
    const std::size_t count = 1 + static_cast<std::size_t>(MidiDataByteCount(status));
    return Send(*out, bytes, count);
  }

  MidiResult midiOutPrepareHeader(MidiHandle handle, MIDIHDR* header, std::uint32_t size) override {
    if (FindDevice(outputs_, handle) == nullptr) return kMidiErrInvalidHandle;
    return completions_.PrepareHeader(header, size);
  }

  MidiResult midiOutLongMsg(MidiHandle handle, MIDIHDR* header, std::uint32_t size) override {
    Output* out = FindDevice(outputs_, handle);
    if (out == nullptr) return kMidiErrInvalidHandle;
    if (MidiResult r = completions_.Accept(header, size); r != kMidiOk) return r;
    const MidiResult sent =
        Send(*out, reinterpret_cast<const std::uint8_t*>(header->lpData), header->dwBufferLength);
    if (sent != kMidiOk) {
      completions_.Withdraw(header);
      return sent;
    }
    if (!completions_.Report(handle, out->callback, out->instance, header)) return kMidiErrNoMemory;
    return kMidiOk;
  }

  MidiResult midiOutUnprepareHeader(MidiHandle handle, MIDIHDR* header,
                                    std::uint32_t size) override {
    if (FindDevice(outputs_, handle) == nullptr) return kMidiErrInvalidHandle;
    return completions_.UnprepareHeader(header, size);
  }

  // Hot-plug. Never 0: the sequencer tells when its lists change.
  std::uint64_t DeviceListGeneration() override {
    // Relaxed: the count guards no data; the caller reads the lists anew.
    return 1 + announcements_.load(std::memory_order_relaxed);
  }

  bool midiInIsGone(MidiHandle handle) override {
    Input* in = FindDevice(inputs_, handle);
    if (in == nullptr) return false;
    if (!in->gone && !in->isVirtual) in->gone = !Subscribed(in->source, Address{self_, monitorIn_});
    return in->gone;
  }

  bool midiOutIsGone(MidiHandle handle) override {
    Output* out = FindDevice(outputs_, handle);
    if (out == nullptr) return false;
    if (!out->gone && !out->isVirtual)
      out->gone = !Subscribed(Address{self_, monitorOut_}, out->target);
    return out->gone;
  }

 private:
  // The lists as last read, each with the virtual port at its end.
  std::uint32_t InCount() const noexcept { return static_cast<std::uint32_t>(inNames_.size() + 1); }
  std::uint32_t OutCount() const noexcept {
    return static_cast<std::uint32_t>(outNames_.size() + 1);
  }

  static std::size_t FreeSlot(const std::array<std::atomic<Input*>, kMaxDevices>& slots) noexcept {
    for (std::size_t i = 0; i < kMaxDevices; ++i) {
      if (slots[i].load(std::memory_order_relaxed) == nullptr) return i;
    }
    return kMaxDevices;
  }

  int MakePort(const char* name, unsigned caps, unsigned type, bool stamped) {
    snd_seq_port_info_t* info = nullptr;
    snd_seq_port_info_alloca(&info);
    snd_seq_port_info_set_name(info, name);
    snd_seq_port_info_set_capability(info, caps);
    snd_seq_port_info_set_type(info, type);
    if (stamped) {
      // Every event that reaches the port carries its arrival on our queue.
      snd_seq_port_info_set_timestamping(info, 1);
      snd_seq_port_info_set_timestamp_real(info, 1);
      snd_seq_port_info_set_timestamp_queue(info, queue_);
    }
    const int r = snd_seq_create_port(seq_, info);
    return r < 0 ? r : snd_seq_port_info_get_port(info);
  }

  int QueueNanoseconds(std::uint64_t& now) {
    snd_seq_queue_status_t* status = nullptr;
    snd_seq_queue_status_alloca(&status);
    const int r = snd_seq_get_queue_status(seq_, queue_, status);
    if (r < 0) return r;
    now = Nanoseconds(*snd_seq_queue_status_get_real_time(status));
    return 0;
  }

  // The ports of other clients that have all of `caps`. Our own client and
  // the system's (timer and announcements) are left out.
  std::vector<PortEntry> Scan(unsigned caps) {
    std::vector<PortEntry> ports;
    snd_seq_client_info_t* client = nullptr;
    snd_seq_port_info_t* port = nullptr;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    snd_seq_client_info_set_client(client, -1);
    try {
      while (snd_seq_query_next_client(seq_, client) >= 0) {
        const int c = snd_seq_client_info_get_client(client);
        if (c == SND_SEQ_CLIENT_SYSTEM || c == self_) continue;
        snd_seq_port_info_set_client(port, c);
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq_, port) >= 0) {
          const unsigned have = snd_seq_port_info_get_capability(port);
          if ((have & caps) != caps || (have & SND_SEQ_PORT_CAP_NO_EXPORT) != 0) continue;
          ports.push_back(PortEntry{Address{c, snd_seq_port_info_get_port(port)},
                                    snd_seq_client_info_get_name(client),
                                    snd_seq_port_info_get_name(port)});
        }
      }
    } catch (...) {
      ports.clear();
    }
    return ports;
  }

  // Names a person recognises and that do not change when a client comes
  // back under another number: the port's own name where no other port in
  // the list has it, "client: port" where another has, and the numbers
  // only where even that is alike.
  static std::vector<std::string> FullNames(const std::vector<PortEntry>& ports) {
    std::map<std::string, int> portUses;
    std::map<std::string, int> pairUses;
    for (const PortEntry& p : ports) {
      ++portUses[p.port];
      ++pairUses[p.client + ": " + p.port];
    }
    std::vector<std::string> names;
    names.reserve(ports.size());
    for (const PortEntry& p : ports) {
      if (portUses[p.port] == 1) {
        names.push_back(p.port);
        continue;
      }
      std::string pair = p.client + ": " + p.port;
      if (pairUses[pair] > 1)
        pair += " " + std::to_string(p.address.client) + ":" + std::to_string(p.address.port);
      names.push_back(std::move(pair));
    }
    return names;
  }

  static std::vector<std::string> Listed(const std::vector<std::string>& full,
                                         const std::string& own) {
    std::vector<std::string> all = full;
    all.push_back(own);
    return ShortDeviceNames(all);
  }

  // Where the port of this full name is now, or null.
  const Address* Find(unsigned caps, const std::string& name) {
    found_ = Scan(caps);
    const std::vector<std::string> names = FullNames(found_);
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return &found_[i].address;
    }
    return nullptr;
  }

  // True while the subscription from `sender` to `dest` stands: it ends
  // when either client exits, even if one comes back under the same number.
  bool Subscribed(Address sender, Address dest) {
    snd_seq_port_subscribe_t* sub = nullptr;
    snd_seq_port_subscribe_alloca(&sub);
    const snd_seq_addr_t from{static_cast<unsigned char>(sender.client),
                              static_cast<unsigned char>(sender.port)};
    const snd_seq_addr_t to{static_cast<unsigned char>(dest.client),
                            static_cast<unsigned char>(dest.port)};
    snd_seq_port_subscribe_set_sender(sub, &from);
    snd_seq_port_subscribe_set_dest(sub, &to);
    return snd_seq_get_port_subscription(seq_, sub) == 0;
  }

  // A failure of alsa-lib: its words are kept for the error text.
  MidiResult Failed(int error) {
    MidiResult code = kMidiErrNotReady;
    if (error == -ENOENT || error == -ENXIO || error == -EINVAL) code = kMidiErrDeviceGone;
    if (error == -ENOMEM) code = kMidiErrNoMemory;
    if (error == -EBUSY) code = kMidiErrAllocated;
    lastCode_ = code;
    lastWords_ = snd_strerror(error);
    return code;
  }

  MidiResult ErrorText(MidiResult code, char* text, std::uint32_t size) {
    const char* base = MidiResultText(code);
    if (base == nullptr) return kMidiErrBadErrorNumber;
    if (text == nullptr || size == 0) return kMidiErrInvalidParam;
    std::string message = base;
    if (code == lastCode_ && !lastWords_.empty()) message += " (" + lastWords_ + ")";
    const std::size_t n = std::min<std::size_t>(message.size(), size - 1);
    std::memcpy(text, message.data(), n);
    text[n] = '\0';
    return kMidiOk;
  }

  // UI thread: the bytes as sequencer events, sent at once. The encoder
  // keeps running status and a message cut across calls; a long
  // system-exclusive message goes out in consecutive pieces.
  MidiResult Send(Output& out, const std::uint8_t* bytes, std::size_t count) {
    if (out.gone) return kMidiErrDeviceGone;
    for (std::size_t i = 0; i < count; ++i) {
      snd_seq_event_t ev;
      snd_seq_ev_clear(&ev);
      if (snd_midi_event_encode_byte(out.encoder, bytes[i], &ev) != 1) continue;
      ev.source.port = static_cast<unsigned char>(out.isVirtual ? thru_ : monitorOut_);
      if (out.isVirtual) {
        ev.dest.client = SND_SEQ_ADDRESS_SUBSCRIBERS;
        ev.dest.port = SND_SEQ_ADDRESS_UNKNOWN;
      } else {
        ev.dest.client = static_cast<unsigned char>(out.target.client);
        ev.dest.port = static_cast<unsigned char>(out.target.port);
      }
      ev.queue = SND_SEQ_QUEUE_DIRECT;
      if (ev.type == SND_SEQ_EVENT_SYSEX) WaitForRoom(out, CellsOf(ev));
      int r = 0;
      // The kernel refuses for a moment when its pools are full.
      for (int tries = 0; tries < 200; ++tries) {
        r = snd_seq_event_output_direct(seq_, &ev);
        if (r != -EAGAIN) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (r < 0) return Failed(r);
    }
    return kMidiOk;
  }

  // UI thread: waits until every program that an event to `out` reaches
  // has room for `cells` in its pool, or kRoomLimit passed. The sequencer
  // has no flow control between programs, and a pool that overflows is
  // emptied whole: a long message sent as fast as we can would cost a
  // reader that is a moment late all of it, and what it held besides.
  // Kernel clients keep no pool; one such as Midi Through passes each
  // event on at once, to the programs that read its port.
  void WaitForRoom(const Output& out, std::uint32_t cells) {
    receivers_.clear();
    const Address self{self_, out.isVirtual ? thru_ : monitorOut_};
    if (out.isVirtual) {
      AddReaders(self, 0);
    } else {
      AddReceiver(out.target, 0);
    }
    const auto until = std::chrono::steady_clock::now() + kRoomLimit;
    for (int client : receivers_) {
      for (;;) {
        PoolQuery query{};
        query.client = client;
        if (::ioctl(seqFd_, kGetClientPool, &query) < 0 || query.input_free < 0 ||
            static_cast<std::uint32_t>(query.input_free) >= cells ||
            query.input_pool < static_cast<int>(cells) || std::chrono::steady_clock::now() >= until)
          break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }

  // The programs that read `port`, through kernel clients `depth` deep.
  void AddReaders(Address port, int depth) {
    snd_seq_query_subscribe_t* query = nullptr;
    snd_seq_query_subscribe_alloca(&query);
    const snd_seq_addr_t root{static_cast<unsigned char>(port.client),
                              static_cast<unsigned char>(port.port)};
    snd_seq_query_subscribe_set_root(query, &root);
    snd_seq_query_subscribe_set_type(query, SND_SEQ_QUERY_SUBS_READ);
    for (int i = 0;; ++i) {
      snd_seq_query_subscribe_set_index(query, i);
      if (snd_seq_query_port_subscribers(seq_, query) < 0) break;
      const snd_seq_addr_t* reader = snd_seq_query_subscribe_get_addr(query);
      AddReceiver(Address{reader->client, reader->port}, depth);
    }
  }

  void AddReceiver(Address port, int depth) {
    if (port.client == self_) return;  // our own input thread reads at once
    snd_seq_client_info_t* info = nullptr;
    snd_seq_client_info_alloca(&info);
    if (snd_seq_get_any_client_info(seq_, port.client, info) < 0) return;
    if (snd_seq_client_info_get_type(info) == SND_SEQ_USER_CLIENT) {
      if (std::find(receivers_.begin(), receivers_.end(), port.client) == receivers_.end())
        receivers_.push_back(port.client);
    } else if (depth == 0) {
      AddReaders(port, depth + 1);
    }
  }

  // Takes the device out of the input thread's table and waits until no
  // pass of that thread can still hold it.
  void Unpublish(std::array<std::atomic<Input*>, kMaxDevices>& slots, Input* device) {
    for (auto& slot : slots) {
      if (slot.load(std::memory_order_relaxed) == device)
        slot.store(nullptr, std::memory_order_seq_cst);
    }
    const std::uint64_t seen = passes_.load(std::memory_order_seq_cst);
    if (seen % 2 == 0) return;
    const auto until = std::chrono::steady_clock::now() + kQuiesceLimit;
    while (passes_.load(std::memory_order_seq_cst) == seen &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
  }

  void Wake() noexcept {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
  }

  void StopThread() {
    if (!thread_.joinable()) return;
    stop_.store(true, std::memory_order_release);
    Wake();
    thread_.join();
  }

  // ---------------------------------------------------------------------
  // The input thread. Nothing here locks, allocates or waits on another
  // thread; it sleeps only in poll.

  void Run() noexcept {
    const auto count = static_cast<nfds_t>(descriptorCount_ + 1);
    for (;;) {
      if (::poll(descriptors_.data(), count, -1) < 0 && errno != EINTR) return;
      if (stop_.load(std::memory_order_acquire)) return;
      std::uint64_t ignored = 0;
      [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &ignored, sizeof ignored);
      // Odd while this pass may touch a device (see Unpublish).
      passes_.fetch_add(1, std::memory_order_seq_cst);
      for (auto& slot : inSlots_) {
        if (Input* in = slot.load(std::memory_order_seq_cst); in != nullptr && in->heldEnd > 0)
          FeedHeld(*in);
      }
      LookAtPool();
      for (;;) {
        snd_seq_event_t* ev = nullptr;
        const int r = snd_seq_event_input(seq_, &ev);
        if (r == -ENOSPC) {
          Overflowed();
          continue;
        }
        if (r < 0 || ev == nullptr) break;
        heldCells_ = 0;  // read since the look: no longer what the pool holds
        Dispatch(*ev);
      }
      passes_.fetch_add(1, std::memory_order_seq_cst);
    }
  }

  void Dispatch(const snd_seq_event_t& ev) noexcept {
    recentCells_ += CellsOf(ev);
    if (recentCells_ > kRecentCells) {
      recentCells_ /= 2;
      for (auto& slot : inSlots_) {
        if (Input* in = slot.load(std::memory_order_seq_cst)) in->recentMessages /= 2;
      }
    }
    const int port = ev.dest.port;
    if (port == monitorIn_ && ev.source.client == SND_SEQ_CLIENT_SYSTEM &&
        ev.source.port == SND_SEQ_PORT_SYSTEM_ANNOUNCE) {
      announcements_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    if (port != monitorIn_ && port != virtualIn_) return;
    const std::uint8_t* bytes = nullptr;
    std::size_t count = 0;
    std::uint8_t decoded[16];
    if (ev.type == SND_SEQ_EVENT_SYSEX) {
      bytes = static_cast<const std::uint8_t*>(ev.data.ext.ptr);
      count = ev.data.ext.len;
    } else {
      const long n = snd_midi_event_decode(decoder_, decoded, sizeof decoded, &ev);
      if (n <= 0) return;  // no MIDI bytes: a sequencer event of another kind
      bytes = decoded;
      count = static_cast<std::size_t>(n);
    }
    if (count == 0) return;
    const Address from{ev.source.client, ev.source.port};
    const std::uint64_t arrived = (ev.flags & SND_SEQ_TIME_STAMP_MASK) == SND_SEQ_TIME_STAMP_REAL
                                      ? Nanoseconds(ev.time.time)
                                      : 0;
    for (auto& slot : inSlots_) {
      Input* in = slot.load(std::memory_order_seq_cst);
      if (in == nullptr) continue;
      if (port == virtualIn_ ? !in->isVirtual : (in->isVirtual || !(in->source == from))) continue;
      if (!in->stream.Started()) continue;
      const std::uint64_t start = in->startNs.load(std::memory_order_acquire);
      if (arrived < start) continue;  // came before the start
      const auto stamp = start == 0 ? 0u : static_cast<std::uint32_t>((arrived - start) / 1000000u);
      in->recentMessages += MessagesIn(bytes, count);
      Deliver(*in, bytes, count, stamp);
    }
  }

  // At the start of a pass, after a while away: how many cells our pool
  // holds. Should the pass's first read find the pool overflowed, the
  // kernel empties it, and these cells are what was thrown away. (A pass
  // begins with alsa-lib's buffer empty: the last one read until the
  // kernel had nothing more.)
  void LookAtPool() noexcept {
    const auto now = std::chrono::steady_clock::now();
    heldCells_ = 0;
    if (now - lastPass_ >= kAwayLong) {
      snd_seq_client_pool_t* pool = nullptr;
      snd_seq_client_pool_alloca(&pool);
      if (snd_seq_get_client_pool(seq_, pool) == 0) {
        const std::size_t size = snd_seq_client_pool_get_input_pool(pool);
        const std::size_t free = snd_seq_client_pool_get_input_free(pool);
        heldCells_ = size > free ? static_cast<std::uint32_t>(size - free) : 0;
      }
    }
    lastPass_ = now;
  }

  // The kernel had no room for events that came for us and emptied our
  // pool. What it held is known in cells, not in messages or inputs: each
  // open input is counted the share of those cells its messages took
  // lately, and at least one message. What found the pool full never
  // entered it and cannot be counted.
  void Overflowed() noexcept {
    for (auto& slot : inSlots_) {
      Input* in = slot.load(std::memory_order_seq_cst);
      if (in == nullptr) continue;
      const std::uint64_t share =
          recentCells_ == 0 ? 0 : std::uint64_t{heldCells_} * in->recentMessages / recentCells_;
      Drop(*in, static_cast<std::uint32_t>(std::max<std::uint64_t>(share, 1)));
    }
    heldCells_ = 0;
  }

  // One event's bytes into the stream, after whatever waits before them.
  // What the stream cannot take now waits in the device's own buffer; what
  // finds no room there is dropped and counted.
  static void Deliver(Input& in, const std::uint8_t* bytes, std::size_t count,
                      std::uint32_t stamp) noexcept {
    if (in.heldEnd == 0) {
      const std::size_t took = in.stream.Feed(bytes, count, stamp);
      if (took == count) return;
      bytes += took;
      count -= took;
    }
    // Room for a gap record is always left, so a drop can be placed.
    if (kHeldBytes - in.heldEnd < 2 * sizeof(HeldRecord) + count) {
      Drop(in, MessagesIn(bytes, count));
      return;
    }
    const HeldRecord record{stamp, static_cast<std::uint32_t>(count)};
    std::memcpy(in.held.get() + in.heldEnd, &record, sizeof record);
    std::memcpy(in.held.get() + in.heldEnd + sizeof record, bytes, count);
    in.heldEnd += sizeof record + count;
  }

  // Bytes dropped before they reached the stream: counted where they were
  // in the stream, after what is held.
  static void Drop(Input& in, std::uint32_t messages) noexcept {
    if (in.heldEnd == 0) {
      in.stream.Lose(messages);
      return;
    }
    HeldRecord gap{0, 0};
    if (in.gapAt != SIZE_MAX && in.gapAt + sizeof gap == in.heldEnd) {
      std::memcpy(&gap, in.held.get() + in.gapAt, sizeof gap);
      gap.stamp += messages;
      std::memcpy(in.held.get() + in.gapAt, &gap, sizeof gap);
      return;
    }
    gap.stamp = messages;
    std::memcpy(in.held.get() + in.heldEnd, &gap, sizeof gap);
    in.gapAt = in.heldEnd;
    in.heldEnd += sizeof gap;
  }

  // The held bytes again, oldest first, as far as the stream takes them.
  static void FeedHeld(Input& in) noexcept {
    while (in.heldBegin < in.heldEnd) {
      HeldRecord record;
      std::memcpy(&record, in.held.get() + in.heldBegin, sizeof record);
      if (record.length == 0) {
        in.stream.Lose(record.stamp);
        in.heldBegin += sizeof record;
        continue;
      }
      std::uint8_t* bytes = in.held.get() + in.heldBegin + sizeof record;
      const std::size_t took = in.stream.Feed(bytes, record.length, record.stamp);
      if (took < record.length) {
        // The rest stays, as a shorter record where the taken bytes were.
        record.length -= static_cast<std::uint32_t>(took);
        in.heldBegin += took;
        std::memcpy(in.held.get() + in.heldBegin, &record, sizeof record);
        if (in.gapAt != SIZE_MAX && in.gapAt < in.heldBegin) in.gapAt = SIZE_MAX;
        return;
      }
      in.heldBegin += sizeof record + record.length;
    }
    in.heldBegin = in.heldEnd = 0;
    in.gapAt = SIZE_MAX;
  }

  snd_seq_t* const seq_;
  const std::string clientName_;
  const std::string virtualInputName_;
  int self_ = -1;
  int queue_ = -1;
  int virtualIn_ = -1;
  int thru_ = -1;
  int monitorIn_ = -1;
  int monitorOut_ = -1;
  // Input thread only (after Setup).
  snd_midi_event_t* decoder_ = nullptr;
  std::array<pollfd, kMaxDescriptors> descriptors_{};
  int descriptorCount_ = 0;
  std::chrono::steady_clock::time_point lastPass_{};
  std::uint32_t heldCells_ = 0;    // in our pool before the pass's first read, when known
  std::uint32_t recentCells_ = 0;  // taken lately by what we read (see Input)
  // Where the threads meet.
  int wakeFd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> announcements_{0};
  // Odd while a pass of the input thread runs. With the table below it lets
  // the UI thread wait until no pass can still see a device it took out
  // (seq_cst on both sides: the store of the slot and the load of the
  // count, against the increment and the load of the slot).
  std::atomic<std::uint64_t> passes_{0};
  std::array<std::atomic<Input*>, kMaxDevices> inSlots_{};
  std::thread thread_;
  // UI thread only.
  int seqFd_ = -1;              // the client's device, for the pool query
  std::vector<int> receivers_;  // WaitForRoom's
  std::vector<PortEntry> inPorts_;
  std::vector<PortEntry> outPorts_;
  std::vector<PortEntry> found_;
  std::vector<std::string> inNames_;
  std::vector<std::string> outNames_;
  std::vector<std::string> inListed_;
  std::vector<std::string> outListed_;
  DeviceMap<Input> inputs_;
  DeviceMap<Output> outputs_;
  CompletionThread completions_;
  MidiResult lastCode_ = kMidiOk;
  std::string lastWords_;
};

}  // namespace

bool AlsaSequencerPresent() noexcept {
  return ::access("/dev/snd/seq", R_OK | W_OK) == 0;
}

std::unique_ptr<MidiDriver> CreateAlsaDriver(const MidiDriverOptions& options) {
  if (!AlsaSequencerPresent()) return nullptr;
  snd_seq_t* seq = nullptr;
  if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) return nullptr;
  std::unique_ptr<AlsaMidiDriver> driver;
  try {
    driver = std::make_unique<AlsaMidiDriver>(seq, options);
  } catch (...) {
    snd_seq_close(seq);
    return nullptr;
  }
  if (driver->Setup() < 0) return nullptr;
  return driver;
}

}  // namespace korvane
