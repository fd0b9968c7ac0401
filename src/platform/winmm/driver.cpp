#include "platform/winmm/driver.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/common/device_io.h"
#include "platform/common/device_names.h"

namespace korvane {
namespace {

// The system's header below defines the names of our records and messages
// as macros of its own, so they are taken here, before it comes.
using Header = MIDIHDR;
using InCaps = MIDIINCAPS;
using OutCaps = MIDIOUTCAPS;
constexpr std::uint32_t kOurMessages[] = {MIM_OPEN,     MIM_CLOSE, MIM_DATA,
                                          MIM_LONGDATA, MIM_ERROR, MIM_LONGERROR,
                                          MOM_OPEN,     MOM_CLOSE, MOM_DONE};
constexpr std::uint32_t kOurCallbackFunction = CALLBACK_FUNCTION;
constexpr std::uint32_t kOurHeaderFlags[] = {MHDR_DONE, MHDR_PREPARED, MHDR_INQUEUE};

// One open device; defined below, where the system's types are known.
struct Device;
using Devices = std::map<MidiHandle, std::unique_ptr<Device>>;

class WinmmMidiDriver final : public MidiDriver {
 public:
  WinmmMidiDriver() = default;
  ~WinmmMidiDriver() override;

  std::uint32_t midiInGetNumDevs() override;
  MidiResult midiInGetDevCaps(std::uint32_t device, InCaps* caps, std::uint32_t size) override;
  MidiResult midiInGetErrorText(MidiResult code, char* text, std::uint32_t size) override;
  MidiResult midiInOpen(MidiHandle* handle, std::uint32_t device, MidiCallback callback,
                        std::uintptr_t instance, std::uint32_t flags) override;
  MidiResult midiInPrepareHeader(MidiHandle handle, Header* header, std::uint32_t size) override;
  MidiResult midiInAddBuffer(MidiHandle handle, Header* header, std::uint32_t size) override;
  MidiResult midiInStart(MidiHandle handle) override;
  MidiResult midiInReset(MidiHandle handle) override;
  MidiResult midiInUnprepareHeader(MidiHandle handle, Header* header, std::uint32_t size) override;
  MidiResult midiInClose(MidiHandle handle) override;

  std::uint32_t midiOutGetNumDevs() override;
  MidiResult midiOutGetDevCaps(std::uint32_t device, OutCaps* caps, std::uint32_t size) override;
  MidiResult midiOutGetErrorText(MidiResult code, char* text, std::uint32_t size) override;
  MidiResult midiOutOpen(MidiHandle* handle, std::uint32_t device, MidiCallback callback,
                         std::uintptr_t instance, std::uint32_t flags) override;
  MidiResult midiOutClose(MidiHandle handle) override;
  MidiResult midiOutShortMsg(MidiHandle handle, std::uint32_t packed) override;
  MidiResult midiOutPrepareHeader(MidiHandle handle, Header* header, std::uint32_t size) override;
  MidiResult midiOutLongMsg(MidiHandle handle, Header* header, std::uint32_t size) override;
  MidiResult midiOutUnprepareHeader(MidiHandle handle, Header* header, std::uint32_t size) override;

 private:
  Devices inputs_;
  Devices outputs_;
};

}  // namespace
}  // namespace korvane

// Last, for the reason above.
#include <windows.h>
// After windows.h, which it needs.
#include <mmsystem.h>

// Function names of the driver interface that the system's header turns into
// its ANSI or wide variants.
#undef midiInGetDevCaps
#undef midiInGetErrorText
#undef midiOutGetDevCaps
#undef midiOutGetErrorText

