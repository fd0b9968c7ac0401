/*
 * Provides a MIDI back-end that needs no hardware: two inputs, a demo that makes its own MIDI
 * traffic on a player thread and a loopback, and one output whose messages are fed to every open
 * loopback input. Each open device lives in a DeviceMap keyed by its handle, which is the address
 * of its Input or Output object. Input buffering and callbacks go through InputStream, while long
 * output messages are accepted, looped and reported done through CompletionThread. A demo input's
 * player must stop before its stream is reset or closed, and loopback inputs join and leave
 * loopInputs_ only under loopMutex_.
 */
#include "platform/builtin/driver.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/common/device_io.h"
#include "platform/common/device_names.h"

namespace korvane {
namespace {

// Device numbers for the inputs; kInputCount is passed as the device count to CheckCaps and
// CheckOpen, so 0 and 1 are the input numbers accepted.
enum InputDevice : std::uint32_t { kDemo = 0, kLoopbackIn = 1, kInputCount = 2 };
constexpr std::uint32_t kOutputCount = 1;
constexpr std::uint32_t kDriverVersion = 0x0100;
constexpr std::uint16_t kModMidiPort = 1;  // wTechnology: a MIDI hardware port

// The demo's traffic, tick by tick: one tick is one quarter frame, 10 ms.
class DemoPlayer {
 public:
  // Keeps only a reference to the stream, which must outlive the player; in Input the player is
  // declared after the stream, so it is destroyed first.
  explicit DemoPlayer(InputStream& stream) : stream_(stream) {}
  ~DemoPlayer() { Stop(); }
  DemoPlayer(const DemoPlayer&) = delete;
  DemoPlayer& operator=(const DemoPlayer&) = delete;

  // A second call while the thread runs does nothing. After Stop has joined, the thread is no
  // longer joinable, so Start launches a fresh thread that begins again at tick 0 from a new start
  // time.
  MidiResult Start() noexcept {
    if (thread_.joinable()) return kMidiOk;
    stop_ = false;
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (...) {
      // std::thread throws when no thread can be created; that failure is reported as out of
      // memory.
      return kMidiErrNoMemory;
    }
    return kMidiOk;
  }

  // UI thread. Returns once the player thread has ended.
  void Stop() noexcept {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    // Works on a player that was never started, and can be called more than once: the destructor,
    // midiInReset and midiInClose may all call it.
    if (thread_.joinable()) thread_.join();
  }

 private:
  static constexpr int kTickMs = 10;
  static constexpr int kFps = 25;

  // Player thread.
  void Run() {
    // Every deadline is counted from t0 rather than from the previous tick, so lateness does not
    // accumulate: tick 0 plays at once, and after a late wake-up the overdue ticks play back to
    // back until the schedule is met.
    const auto t0 = std::chrono::steady_clock::now();
    for (std::int64_t tick = 0;; ++tick) {
      {
        std::unique_lock lock(mutex_);
        // wait_until returns the predicate's value, so true means Stop was requested rather than
        // that the deadline passed.
        if (wake_.wait_until(lock, t0 + std::chrono::milliseconds(tick * kTickMs),
                             [&] { return stop_; }))
          return;
      }
      // Called with the lock released, so Stop never waits on a tick that is still feeding the
      // stream.
      PlayTick(tick);
    }
  }

  void Send(std::initializer_list<std::uint8_t> bytes) {
    stream_.FeedOrDrop(std::data(bytes), bytes.size());
  }

  void PlayTick(std::int64_t tick) {
    SendQuarterFrame(tick);
    // Identity Reply goes out at ticks 100, 500, 900 and so on, every 4 s starting 1 s in. The
    // dump goes out at ticks 200, 700 and so on, every 5 s starting 2 s in.
    if (tick % 30 == 0) Send({0xFE});  // Active Sensing every 300 ms
    PlayMusic(tick);
    if (tick % 400 == 100) SendIdentityReply();
    if (tick % 500 == 200) SendDump();
  }

