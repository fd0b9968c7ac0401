#include "monitor/ui/portcontroller.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>

#include "monitor/core/monitorstate.h"
#include "monitor/ui/errorreport.h"
#include "monitor/ui/korvanep.h"  // first: see the note on `slots` in it

namespace korvane {

namespace {
// Fills a list, marking the chosen name; returns its new position, or -1.
int FillList(QComboBox* combo, const TDeviceNames& names, const std::string& chosen) {
  QStringList items;
  items.reserve(static_cast<qsizetype>(names.listed.size()));
  for (const std::string& name : names.listed) items << QString::fromStdString(name);
  // Changes made here never count as the user's choice: only `activated`
  // is connected.
  combo->clear();
  combo->addItems(items);
  // Each item's whole name, where the system's 31 bytes cut the listed one.
  for (std::size_t i = 0; i < names.whole.size(); ++i)
    combo->setItemData(static_cast<int>(i), QString::fromStdString(names.whole[i]),
                       Qt::ToolTipRole);
  const int at = IndexOfName(names.listed, chosen);
  combo->setCurrentIndex(at);
  combo->setToolTip(combo->itemData(at, Qt::ToolTipRole).toString());
  // The open list as wide as its longest name; the picker keeps its width.
  int widest = 0;
  const QFontMetrics metrics(combo->view()->font());
  for (const QString& item : items) widest = std::max(widest, metrics.horizontalAdvance(item));
  combo->view()->setMinimumWidth(
      std::max(combo->width(), widest + 2 * combo->view()->frameWidth() + 24));
  return at;
}
}  // namespace

TPortController::TPortController(TMonitorForm& form) : form_(form) {}

void TPortController::MakeInputPort() {
  std::unique_ptr<TMidiInput>& port = form_.MidiInput1;
  try {
    port = std::make_unique<TMidiInput>(form_.driver_);
  } catch (const std::exception&) {
    LogCaught(lcPorts, "making the input port");
    port.reset();
  }
  if (!port) return;
  // Stored with the form; applied while loading, so it selects nothing.
  port->SetLoading(true);
  port->SetProductName("SB Live! MIDI In [E400]");
  port->SetLoading(false);
  port->SetSysexBufferSize(4096);
  // One buffer holds one message: a burst of small ones needs many.
  port->SetSysexBufferCount(64);
  port->OnMidiInput = [this](TMidiInput& sender) { form_.MIDIInput1MidiInput(sender); };
}

QComboBox* TPortController::Combo(const TSide& side) const {
  return side.kind == TSideKind::Input ? form_.cmbInput : form_.cmbOutput;
}

QLabel* TPortController::Lamp(const TSide& side) const {
  return side.kind == TSideKind::Input ? form_.lopen : form_.lout;
}

const char* TPortController::BusyText(const TSide& side) noexcept {
  return side.kind == TSideKind::Input ? kInBusyText : kOutBusyText;
}

std::uint8_t& TPortController::Closed(const TSide& side) const {
  return side.kind == TSideKind::Input ? MonitorState.InClosed : MonitorState.OutClosed;
}

std::string& TPortController::ChosenName(const TSide& side) const {
  return side.kind == TSideKind::Input ? MonitorState.InPortName : MonitorState.OutPortName;
}

std::int32_t& TPortController::ChosenIndex(const TSide& side) const {
  return side.kind == TSideKind::Input ? MonitorState.InPortIndex : MonitorState.OutPortIndex;
}

bool TPortController::PortOpen(const TSide& side) const {
  if (side.kind == TSideKind::Input)
    return form_.MidiInput1 && form_.MidiInput1->State() == TPortState::stOpen;
  return form_.MidiOutput1->State() == TPortState::stOpen;
}

bool TPortController::Gone(const TSide& side) const {
  if (!PortOpen(side)) return false;
  if (side.kind == TSideKind::Input) return form_.driver_.midiInIsGone(form_.MidiInput1->Handle());
  return form_.driver_.midiOutIsGone(form_.MidiOutput1->Handle());
}

void TPortController::ClosePort(const TSide& side) {
  if (side.kind == TSideKind::Input)
    form_.MidiInput1->Close();
  else
    form_.MidiOutput1->Close();
}

bool TPortController::OpenPort(TSideKind kind, const std::string& name) {
  TSide& side = Side(kind);
  bool opened = false;
  if (kind == TSideKind::Input) {
    TMidiInput* input = form_.MidiInput1.get();
    try {
      if (input != nullptr) {
        input->SetProductName(name);
        input->Open();
        input->Start();
        opened = input->State() == TPortState::stOpen;
      }
    } catch (...) {
      // The user sees the busy text; the cause goes to the log.
      LogCaught(lcPorts, "opening the input port");
    }
    if (!opened && input != nullptr && input->State() == TPortState::stOpen) {
      // Opened but not started: give the device back, or the port would stay
      // open behind a red lamp and refuse every later choice.
      try {
        input->Close();
      } catch (...) {
        LogCaught(lcPorts, "closing the input port that did not start");
      }
    }
  } else {
    try {
      form_.MidiOutput1->SetProductName(name);
      opened = form_.MidiOutput1->Open();
    } catch (...) {
      LogCaught(lcPorts, "opening the output port");
    }
    // The output has been open again: thru failures may be told anew.
    if (opened) form_.reportedInputErrors_.clear();
  }
  Closed(side) = opened ? 0 : 1;
  ShowPortLamp(Lamp(side), opened);
  return opened;
}

void TPortController::ShowList(TSideKind kind, TDeviceNames names) {
  TSide& side = Side(kind);
  // An open drop-down keeps what it shows; the next look tries again.
  if (Combo(side)->view()->isVisible()) return;
  const int at = FillList(Combo(side), names, ChosenName(side));
  side.names = std::move(names.listed);
  side.wholeNames = std::move(names.whole);
  // The stored index follows the chosen port while it is listed.
  if (at >= 0) ChosenIndex(side) = at;
}

void TPortController::ShowChosenLists() {
  for (TSide* side : {&in_, &out_}) {
    TDeviceNames names;
    if (side->kind == TSideKind::Output)
      names = OutputDevices(form_.driver_);
    else if (form_.MidiInput1)
      names = InputDevices(form_.driver_);
    const int at = ChoosePort(names.listed, ChosenName(*side), ChosenIndex(*side));
    if (at >= 0) {
      ChosenIndex(*side) = at;
      ChosenName(*side) = names.listed[static_cast<std::size_t>(at)];
    }
    ShowList(side->kind, std::move(names));
  }
}

void TPortController::OpenBoth() {
  for (TSide* side : {&in_, &out_}) {
    if (Closed(*side) == 1 && !OpenPort(side->kind, Combo(*side)->currentText().toStdString()))
      form_.Lmess->setText(QString::fromLatin1(BusyText(*side)));
  }
}

void TPortController::TakeChoice() {
  CloseBoth();
  for (TSide* side : {&in_, &out_}) {
    const QComboBox* combo = Combo(*side);
    ChosenIndex(*side) = combo->currentIndex();
    // The user's choice replaces whatever the system took away.
    if (combo->currentIndex() >= 0) ChosenName(*side) = combo->currentText().toStdString();
  }
  ForgetLost();
  OpenBoth();
}

void TPortController::CloseBoth() {
  std::exception_ptr failure;
  for (TSide* side : {&in_, &out_}) {
    const bool input = side->kind == TSideKind::Input;
    const bool made = !input || form_.MidiInput1;
    if (Closed(*side) == 0 && made) {
      try {
        ClosePort(*side);
      } catch (...) {
        LogCaught(lcPorts, input ? "closing the input port" : "closing the output port");
        if (!failure) failure = std::current_exception();
      }
    }
    // A failing Close may still leave the port closed; an input never made
    // is closed too.
    if (Closed(*side) == 0 && !PortOpen(*side)) Closed(*side) = 1;
    // At start-up both flags are still 0 with both ports closed: the lamps
    // go red.
    if (Closed(*side) == 1) ShowPortLamp(Lamp(*side), false);
  }
  if (failure) std::rethrow_exception(failure);
}

void TPortController::ForgetLost() noexcept {
  in_.lost = out_.lost = false;
}

void TPortController::Refresh() {
  // Runs from a timer: nothing may reach the user as a message box, and a
  // failure here only waits for the next look.
  try {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
    // A driver that tells when its lists change costs a reading only after a
    // change (and a slow safety reading); one that cannot tell (0) is read
    // at every look. An open port whose device went and came back between
    // two looks leaves the names as they were: the driver says so itself.
    const bool due = listPoll_.Due(form_.driver_.DeviceListGeneration(), now);
    const bool inGone = Gone(in_);
    const bool outGone = Gone(out_);
    const std::string systemText = systemWatch_.Look(form_.driver_.MidiSystemMissing());
    if (!due && !inGone && !outGone && systemText.empty()) return;
    TDeviceNames inputs = InputDevices(form_.driver_);
    TDeviceNames outputs = OutputDevices(form_.driver_);
    if (!form_.MidiInput1 && !inputs.listed.empty()) MakeInputPort();
    if (inputs.listed != in_.names || inputs.whole != in_.wholeNames)
      ShowList(TSideKind::Input, std::move(inputs));
    if (outputs.listed != out_.names || outputs.whole != out_.wholeNames)
      ShowList(TSideKind::Output, std::move(outputs));
    QStringList told;
    Watch(in_, told, inGone);
    Watch(out_, told, outGone);
    if (!systemText.empty()) told << QString::fromStdString(systemText);
    if (!told.isEmpty()) form_.SetStatusText(told.join(QStringLiteral("; ")));
  } catch (...) {
    LogCaught(lcPorts, "looking at the port lists");
  }
}

void TPortController::Watch(TSide& side, QStringList& told, bool driverSaysGone) {
  const bool input = side.kind == TSideKind::Input;
  if (input && !form_.MidiInput1) return;
  TPortView view;
  view.open = Closed(side) == 0 && PortOpen(side);
  view.lost = side.lost;
  const std::string name = !view.open ? ChosenName(side)
                           : input    ? form_.MidiInput1->ProductName()
                                      : form_.MidiOutput1->ProductName();
  view.listed = IndexOfName(side.names, name) >= 0;
  view.driverSaysGone = view.open && driverSaysGone;
  const TPortAction action = DecidePort(view);
  if (action == TPortAction::kLost) {
    // What the device sent before it went is logged first.
    if (input && form_.MidiInput1->EventCount() > 0) form_.MIDIInput1MidiInput(*form_.MidiInput1);
    try {
      ClosePort(side);
    } catch (...) {  // its device is gone: a failing close leaves nothing to do
      LogCaught(lcPorts, "closing a port whose device is gone");
    }
    Closed(side) = 1;
    ShowPortLamp(Lamp(side), false);
    side.lost = true;
  } else if (action == TPortAction::kReopen) {
    if (!OpenPort(side.kind, name)) return;  // still not there: the next look tries again
    side.lost = false;
    // A failed open's text would say the port is taken while it is open.
    if (form_.Lmess->text() == QString::fromLatin1(BusyText(side))) form_.Lmess->clear();
  } else {
    return;
  }
  told << QString::fromStdString(PortEventText(input, name, action));
}

}  // namespace korvane
