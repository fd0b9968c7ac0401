// Following the MIDI system while the window runs: the port lists read anew,
// the chosen port kept by name while positions shift, and the decision to
// give up a port whose device vanished or to open it again once a port of
// that name is back. The driver tells nothing by itself (or only that
// something may have changed), so the window polls; what it does with the
// answers is decided here, without a widget. UI thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/mididriver.h"

namespace korvane {

// The driver's devices now, in device order: the names the lists show
// (the system's 31 bytes, which may cut a name) and each whole name beside
// them (pickers show it as a tooltip; a whole name the driver cannot give
// is the listed name). A device whose record cannot be read (it vanished
// between the count and the query) is left out: the list is only shown,
// and ports open by name.
struct TDeviceNames {
  std::vector<std::string> listed;
  std::vector<std::string> whole;
};
TDeviceNames InputDevices(MidiDriver& driver);
TDeviceNames OutputDevices(MidiDriver& driver);

// Where `name` is in `names` (the first of equal names), or -1. An empty
// name is never found: it stands for no choice.
int IndexOfName(const std::vector<std::string>& names, const std::string& name);

// The start-up choice: a stored name found in the list wins; otherwise the
// stored index, when it is a position of the list; otherwise none (-1).
int ChoosePort(const std::vector<std::string>& names, const std::string& storedName,
               std::int32_t storedIndex);

// What to do with one port after a look at the system.
enum class TPortAction {
  kNone,
  kLost,    // open, but its device is gone: close it and say so
  kReopen,  // lost earlier, and a port of its name is listed again
};

struct TPortView {
  bool open = false;            // the port is open now
  bool lost = false;            // it was closed because its device vanished
  bool listed = false;          // its chosen name is in the list just read
  bool driverSaysGone = false;  // the driver reports the open device gone
};

TPortAction DecidePort(const TPortView& view);

// The status bar's words for a lost or regained port:
// "Input <name> disconnected", "Output <name> reconnected".
std::string PortEventText(bool input, const std::string& name, TPortAction action);

// The status bar's word on the MIDI system itself: "No MIDI system" when a
// look finds it missing (at the first look, or after it went away) and
// "MIDI system found" when it comes; nothing while it stays as it was, so
// the word is said once and not at every look.
class TSystemWatch {
 public:
  // `missing`: the driver's answer now. The text to show, or "".
  std::string Look(bool missing);

 private:
  bool looked_ = false;
  bool missing_ = false;
};

// When to read the lists again. A driver that tells when its lists may
// have changed (a generation number other than 0) is read on each change,
// and now and then all the same in case a change was missed; one that
// cannot tell is read on every look.
class TListPoll {
 public:
  // The longest time between two readings of a driver that tells.
  static constexpr std::int64_t kSafetyMs = 5000;

  // `generation`: the driver's number now; `nowMs`: a steady clock.
  bool Due(std::uint64_t generation, std::int64_t nowMs) noexcept;

 private:
  bool read_ = false;
  std::uint64_t generation_ = 0;
  std::int64_t lastMs_ = 0;
};

}  // namespace korvane
