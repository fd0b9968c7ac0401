// The monitor's main window: the timecode display, the Active Sensing lamp,
// the two port lists with their lamps, the log, the status bar and the menus,
// and the handling of every message that arrives at the input port. It
// composes units that do the work and keeps the operations users and tests
// call it by. UI thread only.
#pragma once

// The port headers name a parameter `slots`, which Qt's keyword macro of that
// name would swallow when a Qt header came first.
#pragma push_macro("slots")
#undef slots
#include "midi/midiin.h"
#include "midi/midiout.h"
#pragma pop_macro("slots")

#include <QMainWindow>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "controls/lineview.h"
#include "controls/updown.h"
#include "midi/miditype.h"
#include "monitor/core/eventfilter.h"
#include "monitor/core/eventhistory.h"
#include "monitor/core/liveinput.h"
#include "monitor/core/monitorstate.h"
#include "monitor/core/shownlines.h"
#include "monitor/core/viewextras.h"
#include "monitor/ui/clocklabels.h"
#include "monitor/ui/dumpcommands.h"
#include "monitor/ui/logpanel.h"
#include "monitor/ui/monitormenus.h"
#include "monitor/ui/monitorwidgets.h"
#include "monitor/ui/portcontroller.h"
#include "monitor/ui/recordingcontroller.h"
#include "monitor/ui/viewmode.h"
#include "platform/mididriver.h"