  // Eight quarter frames carry one time, and the time moves on by two frames
  // in the meantime: 100 quarter frames a second are 25 frames a second.
  void SendQuarterFrame(std::int64_t tick) {
    const int piece = static_cast<int>(tick % 8);
    // Example: at tick 17, piece is 1 and frames is 90000 + 2 * 2 = 90004. That gives f = 4, s =
    // 0, m = 0 and h = 1, and piece 1 sends f >> 4 = 0 as the byte 0x10.
    const std::int64_t frames = kStartFrames + (tick / 8) * 2;
    const int f = static_cast<int>(frames % kFps);
    const int s = static_cast<int>(frames / kFps % 60);
    const int m = static_cast<int>(frames / kFps / 60 % 60);
    const int h = static_cast<int>(frames / kFps / 3600 % 24);
    int nibble = 0;
    switch (piece) {
      case 0:
        nibble = f & 0xF;
        break;
      case 1:
        nibble = f >> 4;
        break;
      case 2:
        nibble = s & 0xF;
        break;
      case 3:
        nibble = s >> 4;
        break;
      case 4:
        nibble = m & 0xF;
        break;
      case 5:
        nibble = m >> 4;
        break;
      case 6:
        nibble = h & 0xF;
        break;
      default:
        // Piece 7 holds the rate code in bits 1 and 2 and bit 4 of the hour in bit 0. Because h is
        // below 24, h >> 4 is 0 or 1.
        nibble = (1 << 1) | (h >> 4);
        break;  // rate code 1: 25 fps
    }
    // The piece number goes in the high nibble and its 4-bit value in the low nibble.
    Send({0xF1, static_cast<std::uint8_t>(piece << 4 | nibble)});
  }

  void PlayMusic(std::int64_t tick) {
    static constexpr std::array<std::uint8_t, 8> kMelody = {60, 62, 64, 67, 69, 67, 64, 62};
    static constexpr std::array<std::array<std::uint8_t, 3>, 4> kChords = {
        {{48, 52, 55}, {45, 48, 52}, {41, 45, 48}, {43, 47, 50}}};
    // Masking to 7 bits keeps every computed data byte below 0x80, so none can be read as a status
    // byte.
    const auto u8 = [](std::int64_t v) { return static_cast<std::uint8_t>(v & 0x7F); };
    // Channel 1: a melody, one note every 250 ms.
    if (tick % 25 == 0) {
      melodyNote_ = kMelody[static_cast<std::size_t>(tick / 25 % 8)];
      // Velocity steps through 80, 88, 96, 104 and 112. melodyNote_ remembers the note so that the
      // note-off 200 ms later, at tick % 25 == 20, releases the same one.
      Send({0x90, melodyNote_, u8(80 + tick / 25 % 5 * 8)});
    }
    if (tick % 25 == 20) Send({0x80, melodyNote_, 0x40});
    // Channel 2: a chord every second, with the pitch bend wandering.
    if (tick % 100 == 0) {
      // chord_ is remembered so that the velocity-0 notes at tick % 100 == 80 release the chord
      // that was struck.
      chord_ = static_cast<std::size_t>(tick / 100 % 4);
      for (auto note : kChords[chord_]) Send({0x91, note, 0x50});
    }
    if (tick % 100 == 80) {
      for (auto note : kChords[chord_]) Send({0x91, note, 0x00});  // note off as velocity 0
    }
    if (tick % 5 == 0) {
      const double phase = static_cast<double>(tick % 200) / 200.0 * 6.283185307179586;
      // The bend swings 8192 ± 2048 over 200 ticks (2 s) and is sent every 5 ticks as low 7 bits,
      // then high 7 bits. Example: at tick 50 the sine is 1 and bend is 10240, which is sent as E1
      // 00 50.
      const auto bend = static_cast<int>(8192 + 2048 * std::sin(phase));
      Send({0xE1, u8(bend), u8(bend >> 7)});
    }
    // Channel 10: kick and snare.
    if (tick % 50 == 0) Send({0x99, static_cast<std::uint8_t>(tick % 100 == 0 ? 36 : 38), 0x64});
    if (tick % 50 == 5) Send({0x89, static_cast<std::uint8_t>(tick % 100 == 5 ? 36 : 38), 0x40});
    // Controllers and program changes.
    if (tick % 20 == 10) Send({0xB0, 0x01, u8(std::abs(tick / 20 % 32 - 16) * 8)});  // modulation
    if (tick % 500 == 5) {
      Send({0xB0, 0x07, 100});
      Send({0xB1, 0x07, 90});
    }
    // Channel 1 steps through programs 0 to 7 every 2 s; channel 2 steps through programs 48 to 51
    // every 4 s.
    if (tick % 200 == 10) Send({0xC0, u8(tick / 200 % 8)});
    if (tick % 400 == 15) Send({0xC1, u8(48 + tick / 400 % 4)});
  }

