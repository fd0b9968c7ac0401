// Chooses the MIDI back-ends at run time and numbers their devices as one
// list: the real MIDI system's devices first, the built-in ones after them.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/builtin/driver.h"
#include "platform/mididriver.h"
#ifdef _WIN32
#include "platform/winmm/driver.h"
#else
#include "platform/alsa/driver.h"
#include "platform/jack/driver.h"
#endif

namespace korvane {
namespace {

// One name for the mapper, both as its full name and in its caps; the caps copy takes the
// terminating zero too, so szPname must hold at least these 12 bytes.
constexpr char kMapperName[] = "MIDI Mapper";
// Written into the mapper's caps in place of the technology the first output device reports.
constexpr std::uint16_t kModMapper = 5;  // wTechnology of the mapper

// Several back-ends behind one driver. Device numbers run through the parts
// in order; each part's count is read again whenever the caller asks for
// the number of devices, and numbers are resolved against that count, so a
// caller that counts and then queries sees one consistent list.
class CompositeMidiDriver final : public MidiDriver {
 public:
  // Counts start at zero, one per part, and the counted flags are false, so the first lookup of a
  // number counts every part before resolving it.
  explicit CompositeMidiDriver(std::vector<std::unique_ptr<MidiDriver>> parts)
      : parts_(std::move(parts)), inCounts_(parts_.size(), 0), outCounts_(parts_.size(), 0) {}

  // Re-asks every part and keeps each answer for Locate: parts with 3 and 2 inputs give 5, and a
  // later number is resolved against exactly those counts until the next call.
  std::uint32_t midiInGetNumDevs() override {
    std::uint32_t total = 0;
    for (std::size_t i = 0; i < parts_.size(); ++i)
      total += inCounts_[i] = parts_[i]->midiInGetNumDevs();
    inCounted_ = true;
    return total;
  }

  MidiResult midiInGetDevCaps(std::uint32_t device, MIDIINCAPS* caps, std::uint32_t size) override {
    // A number is local to its part once the earlier parts' counts are taken off it; a number past
    // the total gives no part.
    auto [part, local] = LocateInput(device);
    return part == nullptr ? kMidiErrBadDeviceId : part->midiInGetDevCaps(local, caps, size);
  }

  std::string midiInGetFullName(std::uint32_t device) override {
    auto [part, local] = LocateInput(device);
    return part == nullptr ? std::string() : part->midiInGetFullName(local);
  }
  std::string midiOutGetFullName(std::uint32_t device) override {
    // MIDI_MAPPER is not a position in the list, so it is answered before any lookup.
    if (device == MIDI_MAPPER) return kMapperName;
    auto [part, local] = LocateOutput(device);
    return part == nullptr ? std::string() : part->midiOutGetFullName(local);
  }

  // Error texts are the real MIDI system's own (winmm's on Windows); the
  // built-in devices use the same codes.
  MidiResult midiInGetErrorText(MidiResult code, char* text, std::uint32_t size) override {
    // Needs at least one part; CreateMidiDriver always adds the built-in one, and the real
    // system's part comes first when there is one.
    return parts_.front()->midiInGetErrorText(code, text, size);
  }
  MidiResult midiOutGetErrorText(MidiResult code, char* text, std::uint32_t size) override {
    return parts_.front()->midiOutGetErrorText(code, text, size);
  }

  MidiResult midiInOpen(MidiHandle* handle, std::uint32_t device, MidiCallback callback,
                        std::uintptr_t instance, std::uint32_t flags) override {
    auto [part, local] = LocateInput(device);
    if (part == nullptr) return kMidiErrBadDeviceId;
    MidiHandle opened = 0;
    // The part opens its own local number, and its handle is passed on unchanged; later calls with
    // it find their part through the owners map.
    MidiResult result = part->midiInOpen(&opened, local, callback, instance, flags);
    if (result != kMidiOk) return result;
    // If the handle cannot be recorded the device is closed again, so no device stays open without
    // a handle the caller could close.
    return Remember(inOwners_, part, opened, handle, [&] { part->midiInClose(opened); });
  }