namespace korvane {

class TSendSyxForm;

// Its components and menu items are members of its own (made by
// TMonitorWidgets and TMonitorMenus), reached by the window and its units
// only; tests go through TMonitorFormProbe.
class TMonitorForm : public QMainWindow,
                     private TLiveSink,
                     private TMonitorWidgets,
                     private TMonitorMenus {
  Q_OBJECT

 public:
  // The ports use `driver`; FormCreate runs before the constructor returns.
  explicit TMonitorForm(MidiDriver& driver = DefaultMidiDriver(), QWidget* parent = nullptr);
  ~TMonitorForm() override;

  // The ports; MidiInput1 is null when there was no input device to make it
  // with.
  std::unique_ptr<TMidiInput> MidiInput1;
  std::unique_ptr<TMidiOutput> MidiOutput1;
  // Recording what arrives as a MIDI file, and the history saved as one.
  TRecordingController* Recording = nullptr;
  // Questions the window asks; tests replace them. The history size and
  // the pause between sent messages in ms (current value given), a filter
  // (current one given), and the About box.
  std::function<std::optional<int>(int current)> AskHistorySize;
  std::function<std::optional<TEventFilter>(const TEventFilter& current)> AskFilter;
  std::function<std::optional<int>(int current)> AskSendDelay;
  std::function<void()> ShowAboutBox;

  void HideMenu1Click();
  void ShowMenu1Click();
  void TempoRate1Click();
  void ThruAll1Click();
  void About1Click();
  // Send SYX offered only with something to send, the reason in its tooltip;
  // called whenever the dump buffer or the sending changes.
  void UpdateSendSyx();
  const TViewExtras& ViewExtras() const noexcept { return extras_; }

  // Start-up, ports and views.
  void FormCreate();
  void OpenDevs();
  void CloseDevs();
  void cmbInputChange();
  void BOpenClick();
  void BCloseClick();
  void BexitClick();
  void SpClearClick();
  void BsmallClick();
  void BtcviewClick();
  void ViewTimer1Click();
  void ShowAS1Click();
  void SBframesClick();
  void FormResize();
  void FormClose();

  // Live input.
  void MIDIInput1MidiInput(TMidiInput& sender);
  void LogMessage(const TMyMidiEvent& event);
  void Timer1Timer();
  void SptimerChange();
  void UpDown1Changing(bool& allowChange);
  void UpDown1Click(TUDBtnType button);

  // The dump commands.
  void BSaveSYXClick();
  void OpenSYX1Click();
  void BRcSYXClick();
  // Sends the messages of the dump buffer on the output port, paced, with a
  // progress dialog; the window goes on working meanwhile.
  void SendSYX1Click();
  void SendDelay1Click();
  // The pause between sent messages, 0 to 2,000 ms, kept in the settings.
  void SetSendDelay(int milliseconds);
  int SendDelay() const;
  bool Sending() const noexcept { return SendForm != nullptr; }

  // Hot-plug: reads the port lists again, shows them keeping the chosen
  // ports by name, gives up a port whose device vanished and reopens one
  // that is back, telling either in the status bar. PortTimer calls it.
  void RefreshPorts();
  // The log as a record.
  void Pause1Click();
  void History1Click();
  void SaveLog1Click();
  // 255 (the log as it always was, no scroll bar) to 1,000,000 events;
  // stored in the settings file.
  void SetHistorySize(int size);
  const TEventHistory& History() const noexcept { return log_.History(); }
  std::uint64_t LostCount() const noexcept { return live_.Loss().Total(); }
  // Takes in the ports' loss counts and sets the paused and lost texts; runs
  // on a timer too, as some losses come with no notification at all.
  void UpdateLogStatus();

  // Seeing what matters. Each choice is stored in section "Korvane".
  void Filter1Click();
  void HideClock1Click();
  void Decoded1Click();
  void MiddleC31Click();
  void Find1Click();
  void SetFilter(const TEventFilter& filter);
  void SetDecoded(bool decoded);
  void SetMiddleCIsC3(bool c3);
  const TLogViewSettings& LogViewSettings() const noexcept { return log_.ViewSettings(); }
  // Looks for the find bar's text from the current match on; false (and
  // "Not found") when nothing matches.
  bool FindInLog(bool forward);
  // The view line of the current match, if any.
  std::optional<std::uint64_t> FoundLine() const noexcept { return log_.FoundLine(); }
  // The view's line `line` of the history, as the log shows it.
  std::string LogLineText(std::uint64_t line) const;
  // Shows the tempo of a running clock; runs on a timer.
  void UpdateTempo();

  // The status bar's single text.
  QString StatusText() const;
  void SetStatusText(const QString& text);

  // The most lines the log keeps: 0 until the window is first sized, then 255.
  std::int32_t MaxLinesLimit() const noexcept { return MaxLines; }
  // Lines in the log memo; an emptied memo holds none.
  int MemoLineCount() const;

  // Window size and position as the user sees them: frame, caption and menu
  // included.
  void SetOuterHeight(int height);
  void SetOuterWidth(int width);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  friend class TDumpCommands;
  friend class TPortController;
  friend class TMonitorFormProbe;  // the tests' way in

  // What the components and menu items do.
  void ConnectHandlers();
  void LayOutClient();
  void HourglassCursor();
  void NormalCursor();
  void SetActiveLamp(bool lit);
  // The tempo, transport and rate labels, each where it overlaps nothing in
  // the view shown, and only while chosen and with something to say.
  void ShowExtras();
  void SaveViewExtras();
  // The size the user left the main window at, kept for the next start.
  void KeepWindowSize();
  // The log menu's ticks and the decoded column's heading follow the log's
  // view settings.
  void ShowLogViewSettings();

  // What the road of an incoming message tells the window.
  void LogEvent(const TMyMidiEvent& event, bool hidden) override;
  void TimecodeChanged() override;
  void RateChanged() override;
  void TransportChanged() override;
  void ActiveSensing() override;
  void DumpTook(std::int32_t count) override;
  void DumpFull() override;
  void Failure(TLiveFailure where, const std::string& text) override;
  // Errors inside the input handler: once per text in the status bar.
  void ReportInputError(const std::string& text);
  // The lines logged during one handler call reach the view at once.
  void FlushLog();

  MidiDriver& driver_;
  std::int32_t MaxLines = 0;
  TSendSyxForm* SendForm = nullptr;  // while a dump is being sent
  int handlerDepth_ = 0;             // > 0 while MIDIInput1MidiInput runs
  std::set<std::string> reportedInputErrors_;
  bool activeLampLit_ = false;

  // One incoming message's road: timecode, lamp, capture, log, thru, tempo,
  // rate and the loss count.
  TLiveInput live_{MonitorState, MonitorState, &MonitorState, *this};
  // The log, its find bar and its counts; the ports' loss counts are taken
  // in before the counts are shown, as some losses come with no notice.
  TLogPanel log_{live_, [this] {
                   if (MidiInput1) live_.TakeLossCounts(*MidiInput1);
                 }};
  TViewExtras extras_;
  TClockLabels clock_{live_, extras_};
  TViewMode view_{*this, MonitorState};
  TDumpCommands dump_{*this};
  TPortController ports_{*this};
};

// The main window, once the program has made it.
extern TMonitorForm* MonitorForm;

}  // namespace korvane