  // Universal non-real-time Identity Reply: manufacturer 7D (non-commercial),
  // family 1, member 2, version 1.0.0.0, all numbers least significant first.
  void SendIdentityReply() {
    Send(
        {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x7D, 0x01, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0xF7});
  }

  // A dump longer than one 4,096-byte buffer, so the input sees it in parts.
  void SendDump() {
    // dump_ is reused, so after the first call resize keeps the same size and the player thread
    // does not allocate again.
    dump_.resize(kDemoDumpSize);
    dump_[0] = 0xF0;
    dump_[1] = 0x7D;
    for (std::size_t i = 2; i + 1 < dump_.size(); ++i)
      dump_[i] = static_cast<std::uint8_t>((i * 37 + dumpCount_) & 0x7F);
    dump_.back() = 0xF7;
    ++dumpCount_;
    stream_.FeedOrDrop(dump_.data(), dump_.size());
  }

  // 3600 s × 25 frames = 90000 frames, which is one hour.
  static constexpr std::int64_t kStartFrames = 3600LL * kFps;  // 01:00:00:00

  InputStream& stream_;
  std::mutex mutex_;
  std::condition_variable wake_;
  // Guarded by mutex_; the wait predicate reads it under that lock.
  bool stop_ = false;
  std::thread thread_;
  // Player thread only.
  std::uint8_t melodyNote_ = 60;
  std::size_t chord_ = 0;
  std::vector<std::uint8_t> dump_;
  unsigned dumpCount_ = 0;
};

class BuiltinMidiDriver final : public MidiDriver {
 public:
  BuiltinMidiDriver();
  ~BuiltinMidiDriver() override;

  std::uint32_t midiInGetNumDevs() override;
  MidiResult midiInGetDevCaps(std::uint32_t device, MIDIINCAPS* caps, std::uint32_t size) override;
  MidiResult midiInOpen(MidiHandle* handle, std::uint32_t device, MidiCallback callback,
                        std::uintptr_t instance, std::uint32_t flags) override;
  MidiResult midiInPrepareHeader(MidiHandle handle, MIDIHDR* header, std::uint32_t size) override;
  MidiResult midiInAddBuffer(MidiHandle handle, MIDIHDR* header, std::uint32_t size) override;
  MidiResult midiInStart(MidiHandle handle) override;
  MidiResult midiInReset(MidiHandle handle) override;
  MidiResult midiInUnprepareHeader(MidiHandle handle, MIDIHDR* header, std::uint32_t size) override;
  MidiResult midiInClose(MidiHandle handle) override;

