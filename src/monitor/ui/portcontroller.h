// The main window's two ports as one kind of thing each: a side holds its
// list box, lamp, listed names, the choice kept by name and whether the
// system took the port away. The controller opens a side, fills its list,
// and on every look of the port timer (hot-plug) closes a side whose device
// vanished and reopens it once it is back. The window owns it; its published
// operations call it. UI thread only.
#pragma once

#include <QStringList>
#include <cstdint>
#include <string>
#include <vector>

#include "monitor/core/portwatch.h"

class QComboBox;
class QLabel;

namespace korvane {

class TMonitorForm;

// What the window shows when a port would not open.
inline constexpr const char* kInBusyText = "In Device is al in gebruik !!";
inline constexpr const char* kOutBusyText = "Out Device is al in gebruik !!";

class TPortController {
 public:
  enum class TSideKind : std::uint8_t { Input, Output };

  explicit TPortController(TMonitorForm& form);

  // Makes the window's input port; without any input device it cannot be
  // made, and the window works without it until a device comes.
  void MakeInputPort();

  // Opens the side's port on the named device and shows its lamp; false
  // when it did not open (the cause goes to the log).
  bool OpenPort(TSideKind kind, const std::string& name);
  // The port lists as read now, with the chosen ports marked.
  void ShowList(TSideKind kind, TDeviceNames names);
  // At start-up: the lists as read now, each choosing its port by the stored
  // name, else by the stored index.
  void ShowChosenLists();
  // Opens each closed port on its list's entry; one that does not open says
  // so under the timecode.
  void OpenBoth();
  // Closes each open port on its own flag, so an output that is open behind
  // a closed input is really closed. A port whose Close fails keeps the flag
  // and lamp of the state it is left in; the first error is thrown on once
  // both were tried.
  void CloseBoth();
  // The user chose in either list: both ports close and open again on the
  // lists' entries, which become the choice kept by name.
  void TakeChoice();
  // The user chose or closed: a port that comes back is not reopened.
  void ForgetLost() noexcept;
  // One look of the port timer (see TMonitorForm::RefreshPorts).
  void Refresh();

 private:
  struct TSide {
    TSideKind kind;
    std::vector<std::string> names;       // the list as shown
    std::vector<std::string> wholeNames;  // beside it, each device's whole name
    bool lost = false;  // closed because its device vanished: reopened when it is back
  };

  TSide& Side(TSideKind kind) noexcept { return kind == TSideKind::Input ? in_ : out_; }
  QComboBox* Combo(const TSide& side) const;
  QLabel* Lamp(const TSide& side) const;
  static const char* BusyText(const TSide& side) noexcept;
  std::uint8_t& Closed(const TSide& side) const;
  std::string& ChosenName(const TSide& side) const;
  std::int32_t& ChosenIndex(const TSide& side) const;
  bool PortOpen(const TSide& side) const;
  // The driver says the open port's device is gone.
  bool Gone(const TSide& side) const;
  void ClosePort(const TSide& side);
  // Closes a port that lost its device, or reopens one that is back; adds
  // what it did to `told`. `driverSaysGone`: asked once per look, before the
  // lists were read.
  void Watch(TSide& side, QStringList& told, bool driverSaysGone);

  TMonitorForm& form_;
  TSide in_{TSideKind::Input, {}, {}, false};
  TSide out_{TSideKind::Output, {}, {}, false};
  TListPoll listPoll_;
  TSystemWatch systemWatch_;
};

}  // namespace korvane