namespace korvane {
namespace {

// Result codes, messages and flags pass between winmm and the ports
// unchanged, so both sides must number them alike.
static_assert(kMidiErrBadDeviceId == MMSYSERR_BADDEVICEID);
static_assert(kMidiErrAllocated == MMSYSERR_ALLOCATED);
static_assert(kMidiErrInvalidHandle == MMSYSERR_INVALHANDLE);
static_assert(kMidiErrNoDriver == MMSYSERR_NODRIVER);
static_assert(kMidiErrNoMemory == MMSYSERR_NOMEM);
static_assert(kMidiErrNotSupported == MMSYSERR_NOTSUPPORTED);
static_assert(kMidiErrBadErrorNumber == MMSYSERR_BADERRNUM);
static_assert(kMidiErrInvalidFlag == MMSYSERR_INVALFLAG);
static_assert(kMidiErrInvalidParam == MMSYSERR_INVALPARAM);
static_assert(kMidiErrUnprepared == MIDIERR_UNPREPARED);
static_assert(kMidiErrStillPlaying == MIDIERR_STILLPLAYING);
static_assert(kMidiErrNotReady == MIDIERR_NOTREADY);
static_assert(kMidiErrDeviceGone == MIDIERR_NODEVICE);
static_assert(kOurMessages[0] == MIM_OPEN && kOurMessages[1] == MIM_CLOSE &&
              kOurMessages[2] == MIM_DATA && kOurMessages[3] == MIM_LONGDATA &&
              kOurMessages[4] == MIM_ERROR && kOurMessages[5] == MIM_LONGERROR &&
              kOurMessages[6] == MOM_OPEN && kOurMessages[7] == MOM_CLOSE &&
              kOurMessages[8] == MOM_DONE);
static_assert(kOurCallbackFunction == CALLBACK_FUNCTION);
static_assert(kOurHeaderFlags[0] == MHDR_DONE && kOurHeaderFlags[1] == MHDR_PREPARED &&
              kOurHeaderFlags[2] == MHDR_INQUEUE);
static_assert(sizeof(InCaps::szPname) == MAXPNAMELEN);
static_assert(sizeof(OutCaps::szPname) == MAXPNAMELEN);

// A name of the system's in UTF-8.
std::string Utf8(const WCHAR* name) {
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, name, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 1) return std::string();
  std::string text(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, name, -1, text.data(), bytes, nullptr, nullptr);
  text.resize(static_cast<std::size_t>(bytes - 1));
  return text;
}

// The listed name of a device: the system's names in UTF-8 (not the code
// page's bytes), told apart where two devices share one (two interfaces of
// the same make), by the rule every back-end lists by.
template <class WideCaps, class Query>
std::string ListedName(std::uint32_t device, std::uint32_t count, Query query) {
  std::vector<std::string> names;
  for (std::uint32_t d = 0; d < count; ++d) {
    WideCaps caps{};
    names.push_back(query(d, &caps, sizeof caps) == MMSYSERR_NOERROR ? Utf8(caps.szPname)
                                                                     : std::string());
  }
  names = ShortDeviceNames(names);
  return device < names.size() ? names[device] : std::string();
}

// The flags the ports read; winmm keeps others of its own.
constexpr DWORD kPortFlags = MHDR_DONE | MHDR_PREPARED | MHDR_INQUEUE;

// Its address is the handle the ports see and the instance value winmm hands
// back with every callback. Callback and instance are written before the
// device opens and only read afterwards.
struct Device {
  HMIDIIN in = nullptr;
  HMIDIOUT out = nullptr;
  MidiCallback callback = nullptr;
  std::uintptr_t instance = 0;
  MidiHandle Handle() const noexcept { return reinterpret_cast<MidiHandle>(this); }
};

Device* Find(const Devices& devices, MidiHandle handle) noexcept {
  auto it = devices.find(handle);
  return it == devices.end() ? nullptr : it->second.get();
}

// Winmm's header is laid out otherwise than ours, so each prepared header of
// a port has a system header of its own, made when it is prepared and kept
// in the port header's `reserved` field (the driver's own). Both point at
// the same buffer; the system header's dwUser points back at the port's.
::MIDIHDR* SystemHeaderOf(const Header* header) noexcept {
  return reinterpret_cast<::MIDIHDR*>(header->reserved);
}

// Driver thread (or the caller's, inside midiInReset or midiOutLongMsg on
// some drivers). What winmm reports about a returned buffer goes into the
// port's header, and the port's header is handed on instead of the system's.
std::uintptr_t ReturnedHeader(DWORD_PTR param) noexcept {
  auto* native = reinterpret_cast<::MIDIHDR*>(param);
  if (native == nullptr) return 0;
  auto* header = reinterpret_cast<Header*>(native->dwUser);
  header->dwBytesRecorded = native->dwBytesRecorded;
  header->dwFlags = (header->dwFlags & ~kPortFlags) | (native->dwFlags & kPortFlags);
  return reinterpret_cast<std::uintptr_t>(header);
}

// Driver thread: winmm's callback for both directions. Never allocates,
// locks or throws.
void CALLBACK Forward(HANDLE, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                      DWORD_PTR param2) {
  const auto* device = reinterpret_cast<const Device*>(instance);
  if (device == nullptr || device->callback == nullptr) return;
  std::uintptr_t first = param1;
  if (message == MIM_LONGDATA || message == MIM_LONGERROR || message == MOM_DONE)
    first = ReturnedHeader(param1);
  device->callback(device->Handle(), message, device->instance, first, param2);
}

DWORD_PTR ForwardAddress() noexcept {
  return reinterpret_cast<DWORD_PTR>(&Forward);
}

// Only a callback function, or none, is offered to the ports.
bool FlagsSupported(std::uint32_t flags) noexcept {
  return flags == CALLBACK_FUNCTION || flags == CALLBACK_NULL;
}

// Prepares a system header beside the port's header; `prepare` is the
// direction's winmm call.
template <class Prepare>
MidiResult PrepareBeside(Header* header, std::uint32_t size, Prepare prepare) noexcept {
  if (MidiResult r = CheckHeader(header, size); r != kMidiOk) return r;
  if (header->lpData == nullptr) return kMidiErrInvalidParam;
  if ((header->dwFlags & MHDR_PREPARED) != 0 && SystemHeaderOf(header) != nullptr) return kMidiOk;
  auto* native = new (std::nothrow)::MIDIHDR{};
  if (native == nullptr) return kMidiErrNoMemory;
  native->lpData = header->lpData;
  native->dwBufferLength = header->dwBufferLength;
  native->dwUser = reinterpret_cast<DWORD_PTR>(header);
  const MMRESULT result = prepare(native);
  if (result != MMSYSERR_NOERROR) {
    delete native;
    return result;
  }
  header->reserved = reinterpret_cast<std::uintptr_t>(native);
  header->dwFlags = (header->dwFlags & ~MHDR_DONE) | MHDR_PREPARED;
  return kMidiOk;
}

template <class Unprepare>
MidiResult UnprepareBeside(Header* header, std::uint32_t size, Unprepare unprepare) noexcept {
  if (MidiResult r = CheckHeader(header, size); r != kMidiOk) return r;
  ::MIDIHDR* native = SystemHeaderOf(header);
  if (native == nullptr) {
    header->dwFlags &= ~MHDR_PREPARED;
    return kMidiOk;
  }
  const MMRESULT result = unprepare(native);
  if (result != MMSYSERR_NOERROR) return result;
  delete native;
  header->reserved = 0;
  header->dwFlags &= ~MHDR_PREPARED;
  return kMidiOk;
}

// Hands the port's header to winmm through its system header; `queue` is
// midiInAddBuffer or midiOutLongMsg. The port's flags are set first: winmm
// may return the buffer on its own thread before the call returns.
template <class Queue>
MidiResult QueueBeside(Header* header, std::uint32_t size, Queue queue) noexcept {
  if (MidiResult r = CheckHeader(header, size); r != kMidiOk) return r;
  ::MIDIHDR* native = SystemHeaderOf(header);
  if (native == nullptr || (header->dwFlags & MHDR_PREPARED) == 0) return kMidiErrUnprepared;
  if ((header->dwFlags & MHDR_INQUEUE) != 0) return kMidiErrStillPlaying;
  native->lpData = header->lpData;
  native->dwBufferLength = header->dwBufferLength;
  native->dwBytesRecorded = 0;
  header->dwBytesRecorded = 0;
  const std::uint32_t before = header->dwFlags;
  header->dwFlags = (before & ~MHDR_DONE) | MHDR_INQUEUE;
  const MMRESULT result = queue(native);
  if (result != MMSYSERR_NOERROR) header->dwFlags = before;
  return result;
}

template <std::size_t N>
void CopyName(char (&target)[N], const char (&source)[N]) noexcept {
  std::memcpy(target, source, N);
  target[N - 1] = '\0';
}

WinmmMidiDriver::~WinmmMidiDriver() {
  // Devices still open at exit: closed, so winmm calls no record we free.
  for (auto& [handle, device] : inputs_) {
    ::midiInReset(device->in);
    ::midiInClose(device->in);
  }
  for (auto& [handle, device] : outputs_) {
    ::midiOutReset(device->out);
    ::midiOutClose(device->out);
  }
}

// ---------------------------------------------------------------------------
// Input

std::uint32_t WinmmMidiDriver::midiInGetNumDevs() {
  return ::midiInGetNumDevs();
}

MidiResult WinmmMidiDriver::midiInGetDevCaps(std::uint32_t device, InCaps* caps,
                                             std::uint32_t size) {
  if (caps == nullptr || size < sizeof(InCaps)) return kMidiErrInvalidParam;
  MIDIINCAPSA native{};
  const MMRESULT result = ::midiInGetDevCapsA(device, &native, sizeof native);
  if (result != MMSYSERR_NOERROR) return result;
  *caps = InCaps{};
  caps->wMid = native.wMid;
  caps->wPid = native.wPid;
  caps->vDriverVersion = native.vDriverVersion;
  CopyDeviceName(caps->szPname, ListedName<MIDIINCAPSW>(device, ::midiInGetNumDevs(),
                                                        [](UINT d, MIDIINCAPSW* c, UINT n) {
                                                          return ::midiInGetDevCapsW(d, c, n);
                                                        }));
  caps->dwSupport = native.dwSupport;
  return kMidiOk;
}

MidiResult WinmmMidiDriver::midiInGetErrorText(MidiResult code, char* text, std::uint32_t size) {
  return ::midiInGetErrorTextA(code, text, size);
}

// Registers a record for a device about to open; null when memory is short.
Device* AddDevice(Devices& devices, MidiCallback callback, std::uintptr_t instance,
                  std::uint32_t flags) noexcept {
  auto record = std::unique_ptr<Device>(new (std::nothrow) Device{});
  if (!record) return nullptr;
  record->callback = flags == CALLBACK_FUNCTION ? callback : nullptr;
  record->instance = instance;
  Device* device = record.get();
  try {
    devices.emplace(device->Handle(), std::move(record));
  } catch (...) {
    return nullptr;
  }
  return device;
}

MidiResult WinmmMidiDriver::midiInOpen(MidiHandle* handle, std::uint32_t device,
                                       MidiCallback callback, std::uintptr_t instance,
                                       std::uint32_t flags) {
  if (handle == nullptr) return kMidiErrInvalidParam;
  if (!FlagsSupported(flags)) return kMidiErrInvalidFlag;
  Device* record = AddDevice(inputs_, callback, instance, flags);
  if (record == nullptr) return kMidiErrNoMemory;
  // MIM_OPEN arrives inside this call; the record is ready for it.
  const MMRESULT result = ::midiInOpen(&record->in, device, ForwardAddress(),
                                       reinterpret_cast<DWORD_PTR>(record), CALLBACK_FUNCTION);
  if (result != MMSYSERR_NOERROR) {
    inputs_.erase(record->Handle());
    return result;
  }
  *handle = record->Handle();
  return kMidiOk;
}

MidiResult WinmmMidiDriver::midiInPrepareHeader(MidiHandle handle, Header* header,
                                                std::uint32_t size) {
  Device* device = Find(inputs_, handle);
  if (device == nullptr) return kMidiErrInvalidHandle;
  return PrepareBeside(header, size, [&](::MIDIHDR* native) {
    return ::midiInPrepareHeader(device->in, native, sizeof *native);
  });
}

MidiResult WinmmMidiDriver::midiInAddBuffer(MidiHandle handle, Header* header, std::uint32_t size) {
  Device* device = Find(inputs_, handle);
  if (device == nullptr) return kMidiErrInvalidHandle;
  return QueueBeside(header, size, [&](::MIDIHDR* native) {
    return ::midiInAddBuffer(device->in, native, sizeof *native);
  });
}

MidiResult WinmmMidiDriver::midiInStart(MidiHandle handle) {
  Device* device = Find(inputs_, handle);
  return device == nullptr ? kMidiErrInvalidHandle : ::midiInStart(device->in);
}

MidiResult WinmmMidiDriver::midiInReset(MidiHandle handle) {
  Device* device = Find(inputs_, handle);
  return device == nullptr ? kMidiErrInvalidHandle : ::midiInReset(device->in);
}

MidiResult WinmmMidiDriver::midiInUnprepareHeader(MidiHandle handle, Header* header,
                                                  std::uint32_t size) {
  Device* device = Find(inputs_, handle);
  if (device == nullptr) return kMidiErrInvalidHandle;
  return UnprepareBeside(header, size, [&](::MIDIHDR* native) {
    return ::midiInUnprepareHeader(device->in, native, sizeof *native);
  });
}

MidiResult WinmmMidiDriver::midiInClose(MidiHandle handle) {
  Device* device = Find(inputs_, handle);
  if (device == nullptr) return kMidiErrInvalidHandle;
  // MIM_CLOSE arrives inside this call, none after it.
  const MMRESULT result = ::midiInClose(device->in);
  if (result == MMSYSERR_NOERROR) inputs_.erase(handle);
  return result;
}

// ---------------------------------------------------------------------------
// Output

std::uint32_t WinmmMidiDriver::midiOutGetNumDevs() {
  return ::midiOutGetNumDevs();
}

MidiResult WinmmMidiDriver::midiOutGetDevCaps(std::uint32_t device, OutCaps* caps,
                                              std::uint32_t size) {
  if (caps == nullptr || size < sizeof(OutCaps)) return kMidiErrInvalidParam;
  MIDIOUTCAPSA native{};
  const MMRESULT result = ::midiOutGetDevCapsA(device, &native, sizeof native);
  if (result != MMSYSERR_NOERROR) return result;
  *caps = OutCaps{};
  caps->wMid = native.wMid;
  caps->wPid = native.wPid;
  caps->vDriverVersion = native.vDriverVersion;
  if (device == MIDI_MAPPER)
    CopyName(caps->szPname, native.szPname);
  else
    CopyDeviceName(caps->szPname, ListedName<MIDIOUTCAPSW>(device, ::midiOutGetNumDevs(),
                                                           [](UINT d, MIDIOUTCAPSW* c, UINT n) {
                                                             return ::midiOutGetDevCapsW(d, c, n);
                                                           }));
  caps->wTechnology = native.wTechnology;
  caps->wVoices = native.wVoices;
  caps->wNotes = native.wNotes;
  caps->wChannelMask = native.wChannelMask;
  caps->dwSupport = native.dwSupport;
  return kMidiOk;
}

MidiResult WinmmMidiDriver::midiOutGetErrorText(MidiResult code, char* text, std::uint32_t size) {
  return ::midiOutGetErrorTextA(code, text, size);
}

MidiResult WinmmMidiDriver::midiOutOpen(MidiHandle* handle, std::uint32_t device,
                                        MidiCallback callback, std::uintptr_t instance,
                                        std::uint32_t flags) {
  if (handle == nullptr) return kMidiErrInvalidParam;
  if (!FlagsSupported(flags)) return kMidiErrInvalidFlag;
  Device* record = AddDevice(outputs_, callback, instance, flags);
  if (record == nullptr) return kMidiErrNoMemory;
  // MOM_OPEN arrives inside this call; the record is ready for it.
  const MMRESULT result = ::midiOutOpen(&record->out, device, ForwardAddress(),
                                        reinterpret_cast<DWORD_PTR>(record), CALLBACK_FUNCTION);
  if (result != MMSYSERR_NOERROR) {
    outputs_.erase(record->Handle());
    return result;
  }
  *handle = record->Handle();
  return kMidiOk;
}

MidiResult WinmmMidiDriver::midiOutClose(MidiHandle handle) {
  Device* device = Find(outputs_, handle);
  if (device == nullptr) return kMidiErrInvalidHandle;
  const MMRESULT result = ::midiOutClose(device->out);
  if (result == MMSYSERR_NOERROR) outputs_.erase(handle);
  return result;
}

MidiResult WinmmMidiDriver::midiOutShortMsg(MidiHandle handle, std::uint32_t packed) {
  Device* device = Find(outputs_, handle);
  return device == nullptr ? kMidiErrInvalidHandle : ::midiOutShortMsg(device->out, packed);
}

MidiResult WinmmMidiDriver::midiOutPrepareHeader(MidiHandle handle, Header* header,
                                                 std::uint32_t size) {
  Device* device = Find(outputs_, handle);
  if (device == nullptr) return kMidiErrInvalidHandle;
  return PrepareBeside(header, size, [&](::MIDIHDR* native) {
    return ::midiOutPrepareHeader(device->out, native, sizeof *native);
  });
}

MidiResult WinmmMidiDriver::midiOutLongMsg(MidiHandle handle, Header* header, std::uint32_t size) {
  Device* device = Find(outputs_, handle);
  if (device == nullptr) return kMidiErrInvalidHandle;
  return QueueBeside(header, size, [&](::MIDIHDR* native) {
    return ::midiOutLongMsg(device->out, native, sizeof *native);
  });
}

MidiResult WinmmMidiDriver::midiOutUnprepareHeader(MidiHandle handle, Header* header,
                                                   std::uint32_t size) {
  Device* device = Find(outputs_, handle);
  if (device == nullptr) return kMidiErrInvalidHandle;
  return UnprepareBeside(header, size, [&](::MIDIHDR* native) {
    return ::midiOutUnprepareHeader(device->out, native, sizeof *native);
  });
}

}  // namespace

std::unique_ptr<MidiDriver> CreateWinmmDriver() {
  return std::make_unique<WinmmMidiDriver>();
}

}  // namespace korvane