  MidiResult midiInPrepareHeader(MidiHandle h, MIDIHDR* header, std::uint32_t size) override {
    // A handle not opened here, or already closed, is refused without reaching any part.
    MidiDriver* part = Owner(inOwners_, h);
    return part == nullptr ? kMidiErrInvalidHandle : part->midiInPrepareHeader(h, header, size);
  }
  MidiResult midiInAddBuffer(MidiHandle h, MIDIHDR* header, std::uint32_t size) override {
    MidiDriver* part = Owner(inOwners_, h);
    return part == nullptr ? kMidiErrInvalidHandle : part->midiInAddBuffer(h, header, size);
  }
  MidiResult midiInStart(MidiHandle h) override {
    MidiDriver* part = Owner(inOwners_, h);
    return part == nullptr ? kMidiErrInvalidHandle : part->midiInStart(h);
  }
  MidiResult midiInReset(MidiHandle h) override {
    MidiDriver* part = Owner(inOwners_, h);
    return part == nullptr ? kMidiErrInvalidHandle : part->midiInReset(h);
  }
  MidiResult midiInUnprepareHeader(MidiHandle h, MIDIHDR* header, std::uint32_t size) override {
    MidiDriver* part = Owner(inOwners_, h);
    return part == nullptr ? kMidiErrInvalidHandle : part->midiInUnprepareHeader(h, header, size);
  }
  MidiResult midiInClose(MidiHandle h) override {
    MidiDriver* part = Owner(inOwners_, h);
    if (part == nullptr) return kMidiErrInvalidHandle;
    MidiResult result = part->midiInClose(h);
    // Forgotten only after a successful close: a close the part refuses leaves the handle usable
    // for another try.
    if (result == kMidiOk) inOwners_.erase(h);
    return result;
  }

  std::uint32_t midiOutGetNumDevs() override {
    std::uint32_t total = 0;
    for (std::size_t i = 0; i < parts_.size(); ++i)
      total += outCounts_[i] = parts_[i]->midiOutGetNumDevs();
    outCounted_ = true;
    return total;
  }

  // The mapper stands for the first output device, whichever that is now.
  MidiResult midiOutGetDevCaps(std::uint32_t device, MIDIOUTCAPS* caps,
                               std::uint32_t size) override {
    if (device == MIDI_MAPPER) {
      // Resolved at call time: the mapper is whichever device is first now, and with no output
      // devices it reports a bad device.
      auto [part, local] = LocateOutput(0);
      if (part == nullptr) return kMidiErrBadDeviceId;
      MidiResult result = part->midiOutGetDevCaps(local, caps, size);
      if (result == kMidiOk) {
        // Zero-filled first so that no byte of the part's own longer name is left after the
        // mapper's.
        std::memset(caps->szPname, 0, sizeof caps->szPname);
        std::memcpy(caps->szPname, kMapperName, sizeof kMapperName);
        caps->wTechnology = kModMapper;
      }
      return result;
    }
    auto [part, local] = LocateOutput(device);
    return part == nullptr ? kMidiErrBadDeviceId : part->midiOutGetDevCaps(local, caps, size);
  }

  MidiResult midiOutOpen(MidiHandle* handle, std::uint32_t device, MidiCallback callback,
                         std::uintptr_t instance, std::uint32_t flags) override {
    // Opening the mapper opens device 0, and the handle belongs to that device's part like any
    // other.
    auto [part, local] = LocateOutput(device == MIDI_MAPPER ? 0 : device);
    if (part == nullptr) return kMidiErrBadDeviceId;
    MidiHandle opened = 0;
    MidiResult result = part->midiOutOpen(&opened, local, callback, instance, flags);
    if (result != kMidiOk) return result;
    return Remember(outOwners_, part, opened, handle, [&] { part->midiOutClose(opened); });
  }

  MidiResult midiOutClose(MidiHandle h) override {
    MidiDriver* part = Owner(outOwners_, h);
    if (part == nullptr) return kMidiErrInvalidHandle;
    MidiResult result = part->midiOutClose(h);
    if (result == kMidiOk) outOwners_.erase(h);
    return result;
  }
  MidiResult midiOutShortMsg(MidiHandle h, std::uint32_t packed) override {
    MidiDriver* part = Owner(outOwners_, h);
    return part == nullptr ? kMidiErrInvalidHandle : part->midiOutShortMsg(h, packed);
  }
  MidiResult midiOutPrepareHeader(MidiHandle h, MIDIHDR* header, std::uint32_t size) override {
    MidiDriver* part = Owner(outOwners_, h);
    return part == nullptr ? kMidiErrInvalidHandle : part->midiOutPrepareHeader(h, header, size);
  }
  MidiResult midiOutLongMsg(MidiHandle h, MIDIHDR* header, std::uint32_t size) override {
    MidiDriver* part = Owner(outOwners_, h);
    return part == nullptr ? kMidiErrInvalidHandle : part->midiOutLongMsg(h, header, size);
  }
  MidiResult midiOutUnprepareHeader(MidiHandle h, MIDIHDR* header, std::uint32_t size) override {
    MidiDriver* part = Owner(outOwners_, h);
    return part == nullptr ? kMidiErrInvalidHandle : part->midiOutUnprepareHeader(h, header, size);
  }

