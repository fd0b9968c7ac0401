// The "Send SYX" progress dialog: sends the complete system-exclusive
// messages of a buffer on an output port, one by one with the pause the user
// chose between them, and shows how far it got. The pacing is the core's
// TSysexPacer; this dialog only gives it a timer, the port and the widgets.
// Not modal: the window goes on logging input while a dump goes out.
// UI thread only.
#pragma once

// The port headers name a parameter `slots`, which Qt's keyword macro of that
// name would swallow when a Qt header came first.
#pragma push_macro("slots")
#undef slots
#include "midi/midiout.h"
#pragma pop_macro("slots")

#include <QDialog>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>

#include "monitor/core/sysexsend.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace korvane {

class TSendSyxForm : public QDialog {
  Q_OBJECT

 public:
  // `buffer` must stay unchanged until the sending has ended.
  TSendSyxForm(TMidiOutput& output, std::span<const std::uint8_t> buffer,
               std::chrono::milliseconds delay, QWidget* parent = nullptr);

  QLabel* LProgress;  // "Message 3 of 12, 4,104 bytes sent"
  QProgressBar* Progress;
  QPushButton* BCancel;
  // Called once when the sending has ended (finished, failed or cancelled),
  // after the dialog was hidden. The dialog may be deleted later, not in it.
  std::function<void(TSendSyxForm&)> OnEnd;

  // What stops the sending before it starts ("" when it may start).
  std::string Refusal() const { return pacer_.Refusal(); }
  // Shows the dialog and sends the first message.
  void Start();
  // A long message of the output port was reported done.
  void OutputDone();
  void Cancel();
  bool Active() const noexcept { return pacer_.Active(); }
  const TSysexPacer& Pacer() const noexcept { return pacer_; }

 protected:
  void reject() override;  // Escape and the window's close button cancel too

 private:
  // Does what the pacer asks until it has to wait; then sets the timer.
  void Step();
  void ShowProgress();
  void End();

  TMidiOutput& output_;
  MidiHandle handle_ = 0;  // the port's device when the sending started
  TSysexPacer pacer_;
  QTimer* timer_;
  bool ended_ = false;
};

}  // namespace korvane
