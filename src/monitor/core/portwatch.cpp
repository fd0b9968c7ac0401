/*
 * Reads a direction's device list through one template that takes that direction's three driver
 * member functions. It also holds the small decisions the window makes on each poll: the start-up
 * choice, whether to drop or reopen a port, the status texts, and whether the lists should be read
 * again. TSystemWatch and TListPoll keep state from one look to the next; the other functions
 * depend only on their arguments.
 */
#include "monitor/core/portwatch.h"

#include <algorithm>

namespace korvane {

namespace {

// One direction's devices, through that direction's three calls.
template <class Caps>
TDeviceNames Devices(MidiDriver& driver, std::uint32_t (MidiDriver::*count)(),
                     MidiResult (MidiDriver::*query)(std::uint32_t, Caps*, std::uint32_t),
                     std::string (MidiDriver::*whole)(std::uint32_t)) {
  const std::uint32_t devices = (driver.*count)();
  TDeviceNames names;
  names.listed.reserve(devices);
  names.whole.reserve(devices);
  for (std::uint32_t device = 0; device < devices; ++device) {
    // The record starts zeroed, so a name field the driver leaves untouched reads as empty.
    Caps caps{};
    // A device whose query fails is skipped in both vectors, so `listed` and `whole` stay the same
    // length. From that device on, a list position may differ from the device number.
    if ((driver.*query)(device, &caps, sizeof caps) != kMidiOk) continue;
    // The last byte is forced to zero in case the driver filled the whole field without a
    // terminator.
    caps.szPname[sizeof caps.szPname - 1] = '\0';
    names.listed.emplace_back(caps.szPname);
    std::string full = (driver.*whole)(device);
    // The listed name is copied from back() before `full` could be moved, so the fallback and the
    // moved name never share storage.
    names.whole.push_back(full.empty() ? names.listed.back() : std::move(full));
  }
  return names;
}

}  // namespace

TDeviceNames InputDevices(MidiDriver& driver) {
  return Devices(driver, &MidiDriver::midiInGetNumDevs, &MidiDriver::midiInGetDevCaps,
                 &MidiDriver::midiInGetFullName);
}

TDeviceNames OutputDevices(MidiDriver& driver) {
  return Devices(driver, &MidiDriver::midiOutGetNumDevs, &MidiDriver::midiOutGetDevCaps,
                 &MidiDriver::midiOutGetFullName);
}

int IndexOfName(const std::vector<std::string>& names, const std::string& name) {
  if (name.empty()) return -1;
  const auto found = std::find(names.begin(), names.end(), name);
  return found == names.end() ? -1 : static_cast<int>(found - names.begin());
}

int ChoosePort(const std::vector<std::string>& names, const std::string& storedName,
               std::int32_t storedIndex) {
  // With names {"A","B"}: a stored name of "B" gives 1 whatever the index; a stored "C" with index
  // 5 gives -1; a stored "C" with index 0 gives 0.
  if (const int byName = IndexOfName(names, storedName); byName >= 0) return byName;
  const auto count = static_cast<std::int32_t>(names.size());
  return storedIndex >= 0 && storedIndex < count ? storedIndex : -1;
}

TPortAction DecidePort(const TPortView& view) {
  // An open port is kept only while its name is listed and the driver does not report it gone;
  // either failing gives kLost.
  if (view.open)
    return view.listed && !view.driverSaysGone ? TPortAction::kNone : TPortAction::kLost;
  // Only a port the system took away comes back by itself; one the user
  // closed, or that never opened, waits for the user.
  return view.lost && view.listed ? TPortAction::kReopen : TPortAction::kNone;
}

std::string PortEventText(bool input, const std::string& name, TPortAction action) {
  std::string text = input ? "Input " : "Output ";
  text += name;
  switch (action) {
    case TPortAction::kLost:
      return text + " disconnected";
    case TPortAction::kReopen:
      return text + " reconnected";
    case TPortAction::kNone:
      break;
  }
  // kNone has no text and gives "".
  return {};
}

std::string TSystemWatch::Look(bool missing) {
  const bool first = !looked_;
  // After the first look, an unchanged answer is silent. A first look that finds the system
  // present also returns "", because nothing has changed yet.
  if (!first && missing == missing_) return {};
  looked_ = true;
  missing_ = missing;
  if (missing) return "No MIDI system";
  return first ? std::string() : std::string("MIDI system found");
}

bool TListPoll::Due(std::uint64_t generation, std::int64_t nowMs) noexcept {
  // Due on the first call, whenever the driver cannot tell (generation 0), on each new generation,
  // after kSafetyMs, or when the clock reads earlier than the last reading. For example,
  // generation 7 read at 1000 is not due at 5999 and is due at 6000.
  const bool due = !read_ || generation == 0 || generation != generation_ ||
                   nowMs - lastMs_ >= kSafetyMs || nowMs < lastMs_;
  if (due) {
    read_ = true;
    generation_ = generation;
    lastMs_ = nowMs;
  }
  return due;
}

}  // namespace korvane