  // The parts' generations added up: a change in any part changes the sum,
  // and none of them ever goes back. 0 while no part tells.
  std::uint64_t DeviceListGeneration() override {
    // Parts reporting 3 and 7 give 10; since no part's number goes back, any rise in one part
    // raises the sum.
    std::uint64_t sum = 0;
    for (auto& part : parts_) sum += part->DeviceListGeneration();
    return sum;
  }
  bool midiInIsGone(MidiHandle h) override {
    MidiDriver* part = Owner(inOwners_, h);
    // An unknown or closed handle reports not gone.
    return part != nullptr && part->midiInIsGone(h);
  }
  bool midiOutIsGone(MidiHandle h) override {
    MidiDriver* part = Owner(outOwners_, h);
    return part != nullptr && part->midiOutIsGone(h);
  }
  bool MidiSystemMissing() override {
    // True as soon as any part reports its system missing.
    return std::any_of(parts_.begin(), parts_.end(),
                       [](const auto& part) { return part->MidiSystemMissing(); });
  }

 private:
  using Owners = std::unordered_map<MidiHandle, MidiDriver*>;
  struct Place {
    MidiDriver* part;
    std::uint32_t local;
  };

  // Walks the parts subtracting each count: with counts {3, 2}, device 4 passes part 0 (4 ≥ 3),
  // becomes 1, and lands in part 1 as local 1; device 5 runs past both.
  Place Locate(std::uint32_t device, const std::vector<std::uint32_t>& counts) const {
    for (std::size_t i = 0; i < parts_.size(); ++i) {
      if (device < counts[i]) return {parts_[i].get(), device};
      device -= counts[i];
    }
    // Past the total: callers turn this into kMidiErrBadDeviceId or an empty name.
    return {nullptr, 0};
  }
  Place LocateInput(std::uint32_t device) {
    // A caller that queries before ever counting still gets numbers resolved against fresh counts.
    if (!inCounted_) midiInGetNumDevs();
    return Locate(device, inCounts_);
  }
  Place LocateOutput(std::uint32_t device) {
    if (!outCounted_) midiOutGetNumDevs();
    return Locate(device, outCounts_);
  }

  static MidiDriver* Owner(const Owners& owners, MidiHandle h) noexcept {
    auto it = owners.find(h);
    return it == owners.end() ? nullptr : it->second;
  }

  template <class Undo>
  static MidiResult Remember(Owners& owners, MidiDriver* part, MidiHandle opened,
                             MidiHandle* handle, Undo undo) {
    // Only the map insertion can throw (for want of memory); the part's open has already succeeded
    // by now.
    try {
      owners.emplace(opened, part);
    } catch (...) {
      undo();
      return kMidiErrNoMemory;
    }
    *handle = opened;
    return kMidiOk;
  }

  std::vector<std::unique_ptr<MidiDriver>> parts_;
  std::vector<std::uint32_t> inCounts_;
  std::vector<std::uint32_t> outCounts_;
  bool inCounted_ = false;
  bool outCounted_ = false;
  // One map per direction, from each open handle to the part that opened it.
  Owners inOwners_;
  Owners outOwners_;
};

// The real MIDI system: KORVANE_MIDI_API forces one ("none" for none);
// otherwise the ALSA sequencer where it exists, else JACK, whose server may
// start later. On Windows it is winmm.
std::unique_ptr<MidiDriver> CreateRealDriver(const MidiDriverOptions& options) {
  // Read at every call, so the choice follows the environment as it is when the driver is made.
  const char* forced = std::getenv("KORVANE_MIDI_API");
  const std::string_view choice = forced == nullptr ? std::string_view() : std::string_view(forced);
  // With no real driver, CreateMidiDriver lists only the built-in devices.
  if (choice == "none") return nullptr;
#ifdef _WIN32
  static_cast<void>(options);  // winmm has no virtual ports
  return CreateWinmmDriver();
#else
  // A forced back-end is returned as it is, even when it could not be made; there is no fall-back
  // to the other.
  if (choice == "alsa") return CreateAlsaDriver(options);
  if (choice == "jack") return CreateJackDriver(options);
  // Unset or any other value: ALSA first, and JACK only when ALSA could not be made.
  if (auto alsa = CreateAlsaDriver(options)) return alsa;
  return CreateJackDriver(options);
#endif
}

}  // namespace

std::unique_ptr<MidiDriver> CreateMidiDriver(const MidiDriverOptions& options) {
  std::vector<std::unique_ptr<MidiDriver>> parts;
  // A missing real driver is skipped; the built-in part is always added, so the list of parts is
  // never empty and real devices, when there are any, come first.
  if (auto real = CreateRealDriver(options)) parts.push_back(std::move(real));
  parts.push_back(CreateBuiltinDriver());
  return std::make_unique<CompositeMidiDriver>(std::move(parts));
}

}  // namespace korvane
