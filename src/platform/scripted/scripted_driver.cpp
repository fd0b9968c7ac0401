/*
 * Stands in for the midiIn/midiOut driver calls over scripted input and output device lists, so
 * MIDI code can be run without hardware. Each call takes the one mutex, except the full-name and
 * gone queries. It is then logged through Begin, where a scripted failure may answer in its place,
 * and then checks handles, headers and flags. Work that arrives later from a real driver goes as
 * tasks to one worker thread, which runs them in order with the mutex held: open and close
 * notices, returned input buffers, finished long messages and fed input. posted_ and completed_
 * count these tasks, so Sync, reset and close can wait for earlier ones. The query methods then
 * read back calls, sent messages, drop counts and port state.
 */
#include "platform/scripted/scripted_driver.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "platform/message_queue.h"

namespace korvane {

namespace {

// Every name Fail accepts; a misspelt name throws instead of scripting a failure that could never
// match. The name and gone queries are not listed, so they cannot be made to fail.
constexpr std::array<std::string_view, 19> kFunctions = {
    "midiInGetNumDevs",      "midiInGetDevCaps", "midiInGetErrorText",    "midiInOpen",
    "midiInPrepareHeader",   "midiInAddBuffer",  "midiInStart",           "midiInReset",
    "midiInUnprepareHeader", "midiInClose",      "midiOutGetNumDevs",     "midiOutGetDevCaps",
    "midiOutGetErrorText",   "midiOutOpen",      "midiOutClose",          "midiOutShortMsg",
    "midiOutPrepareHeader",  "midiOutLongMsg",   "midiOutUnprepareHeader"};

// Matches the device-count, capability and error-text calls by substring, for both the In and Out
// forms; DeviceCallTexts leaves these out of its list.
bool IsQuery(std::string_view function) {
  return function.find("GetNumDevs") != std::string_view::npos ||
         function.find("GetDevCaps") != std::string_view::npos ||
         function.find("GetErrorText") != std::string_view::npos;
}

// Truncates to fit and always terminates: a 40-character name keeps its first 31 characters, then
// a NUL.
void CopyName(const std::string& name, char (&target)[32]) {
  std::size_t n = std::min<std::size_t>(name.size(), sizeof target - 1);
  std::memcpy(target, name.data(), n);
  target[n] = '\0';
}

// Eight upper-case hex digits after 0x, zero-padded, so the logged text of a short message has a
// fixed width.
std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

}  // namespace

// The worker thread starts running Run as soon as the object is built, before the body sets the
// mapper's default name.
ScriptedDriver::ScriptedDriver() : thread_([this] { Run(); }) {
  mapper_.name = "Scripted MIDI Mapper";
}

ScriptedDriver::ScriptedDriver(const std::vector<std::string>& inputs,
                               const std::vector<std::string>& outputs)
    : ScriptedDriver() {
  for (const auto& name : inputs) AddInput(ScriptedDevice{.name = name});
  for (const auto& name : outputs) AddOutput(ScriptedDevice{.name = name});
}

// stop_ is set under the lock so Run's wait cannot miss it. Run drains every queued task before it
// returns, so join waits for any callbacks still pending.
ScriptedDriver::~ScriptedDriver() {
  {
    Lock lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

// ---- Scripting --------------------------------------------------------------

void ScriptedDriver::AddInput(ScriptedDevice device) {
  Lock lock(mutex_);
  inputs_.push_back(std::move(device));
}

void ScriptedDriver::AddOutput(ScriptedDevice device) {
  Lock lock(mutex_);
  outputs_.push_back(std::move(device));
}

// Only drops the entry from the list: open ports keep their old index and are not marked gone,
// unlike Vanish.
void ScriptedDriver::RemoveInput(std::uint32_t index) {
  Lock lock(mutex_);
  if (index < inputs_.size()) inputs_.erase(inputs_.begin() + index);
}

void ScriptedDriver::RemoveOutput(std::uint32_t index) {
  Lock lock(mutex_);
  if (index < outputs_.size()) outputs_.erase(outputs_.begin() + index);
}

void ScriptedDriver::VanishInput(std::uint32_t index) {
  Vanish(true, index);
}

void ScriptedDriver::VanishOutput(std::uint32_t index) {
  Vanish(false, index);
}

// Removes the device and renumbers the ports that remain. With devices 0, 1 and 2 and ports open
// on 1 and 2, vanishing 1 marks the port on 1 gone and moves the port on 2 to index 1. It then
// still matches the shortened list.
void ScriptedDriver::Vanish(bool input, std::uint32_t index) {
  Lock lock(mutex_);
  auto& devices = input ? inputs_ : outputs_;
  if (index >= devices.size()) return;
  devices.erase(devices.begin() + index);
  for (auto& [handle, port] : ports_) {
    // Mapper ports hold MIDI_MAPPER rather than a list index, so they are neither marked gone nor
    // shifted.
    if (port.input != input || port.gone || (!input && port.device == MIDI_MAPPER)) continue;
    if (port.device == index)
      port.gone = true;
    else if (port.device > index)
      --port.device;
  }
}

void ScriptedDriver::SetMapper(ScriptedDevice mapper) {
  Lock lock(mutex_);
  mapper_ = std::move(mapper);
}

void ScriptedDriver::SetMapperPresent(bool present) {
  Lock lock(mutex_);
  mapperPresent_ = present;
}

// Failures for one function queue in order: each waits out skip successful calls, then answers
// times calls with code. Passing kAlways as times keeps it forever.
void ScriptedDriver::Fail(std::string_view function, MidiResult code, int times, int skip) {
  if (std::find(kFunctions.begin(), kFunctions.end(), function) == kFunctions.end())
    throw std::invalid_argument("ScriptedDriver::Fail: no driver function " +
                                std::string(function));
  Lock lock(mutex_);
  failures_[std::string(function)].push_back(Failure{code, times, skip});
}

void ScriptedDriver::ClearFailures() {
  Lock lock(mutex_);
  failures_.clear();
}

std::vector<ScriptedCall> ScriptedDriver::Calls() const {
  Lock lock(mutex_);
  return calls_;
}

std::vector<std::string> ScriptedDriver::CallTexts() const {
  Lock lock(mutex_);
  std::vector<std::string> texts;
  for (const auto& call : calls_) texts.push_back(call.text);
  return texts;
}

// The call log without the count, capability and error-text queries, leaving only the calls that
// act on devices.
std::vector<std::string> ScriptedDriver::DeviceCallTexts() const {
  Lock lock(mutex_);
  std::vector<std::string> texts;
  for (const auto& call : calls_)
    if (!IsQuery(call.function)) texts.push_back(call.text);
  return texts;
}

void ScriptedDriver::ClearCalls() {
  Lock lock(mutex_);
  calls_.clear();
}

void ScriptedDriver::FeedShort(std::uint32_t packed, std::uint32_t timeStamp,
                               std::uint32_t device) {
  FeedRaw(MIM_DATA, packed, timeStamp, device);
}

// The task looks up the port when it runs, not when it is fed. Input is delivered to whatever port
// is open and started at that moment; otherwise it is counted in droppedShort_.
void ScriptedDriver::FeedRaw(std::uint32_t message, std::uintptr_t param1, std::uintptr_t param2,
                             std::uint32_t device) {
  Lock lock(mutex_);
  Post(lock, [this, message, param1, param2, device] {
    // Run already holds the mutex. Adopting it only gives FindByDevice the Lock it asks for, and
    // release stops this object from unlocking it at scope end.
    Lock held(mutex_, std::adopt_lock);
    OpenPort* port = FindByDevice(held, device, true);
    held.release();
    if (port == nullptr || !port->started) {
      ++droppedShort_;
      return;
    }
    port->callback(port->handle, message, port->instance, param1, param2);
  });
}

// Sysex bytes fill the front queued buffer in order. A full buffer goes back at once and filling
// moves on to the next, while bytes with no buffer left are counted as dropped. With 4-byte
// buffers and 6 bytes fed as the end of a message, the first buffer returns holding 4 bytes and
// the second holding 2.
void ScriptedDriver::FeedSysex(std::vector<std::uint8_t> bytes, std::uint32_t timeStamp,
                               std::uint32_t device, bool endOfMessage) {
  Lock lock(mutex_);
  Post(lock, [this, bytes = std::move(bytes), timeStamp, device, endOfMessage] {
    Lock held(mutex_, std::adopt_lock);
    OpenPort* port = FindByDevice(held, device, true);
    held.release();
    if (port == nullptr || !port->started) {
      droppedSysexBytes_ += bytes.size();
      return;
    }
    for (std::uint8_t byte : bytes) {
      if (port->queue.empty()) {
        ++droppedSysexBytes_;
        continue;
      }
      MIDIHDR* header = port->queue.front();
      header->lpData[header->dwBytesRecorded++] = static_cast<char>(byte);
      if (header->dwBytesRecorded >= header->dwBufferLength) ReturnBuffer(*port, timeStamp);
    }
    // The end of a message flushes a partly filled buffer; an empty front buffer stays queued.
    if (endOfMessage && !port->queue.empty() && port->queue.front()->dwBytesRecorded > 0)
      ReturnBuffer(*port, timeStamp);
  });
}

// Waits for every task posted before this call. It returns at once on the driver thread.
void ScriptedDriver::Sync() {
  Lock lock(mutex_);
  WaitFor(lock, posted_);
}

// After the driver thread has finished its callbacks, drains the shared MessageQueue on the
// calling thread so whatever those callbacks posted there is handled as well.
void ScriptedDriver::SyncAndProcess() {
  Sync();
  MessageQueue::Instance().ProcessMessages();
}

bool ScriptedDriver::Idle() const {
  Lock lock(mutex_);
  return completed_ == posted_;
}

// Gone ports are skipped, and a device with no open port reports zero.
std::size_t ScriptedDriver::QueuedBuffers(std::uint32_t inputDevice) const {
  Lock lock(mutex_);
  for (const auto& [handle, port] : ports_)
    if (port.input && !port.gone && port.device == inputDevice) return port.queue.size();
  return 0;
}

bool ScriptedDriver::InputOpen(std::uint32_t device) const {
  Lock lock(mutex_);
  for (const auto& [handle, port] : ports_)
    if (port.input && !port.gone && port.device == device) return true;
  return false;
}

bool ScriptedDriver::InputStarted(std::uint32_t device) const {
  Lock lock(mutex_);
  for (const auto& [handle, port] : ports_)
    if (port.input && !port.gone && port.device == device) return port.started;
  return false;
}

bool ScriptedDriver::OutputOpen(std::uint32_t device) const {
  Lock lock(mutex_);
  for (const auto& [handle, port] : ports_)
    if (!port.input && !port.gone && port.device == device) return true;
  return false;
}

std::size_t ScriptedDriver::OpenHandles() const {
  Lock lock(mutex_);
  return ports_.size();
}

std::size_t ScriptedDriver::DroppedShort() const {
  Lock lock(mutex_);
  return droppedShort_;
}

std::size_t ScriptedDriver::DroppedSysexBytes() const {
  Lock lock(mutex_);
  return droppedSysexBytes_;
}

std::vector<ScriptedSent> ScriptedDriver::Sent() const {
  Lock lock(mutex_);
  return sent_;
}

std::vector<std::uint32_t> ScriptedDriver::SentShort() const {
  Lock lock(mutex_);
  std::vector<std::uint32_t> result;
  for (const auto& sent : sent_)
    if (!sent.isLong) result.push_back(sent.packed);
  return result;
}

std::vector<std::vector<std::uint8_t>> ScriptedDriver::SentLong() const {
  Lock lock(mutex_);
  std::vector<std::vector<std::uint8_t>> result;
  for (const auto& sent : sent_)
    if (sent.isLong) result.push_back(sent.bytes);
  return result;
}

void ScriptedDriver::ClearSent() {
  Lock lock(mutex_);
  sent_.clear();
}

// ---- Inner workings ---------------------------------------------------------

MidiResult ScriptedDriver::Begin(const Lock&, const char* function, std::string args,
                                 MidiHandle handle, MIDIHDR* header) {
  // The call is logged before any check, so calls that fail their own checks appear in the log
  // too. The result is filled in by End or by the scripted failure.
  calls_.push_back(
      ScriptedCall{function, std::string(function) + "(" + args + ")", handle, header, kMidiOk});
  auto found = failures_.find(std::string_view(function));
  if (found == failures_.end() || found->second.empty()) return kMidiOk;
  Failure& failure = found->second.front();
  // A skipped call returns OK from Begin, and the real function then runs its own checks as usual.
  if (failure.skip > 0) {
    --failure.skip;
    return kMidiOk;
  }
  MidiResult code = failure.code;
  // Fail("midiInOpen", code, 2, 1) makes the first call run normally, the second and third return
  // code, and the fourth run normally again once the entry is popped.
  if (failure.times != kAlways && --failure.times <= 0) found->second.pop_front();
  calls_.back().result = code;
  return code;
}

// Relies on the mutex being held since Begin, so the last logged call is still this one; reset and
// close, which wait in between, write through a saved index instead.
MidiResult ScriptedDriver::End(const Lock&, MidiResult result) {
  calls_.back().result = result;
  return result;
}

// Also returns null when the handle belongs to the other direction, so an output handle passed to
// an input call is reported as invalid.
ScriptedDriver::OpenPort* ScriptedDriver::Find(const Lock&, MidiHandle handle, bool input) {
  auto found = ports_.find(handle);
  if (found == ports_.end() || found->second.input != input) return nullptr;
  return &found->second;
}

// Skips gone ports, so a vanished device's old handle neither receives fed input nor blocks a
// fresh open of the device now at that index.
ScriptedDriver::OpenPort* ScriptedDriver::FindByDevice(const Lock&, std::uint32_t device,
                                                       bool input) {
  for (auto& [handle, port] : ports_)
    if (port.input == input && !port.gone && port.device == device) return &port;
  return nullptr;
}

// Returns the ticket of this task; WaitFor(ticket) returns once the worker has completed that many
// tasks.
std::uint64_t ScriptedDriver::Post(const Lock&, std::function<void()> task) {
  tasks_.push_back(std::move(task));
  wake_.notify_one();
  return ++posted_;
}

void ScriptedDriver::WaitFor(Lock& lock, std::uint64_t ticket) {
  // The driver thread never waits for itself.
  if (std::this_thread::get_id() == thread_.get_id()) return;
  done_.wait(lock, [&] { return completed_ >= ticket; });
}

// Hands the front input buffer back to the caller: INQUEUE is cleared, DONE is set and the header
// pointer goes out with MIM_LONGDATA.
void ScriptedDriver::ReturnBuffer(OpenPort& port, std::uint32_t timeStamp) {
  MIDIHDR* header = port.queue.front();
  port.queue.pop_front();
  header->dwFlags = (header->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
  port.callback(port.handle, MIM_LONGDATA, port.instance, reinterpret_cast<std::uintptr_t>(header),
                timeStamp);
}

void ScriptedDriver::Run() {
  Lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || !tasks_.empty(); });
    // Reached with tasks left only if woken to stop, so shutdown runs every queued task first.
    if (tasks_.empty()) return;  // stopping, and nothing left to do
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    // Tasks run with the lock held: callbacks only store and post, so
    // holding it never makes the UI thread wait for long.
    task();
    ++completed_;
    done_.notify_all();
  }
}

// Shared body of midiInOpen and midiOutOpen. The checks run in a fixed order: device id, then null
// handle or callback, then flags other than CALLBACK_FUNCTION, then a device already open. The
// first failure is the result.
MidiResult ScriptedDriver::Open(Lock& lock, bool input, MidiHandle* handle, std::uint32_t device,
                                MidiCallback callback, std::uintptr_t instance,
                                std::uint32_t flags) {
  const char* function = input ? "midiInOpen" : "midiOutOpen";
  // Output ids are logged signed, so MIDI_MAPPER and other ids above the signed range print as
  // negative numbers.
  std::string args =
      input ? std::to_string(device) : std::to_string(static_cast<std::int32_t>(device));
  if (MidiResult failure = Begin(lock, function, args, 0, nullptr)) return failure;
  bool mapper = !input && device == MIDI_MAPPER;
  if (mapper) {
    if (!mapperPresent_) return End(lock, kMidiErrBadDeviceId);
  } else if (device >= (input ? inputs_.size() : outputs_.size())) {
    return End(lock, kMidiErrBadDeviceId);
  }
  if (handle == nullptr || callback == nullptr) return End(lock, kMidiErrInvalidParam);
  if (flags != CALLBACK_FUNCTION) return End(lock, kMidiErrInvalidFlag);
  // The mapper may be opened any number of times, but a real device only once until its port is
  // closed or gone.
  if (!mapper && FindByDevice(lock, device, input) != nullptr) return End(lock, kMidiErrAllocated);
  MidiHandle opened = nextHandle_++;
  OpenPort& port = ports_[opened];
  port.input = input;
  port.handle = opened;
  port.device = device;
  port.callback = callback;
  port.instance = instance;
  *handle = opened;
  calls_.back().handle = opened;
  // The open notice comes later on the driver thread. Because tasks run in order, a close posted
  // afterwards cannot overtake it, and Find returns null if the port is already erased.
  Post(lock, [this, input, opened] {
    Lock held(mutex_, std::adopt_lock);
    OpenPort* open = Find(held, opened, input);
    held.release();
    if (open != nullptr) open->callback(opened, input ? MIM_OPEN : MOM_OPEN, open->instance, 0, 0);
  });
  return End(lock, kMidiOk);
}

// ---- Input ------------------------------------------------------------------

std::uint32_t ScriptedDriver::midiInGetNumDevs() {
  Lock lock(mutex_);
  // A scripted failure here is logged and used up, yet the count is still returned.
  Begin(lock, "midiInGetNumDevs", "", 0, nullptr);
  return static_cast<std::uint32_t>(inputs_.size());
}

MidiResult ScriptedDriver::midiInGetDevCaps(std::uint32_t device, MIDIINCAPS* caps,
                                            std::uint32_t size) {
  Lock lock(mutex_);
  if (MidiResult failure = Begin(lock, "midiInGetDevCaps", std::to_string(device), 0, nullptr))
    return failure;
  if (device >= inputs_.size()) return End(lock, kMidiErrBadDeviceId);
  // The size must equal the struct size exactly, and is checked only after the device id.
  if (caps == nullptr || size != sizeof(MIDIINCAPS)) return End(lock, kMidiErrInvalidParam);
  const ScriptedDevice& source = inputs_[device];
  *caps = MIDIINCAPS{};
  caps->wMid = source.manufacturerId;
  caps->wPid = source.productId;
  caps->vDriverVersion = source.driverVersion;
  CopyName(source.name, caps->szPname);
  return End(lock, kMidiOk);
}

MidiResult ScriptedDriver::midiInGetErrorText(MidiResult code, char* text, std::uint32_t size) {
  Lock lock(mutex_);
  if (MidiResult failure = Begin(lock, "midiInGetErrorText", std::to_string(code), 0, nullptr))
    return failure;
  return End(lock, MidiDriver::midiInGetErrorText(code, text, size));
}

MidiResult ScriptedDriver::midiInOpen(MidiHandle* handle, std::uint32_t device,
                                      MidiCallback callback, std::uintptr_t instance,
                                      std::uint32_t flags) {
  Lock lock(mutex_);
  return Open(lock, true, handle, device, callback, instance, flags);
}

MidiResult ScriptedDriver::midiInPrepareHeader(MidiHandle handle, MIDIHDR* header,
                                               std::uint32_t size) {
  Lock lock(mutex_);
  if (MidiResult failure = Begin(lock, "midiInPrepareHeader", "", handle, header)) return failure;
  if (Find(lock, handle, true) == nullptr) return End(lock, kMidiErrInvalidHandle);
  if (header == nullptr || size != kMidiHdrSize || header->lpData == nullptr)
    return End(lock, kMidiErrInvalidParam);
  header->dwFlags |= MHDR_PREPARED;
  return End(lock, kMidiOk);
}

MidiResult ScriptedDriver::midiInAddBuffer(MidiHandle handle, MIDIHDR* header, std::uint32_t size) {
  Lock lock(mutex_);
  if (MidiResult failure = Begin(lock, "midiInAddBuffer", "", handle, header)) return failure;
  OpenPort* port = Find(lock, handle, true);
  if (port == nullptr) return End(lock, kMidiErrInvalidHandle);
  if (header == nullptr || size != kMidiHdrSize) return End(lock, kMidiErrInvalidParam);
  // Buffers must be prepared and not already queued. Adding clears DONE and resets the recorded
  // count, so a returned buffer can be queued again.
  if ((header->dwFlags & MHDR_PREPARED) == 0) return End(lock, kMidiErrUnprepared);
  if ((header->dwFlags & MHDR_INQUEUE) != 0) return End(lock, kMidiErrStillPlaying);
  header->dwFlags = (header->dwFlags & ~MHDR_DONE) | MHDR_INQUEUE;
  header->dwBytesRecorded = 0;
  port->queue.push_back(header);
  return End(lock, kMidiOk);
}

MidiResult ScriptedDriver::midiInStart(MidiHandle handle) {
  Lock lock(mutex_);
  if (MidiResult failure = Begin(lock, "midiInStart", "", handle, nullptr)) return failure;
  OpenPort* port = Find(lock, handle, true);
  if (port == nullptr) return End(lock, kMidiErrInvalidHandle);
  port->started = true;
  return End(lock, kMidiOk);
}

MidiResult ScriptedDriver::midiInReset(MidiHandle handle) {
  Lock lock(mutex_);
  if (MidiResult failure = Begin(lock, "midiInReset", "", handle, nullptr)) return failure;
  if (Find(lock, handle, true) == nullptr) return End(lock, kMidiErrInvalidHandle);
  // Other threads may log calls while this one waits for the worker, so its log entry is kept by
  // index rather than through calls_.back().
  std::size_t call = calls_.size() - 1;
  // Like a real driver, the buffers come back through the callback on the
  // driver's thread, and all of them before the reset returns.
  std::uint64_t ticket = Post(lock, [this, handle] {
    Lock held(mutex_, std::adopt_lock);
    OpenPort* port = Find(held, handle, true);
    held.release();
    if (port == nullptr) return;
    port->started = false;
    while (!port->queue.empty()) ReturnBuffer(*port, 0);
  });
  WaitFor(lock, ticket);
  // Once the wait ends, every queued buffer has come back through the callback and the port is
  // stopped. The log entry is then set to OK directly.
  calls_[call].result = kMidiOk;
  return kMidiOk;
}

MidiResult ScriptedDriver::midiInUnprepareHeader(MidiHandle handle, MIDIHDR* header,
                                                 std::uint32_t size) {
  Lock lock(mutex_);
  if (MidiResult failure = Begin(lock, "midiInUnprepareHeader", "", handle, header)) return failure;
  if (Find(lock, handle, true) == nullptr) return End(lock, kMidiErrInvalidHandle);
  if (header == nullptr || size != kMidiHdrSize) return End(lock, kMidiErrInvalidParam);
  if ((header->dwFlags & MHDR_INQUEUE) != 0) return End(lock, kMidiErrStillPlaying);
  header->dwFlags &= ~MHDR_PREPARED;
  return End(lock, kMidiOk);
}

MidiResult ScriptedDriver::midiInClose(MidiHandle handle) {
  Lock lock(mutex_);
  if (MidiResult failure = Begin(lock, "midiInClose", "", handle, nullptr)) return failure;
  OpenPort* port = Find(lock, handle, true);
  if (port == nullptr) return End(lock, kMidiErrInvalidHandle);
  // Queued buffers must first come back through midiInReset; until then the close fails and the
  // port stays open.
  if (!port->queue.empty()) return End(lock, kMidiErrStillPlaying);
  std::size_t call = calls_.size() - 1;
  // Whatever was handed to the driver thread before runs first; nothing
  // calls back for this handle once the close returns.
  std::uint64_t ticket = Post(lock, [this, handle] {
    Lock held(mutex_, std::adopt_lock);
    OpenPort* open = Find(held, handle, true);
    held.release();
    if (open == nullptr) return;
    open->callback(handle, MIM_CLOSE, open->instance, 0, 0);
    // The port is erased only on the driver thread, after its close notice, so tasks posted
    // earlier still find it.
    ports_.erase(handle);
  });
  WaitFor(lock, ticket);
  calls_[call].result = kMidiOk;
  return kMidiOk;
}

// ---- Output -----------------------------------------------------------------

std::uint32_t ScriptedDriver::midiOutGetNumDevs() {
  Lock lock(mutex_);
  Begin(lock, "midiOutGetNumDevs", "", 0, nullptr);
  return static_cast<std::uint32_t>(outputs_.size());
}

// Not logged and cannot be scripted to fail; an index out of range yields an empty name.
std::string ScriptedDriver::midiInGetFullName(std::uint32_t device) {
  Lock lock(mutex_);
  return device < inputs_.size() ? inputs_[device].name : std::string();
}

std::string ScriptedDriver::midiOutGetFullName(std::uint32_t device) {
  Lock lock(mutex_);
  // The mapper's name is empty while the mapper is switched off, the same as for an unknown
  // device.
  if (device == MIDI_MAPPER) return mapperPresent_ ? mapper_.name : std::string();
  return device < outputs_.size() ? outputs_[device].name : std::string();
}

MidiResult ScriptedDriver::midiOutGetDevCaps(std::uint32_t device, MIDIOUTCAPS* caps,
                                             std::uint32_t size) {
  Lock lock(mutex_);
  if (MidiResult failure = Begin(lock, "midiOutGetDevCaps",
                                 std::to_string(static_cast<std::int32_t>(device)), 0, nullptr))
    return failure;
  const ScriptedDevice* source = nullptr;
  if (device == MIDI_MAPPER) {
    if (mapperPresent_) source = &mapper_;
  } else if (device < outputs_.size()) {
    source = &outputs_[device];
  }
  if (source == nullptr) return End(lock, kMidiErrBadDeviceId);
  if (caps == nullptr || size != sizeof(MIDIOUTCAPS)) return End(lock, kMidiErrInvalidParam);
  *caps = MIDIOUTCAPS{};
  caps->wMid = source->manufacturerId;
  caps->wPid = source->productId;
  caps->vDriverVersion = source->driverVersion;
  CopyName(source->name, caps->szPname);
  caps->wTechnology = source->technology;
  caps->wVoices = source->voices;
  caps->wNotes = source->notes;
  caps->wChannelMask = source->channelMask;
  caps->dwSupport = source->support;
  return End(lock, kMidiOk);
}

MidiResult ScriptedDriver::midiOutGetErrorText(MidiResult code, char* text, std::uint32_t size) {
  Lock lock(mutex_);
  if (MidiResult failure = Begin(lock, "midiOutGetErrorText", std::to_string(code), 0, nullptr))
    return failure;
  return End(lock, MidiDriver::midiOutGetErrorText(code, text, size));
}

MidiResult ScriptedDriver::midiOutOpen(MidiHandle* handle, std::uint32_t device,
                                       MidiCallback callback, std::uintptr_t instance,
                                       std::uint32_t flags) {
  Lock lock(mutex_);
  return Open(lock, false, handle, device, callback, instance, flags);
}

MidiResult ScriptedDriver::midiOutClose(MidiHandle handle) {
  Lock lock(mutex_);
  if (MidiResult failure = Begin(lock, "midiOutClose", "", handle, nullptr)) return failure;
  if (Find(lock, handle, false) == nullptr) return End(lock, kMidiErrInvalidHandle);
  std::size_t call = calls_.size() - 1;
  // Long messages handed over before the close are reported done first.
  std::uint64_t ticket = Post(lock, [this, handle] {
    Lock held(mutex_, std::adopt_lock);
    OpenPort* open = Find(held, handle, false);
    held.release();
    if (open == nullptr) return;
    open->callback(handle, MOM_CLOSE, open->instance, 0, 0);
    ports_.erase(handle);
  });
  WaitFor(lock, ticket);
  calls_[call].result = kMidiOk;
  return kMidiOk;
}

bool ScriptedDriver::midiInIsGone(MidiHandle handle) {
  Lock lock(mutex_);
  const OpenPort* port = Find(lock, handle, true);
  return port != nullptr && port->gone;
}

bool ScriptedDriver::midiOutIsGone(MidiHandle handle) {
  Lock lock(mutex_);
  const OpenPort* port = Find(lock, handle, false);
  return port != nullptr && port->gone;
}

MidiResult ScriptedDriver::midiOutShortMsg(MidiHandle handle, std::uint32_t packed) {
  Lock lock(mutex_);
  if (MidiResult failure = Begin(lock, "midiOutShortMsg", Hex(packed), handle, nullptr))
    return failure;
  OpenPort* port = Find(lock, handle, false);
  if (port == nullptr) return End(lock, kMidiErrInvalidHandle);
  // A gone port keeps its handle valid but refuses to send, so it can still be closed while sends
  // report the device gone.
  if (port->gone) return End(lock, kMidiErrDeviceGone);
  sent_.push_back(ScriptedSent{port->device, false, packed, {}});
  return End(lock, kMidiOk);
}

MidiResult ScriptedDriver::midiOutPrepareHeader(MidiHandle handle, MIDIHDR* header,
                                                std::uint32_t size) {
  Lock lock(mutex_);
  if (MidiResult failure = Begin(lock, "midiOutPrepareHeader", "", handle, header)) return failure;
  if (Find(lock, handle, false) == nullptr) return End(lock, kMidiErrInvalidHandle);
  if (header == nullptr || size != kMidiHdrSize || header->lpData == nullptr)
    return End(lock, kMidiErrInvalidParam);
  header->dwFlags |= MHDR_PREPARED;
  return End(lock, kMidiOk);
}

MidiResult ScriptedDriver::midiOutLongMsg(MidiHandle handle, MIDIHDR* header, std::uint32_t size) {
  Lock lock(mutex_);
  // Only the buffer length is logged, and nothing at all for a null header.
  std::string args = header != nullptr ? std::to_string(header->dwBufferLength) : "";
  if (MidiResult failure = Begin(lock, "midiOutLongMsg", args, handle, header)) return failure;
  OpenPort* port = Find(lock, handle, false);
  if (port == nullptr) return End(lock, kMidiErrInvalidHandle);
  if (header == nullptr || size != kMidiHdrSize) return End(lock, kMidiErrInvalidParam);
  if ((header->dwFlags & MHDR_PREPARED) == 0) return End(lock, kMidiErrUnprepared);
  if ((header->dwFlags & MHDR_INQUEUE) != 0) return End(lock, kMidiErrStillPlaying);
  if (port->gone) return End(lock, kMidiErrDeviceGone);
  const auto* data = reinterpret_cast<const std::uint8_t*>(header->lpData);
  // Copies dwBufferLength bytes from the header, not dwBytesRecorded, and records them before the
  // done notice is posted.
  sent_.push_back(ScriptedSent{port->device, true, 0,
                               std::vector<std::uint8_t>(data, data + header->dwBufferLength)});
  header->dwFlags = (header->dwFlags & ~MHDR_DONE) | MHDR_INQUEUE;
  // The header stays marked INQUEUE until this task runs, so unpreparing it before then fails with
  // still playing.
  Post(lock, [this, handle, header] {
    Lock held(mutex_, std::adopt_lock);
    OpenPort* open = Find(held, handle, false);
    held.release();
    // DONE is set even when the port has closed in the meantime; only the MOM_DONE callback is
    // skipped then.
    header->dwFlags = (header->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
    if (open != nullptr)
      open->callback(handle, MOM_DONE, open->instance, reinterpret_cast<std::uintptr_t>(header), 0);
  });
  return End(lock, kMidiOk);
}

MidiResult ScriptedDriver::midiOutUnprepareHeader(MidiHandle handle, MIDIHDR* header,
                                                  std::uint32_t size) {
  Lock lock(mutex_);
  if (MidiResult failure = Begin(lock, "midiOutUnprepareHeader", "", handle, header))
    return failure;
  if (Find(lock, handle, false) == nullptr) return End(lock, kMidiErrInvalidHandle);
  if (header == nullptr || size != kMidiHdrSize) return End(lock, kMidiErrInvalidParam);
  // Headers still waiting for their done notice cannot be unprepared.
  if ((header->dwFlags & MHDR_INQUEUE) != 0) return End(lock, kMidiErrStillPlaying);
  header->dwFlags &= ~MHDR_PREPARED;
  return End(lock, kMidiOk);
}

}  // namespace korvane