  std::uint32_t midiOutGetNumDevs() override;
  MidiResult midiOutGetDevCaps(std::uint32_t device, MIDIOUTCAPS* caps,
                               std::uint32_t size) override;
  MidiResult midiOutOpen(MidiHandle* handle, std::uint32_t device, MidiCallback callback,
                         std::uintptr_t instance, std::uint32_t flags) override;
  MidiResult midiOutClose(MidiHandle handle) override;
  MidiResult midiOutShortMsg(MidiHandle handle, std::uint32_t packed) override;
  MidiResult midiOutPrepareHeader(MidiHandle handle, MIDIHDR* header, std::uint32_t size) override;
  MidiResult midiOutLongMsg(MidiHandle handle, MIDIHDR* header, std::uint32_t size) override;
  MidiResult midiOutUnprepareHeader(MidiHandle handle, MIDIHDR* header,
                                    std::uint32_t size) override;

 private:
  struct Input;
  struct Output;
  Input* FindInput(MidiHandle handle) const noexcept;
  Output* FindOutput(MidiHandle handle) const noexcept;
  void Loop(const std::uint8_t* bytes, std::size_t count) noexcept;

  // Keyed by handle; FindDevice yields null for a handle that is not open, and every handle-taking
  // method turns that into kMidiErrInvalidHandle.
  DeviceMap<Input> inputs_;
  DeviceMap<Output> outputs_;
  // The open loopback inputs. The UI thread changes the list; whoever sends
  // on the loopback output reads it and feeds them while holding the lock,
  // so each loopback stream has one feeding thread at a time even if sends
  // came from several threads. No driver thread ever takes it.
  std::mutex loopMutex_;
  std::vector<Input*> loopInputs_;
  // Shared by the one output kind. It checks and tracks long-message headers and delivers their
  // completion reports.
  CompletionThread completions_;
};

struct BuiltinMidiDriver::Input {
  std::uint32_t device = 0;
  InputStream stream;
  std::unique_ptr<DemoPlayer> player;  // the demo only
};

struct BuiltinMidiDriver::Output {
  MidiCallback callback = nullptr;
  std::uintptr_t instance = 0;
};

BuiltinMidiDriver::BuiltinMidiDriver() = default;

// Stops every demo thread explicitly before inputs_ and the streams the players feed are
// destroyed.
BuiltinMidiDriver::~BuiltinMidiDriver() {
  for (auto& [handle, input] : inputs_) {
    if (input->player) input->player->Stop();
  }
}

BuiltinMidiDriver::Input* BuiltinMidiDriver::FindInput(MidiHandle handle) const noexcept {
  return FindDevice(inputs_, handle);
}

BuiltinMidiDriver::Output* BuiltinMidiDriver::FindOutput(MidiHandle handle) const noexcept {
  return FindDevice(outputs_, handle);
}

std::uint32_t BuiltinMidiDriver::midiInGetNumDevs() {
  return kInputCount;
}

MidiResult BuiltinMidiDriver::midiInGetDevCaps(std::uint32_t device, MIDIINCAPS* caps,
                                               std::uint32_t size) {
  if (MidiResult r = CheckCaps(device, kInputCount, caps, size, sizeof(MIDIINCAPS)); r != kMidiOk)
    return r;
  *caps = MIDIINCAPS{};
  caps->vDriverVersion = kDriverVersion;
  CopyDeviceName(caps->szPname, device == kDemo ? kDemoInputName : kLoopbackName);
  return kMidiOk;
}

MidiResult BuiltinMidiDriver::midiInOpen(MidiHandle* handle, std::uint32_t device,
                                         MidiCallback callback, std::uintptr_t instance,
                                         std::uint32_t flags) {
  if (MidiResult r = CheckOpen(handle, device, kInputCount, callback, flags); r != kMidiOk)
    return r;
  try {
    auto input = std::make_unique<Input>();
    input->device = device;
    // The handle is the heap address of the Input, which stays the same when the unique_ptr moves
    // into the map.
    const auto h = reinterpret_cast<MidiHandle>(input.get());
    // Bound before the player exists or the input is listed for loopback, so anything that feeds
    // the stream finds its handle and callback already set.
    input->stream.Bind(h, callback, instance);
    if (device == kDemo) input->player = std::make_unique<DemoPlayer>(input->stream);
    Input* raw = input.get();
    inputs_.emplace(h, std::move(input));
    if (device == kLoopbackIn) {
      std::lock_guard lock(loopMutex_);
      loopInputs_.push_back(raw);
    }
    // MIM_OPEN is sent before *handle is written, so the callback learns the handle only from its
    // first argument.
    callback(h, MIM_OPEN, instance, 0, 0);
    *handle = h;
  } catch (...) {
    return kMidiErrNoMemory;
  }
  return kMidiOk;
}

MidiResult BuiltinMidiDriver::midiInPrepareHeader(MidiHandle handle, MIDIHDR* header,
                                                  std::uint32_t size) {
  Input* input = FindInput(handle);
  return input == nullptr ? kMidiErrInvalidHandle : input->stream.PrepareHeader(header, size);
}

MidiResult BuiltinMidiDriver::midiInAddBuffer(MidiHandle handle, MIDIHDR* header,
                                              std::uint32_t size) {
  Input* input = FindInput(handle);
  return input == nullptr ? kMidiErrInvalidHandle : input->stream.AddBuffer(header, size);
}

MidiResult BuiltinMidiDriver::midiInStart(MidiHandle handle) {
  Input* input = FindInput(handle);
  if (input == nullptr) return kMidiErrInvalidHandle;
  if (MidiResult r = input->stream.Start(); r != kMidiOk) return r;
  // The stream starts before the demo player, so the player's first messages reach a started
  // stream. A loopback input has no player and is fed only by sends.
  return input->player ? input->player->Start() : kMidiOk;
}

MidiResult BuiltinMidiDriver::midiInReset(MidiHandle handle) {
  Input* input = FindInput(handle);
  if (input == nullptr) return kMidiErrInvalidHandle;
  if (input->player) input->player->Stop();  // the player feeds no more once this returns
  return input->stream.Reset();
}

MidiResult BuiltinMidiDriver::midiInUnprepareHeader(MidiHandle handle, MIDIHDR* header,
                                                    std::uint32_t size) {
  Input* input = FindInput(handle);
  return input == nullptr ? kMidiErrInvalidHandle : input->stream.UnprepareHeader(header, size);
}

MidiResult BuiltinMidiDriver::midiInClose(MidiHandle handle) {
  Input* input = FindInput(handle);
  if (input == nullptr) return kMidiErrInvalidHandle;
  // The player is stopped first so that nothing feeds the stream while it closes.
  if (input->player) input->player->Stop();
  if (MidiResult r = input->stream.Close(); r != kMidiOk) return r;
  {
    std::lock_guard lock(loopMutex_);
    // Removed under the lock before the Input is destroyed, so a send on another thread cannot
    // feed a destroyed stream.
    std::erase(loopInputs_, input);
  }
  inputs_.erase(handle);
  return kMidiOk;
}

std::uint32_t BuiltinMidiDriver::midiOutGetNumDevs() {
  return kOutputCount;
}

MidiResult BuiltinMidiDriver::midiOutGetDevCaps(std::uint32_t device, MIDIOUTCAPS* caps,
                                                std::uint32_t size) {
  if (MidiResult r = CheckCaps(device, kOutputCount, caps, size, sizeof(MIDIOUTCAPS)); r != kMidiOk)
    return r;
  *caps = MIDIOUTCAPS{};
  caps->vDriverVersion = kDriverVersion;
  caps->wTechnology = kModMidiPort;
  // All 16 channel bits set.
  caps->wChannelMask = 0xFFFF;
  CopyDeviceName(caps->szPname, kLoopbackName);
  return kMidiOk;
}

MidiResult BuiltinMidiDriver::midiOutOpen(MidiHandle* handle, std::uint32_t device,
                                          MidiCallback callback, std::uintptr_t instance,
                                          std::uint32_t flags) {
  if (MidiResult r = CheckOpen(handle, device, kOutputCount, callback, flags); r != kMidiOk)
    return r;
  try {
    auto output = std::make_unique<Output>();
    output->callback = callback;
    output->instance = instance;
    const auto h = reinterpret_cast<MidiHandle>(output.get());
    outputs_.emplace(h, std::move(output));
    callback(h, MOM_OPEN, instance, 0, 0);
    *handle = h;
  } catch (...) {
    return kMidiErrNoMemory;
  }
  return kMidiOk;
}

MidiResult BuiltinMidiDriver::midiOutClose(MidiHandle handle) {
  Output* output = FindOutput(handle);
  if (output == nullptr) return kMidiErrInvalidHandle;
  completions_.Flush(handle);  // no MOM_DONE after the close
  // MOM_CLOSE uses the callback and instance stored in output, so it must run before the erase
  // destroys the Output.
  output->callback(handle, MOM_CLOSE, output->instance, 0, 0);
  outputs_.erase(handle);
  return kMidiOk;
}

void BuiltinMidiDriver::Loop(const std::uint8_t* bytes, std::size_t count) noexcept {
  std::lock_guard lock(loopMutex_);
  // Each message goes to every open loopback input in list order; with none open it goes nowhere.
  for (Input* input : loopInputs_) input->stream.FeedOrDrop(bytes, count);
}

MidiResult BuiltinMidiDriver::midiOutShortMsg(MidiHandle handle, std::uint32_t packed) {
  if (FindOutput(handle) == nullptr) return kMidiErrInvalidHandle;
  const auto status = static_cast<std::uint8_t>(packed);
  // A lone data byte or a system-exclusive start or end is no short message.
  if (status < 0x80 || status == 0xF0 || status == 0xF7) return kMidiErrInvalidParam;
  // Unpacks from least significant byte up: packed 0x00403C90 gives 90, then 3C, then 40. Only as
  // many data bytes as the status calls for are sent, so the higher bytes are otherwise ignored.
  const std::uint8_t bytes[3] = {status, static_cast<std::uint8_t>(packed >> 8),
                                 static_cast<std::uint8_t>(packed >> 16)};
  Loop(bytes, 1 + static_cast<std::size_t>(MidiDataByteCount(status)));
  return kMidiOk;
}

MidiResult BuiltinMidiDriver::midiOutPrepareHeader(MidiHandle handle, MIDIHDR* header,
                                                   std::uint32_t size) {
  if (FindOutput(handle) == nullptr) return kMidiErrInvalidHandle;
  return completions_.PrepareHeader(header, size);
}

MidiResult BuiltinMidiDriver::midiOutLongMsg(MidiHandle handle, MIDIHDR* header,
                                             std::uint32_t size) {
  Output* output = FindOutput(handle);
  if (output == nullptr) return kMidiErrInvalidHandle;
  // Accept checks the header before its bytes are read. The bytes are then looped, and Report
  // queues the completion. If Report fails, the bytes have already reached the loopback inputs.
  if (MidiResult r = completions_.Accept(header, size); r != kMidiOk) return r;
  Loop(reinterpret_cast<const std::uint8_t*>(header->lpData), header->dwBufferLength);
  if (!completions_.Report(handle, output->callback, output->instance, header))
    return kMidiErrNoMemory;
  return kMidiOk;
}

MidiResult BuiltinMidiDriver::midiOutUnprepareHeader(MidiHandle handle, MIDIHDR* header,
                                                     std::uint32_t size) {
  if (FindOutput(handle) == nullptr) return kMidiErrInvalidHandle;
  return completions_.UnprepareHeader(header, size);
}

}  // namespace

// Always returns a driver; failure shows up only as an exception from the allocation.
std::unique_ptr<MidiDriver> CreateBuiltinDriver() {
  return std::make_unique<BuiltinMidiDriver>();
}

}  // namespace korvane
