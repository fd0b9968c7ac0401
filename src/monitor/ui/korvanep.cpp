#include "monitor/ui/korvanep.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QResizeEvent>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <exception>
#include <optional>
#include <utility>

#include "controls/spincw0r.h"
#include "monitor/core/dumpcapture.h"
#include "monitor/core/inifile.h"
#include "monitor/core/monitorstate.h"
#include "monitor/core/settings.h"
#include "monitor/core/timecode.h"
#include "monitor/ui/aboutdialog.h"
#include "monitor/ui/errorreport.h"
#include "monitor/ui/messagepump.h"
#include "monitor/ui/recievef.h"
#include "monitor/ui/sendsyxf.h"
#include "monitor/ui/winfuncties.h"

namespace korvane {

TMonitorForm* MonitorForm = nullptr;

namespace {

constexpr std::int32_t kLogLineCap = 255;

}  // namespace

TMonitorForm::TMonitorForm(MidiDriver& driver, QWidget* parent)
    : QMainWindow(parent), driver_(driver) {
  MonitorForm = this;
  MakeComponents(*this, clock_, log_);
  MakeMenus(*this, Ltc);
  ConnectHandlers();
  UpdateSendSyx();
  log_.ViewSettingsApplied = [this] { ShowLogViewSettings(); };
  setWindowIcon(ProgramIcon());
  // Its items come after the File menu's others.
  Recording = new TRecordingController(this, File1, StatusBar, live_, log_.History(),
                                       [this](const QString& text) { SetStatusText(text); });
  // The client area as made (status bar included); the menu comes on top.
  view_.SetMadeSize(QSize(kClientWidth, kClientHeight + MainMenu1->sizeHint().height()));

  ports_.MakeInputPort();
  MidiOutput1 = std::make_unique<TMidiOutput>(driver);
  live_.QuarterFramesEndTurn = true;
  live_.SetThru(MidiOutput1.get());
  MidiOutput1->Onmidioutput = [this](TMidiOutput&) {
    if (SendForm != nullptr) RunGuarded([this] { SendForm->OutputDone(); });
  };

  RunGuarded([this] { FormCreate(); });
}

TMonitorForm::~TMonitorForm() {
  // The ports go first: their notifications must not reach a window that is
  // half torn down.
  MidiInput1.reset();
  MidiOutput1.reset();
  // The recording finishes its file while the road it hangs on still exists.
  delete Recording;
  Recording = nullptr;
  if (MonitorForm == this) MonitorForm = nullptr;
}

void TMonitorForm::ConnectHandlers() {
  using THandler = void (TMonitorForm::*)();
  const std::pair<QAction*, THandler> commands[] = {
      {SaveSYX1, &TMonitorForm::BSaveSYXClick},     {OpenSYX1, &TMonitorForm::OpenSYX1Click},
      {SaveLog1, &TMonitorForm::SaveLog1Click},     {SendSYX1, &TMonitorForm::SendSYX1Click},
      {SendDelay1, &TMonitorForm::SendDelay1Click},

      {Clear1, &TMonitorForm::SpClearClick},        {HideMenu1, &TMonitorForm::HideMenu1Click},
      {Small1, &TMonitorForm::BsmallClick},         {TimeCode1, &TMonitorForm::BtcviewClick},
      {ViewTimer1, &TMonitorForm::ViewTimer1Click}, {ShowAS1, &TMonitorForm::ShowAS1Click},
      {Pause1, &TMonitorForm::Pause1Click},         {History1, &TMonitorForm::History1Click},
      {Filter1, &TMonitorForm::Filter1Click},       {HideClock1, &TMonitorForm::HideClock1Click},
      {Decoded1, &TMonitorForm::Decoded1Click},     {MiddleC31, &TMonitorForm::MiddleC31Click},
      {Find1, &TMonitorForm::Find1Click},           {TempoRate1, &TMonitorForm::TempoRate1Click},

      {Open1, &TMonitorForm::BOpenClick},           {Close1, &TMonitorForm::BCloseClick},
      {ThruAll1, &TMonitorForm::ThruAll1Click},     {Recv1, &TMonitorForm::BRcSYXClick},
      {Exit1, &TMonitorForm::BexitClick},           {About1, &TMonitorForm::About1Click},

      {SmallView1, &TMonitorForm::BsmallClick},     {ShowMenu1, &TMonitorForm::ShowMenu1Click},
      {PExit1, &TMonitorForm::BexitClick},
  };
  for (const auto& [action, handler] : commands)
    connect(action, &QAction::triggered, this,
            [this, handler] { RunGuarded([this, handler] { (this->*handler)(); }); });
  // Send SYX says whether there is anything to send: it follows the dump
  // buffer (each command that changes it tells it), and looks again as the
  // menu opens.
  connect(File1, &QMenu::aboutToShow, this, [this] { RunGuarded([this] { UpdateSendSyx(); }); });

  // Only a choice by the user counts as a change, not one made by the program.
  connect(cmbInput, &QComboBox::activated, this,
          [this] { RunGuarded([this] { cmbInputChange(); }); });
  connect(cmbOutput, &QComboBox::activated, this,
          [this] { RunGuarded([this] { cmbInputChange(); }); });
  connect(SBframes, &QToolButton::clicked, this,
          [this] { RunGuarded([this] { SBframesClick(); }); });
  SpTimer->OnChange = [this](TSpincw0R&) { SptimerChange(); };
  UpDown1->OnChanging = [this](TUpDown&, bool& allow) { UpDown1Changing(allow); };
  UpDown1->OnClick = [this](TUpDown&, TUDBtnType button) { UpDown1Click(button); };

  connect(LogStatusTimer, &QTimer::timeout, this,
          [this] { RunGuarded([this] { UpdateLogStatus(); }); });
  connect(LogStatusTimer, &QTimer::timeout, this,
          [this] { RunGuarded([this] { UpdateTempo(); }); });
  connect(Timer1, &QTimer::timeout, this, [this] { RunGuarded([this] { Timer1Timer(); }); });
  connect(PortTimer, &QTimer::timeout, this, [this] { RefreshPorts(); });
  for (QTimer* timer : {LogStatusTimer, Timer1, PortTimer}) timer->start();

  AskHistorySize = [this](int current) { return AskHistorySizeInDialog(this, current); };
  AskFilter = [this](const TEventFilter& current) { return AskFilterInDialog(this, current); };
  AskSendDelay = [this](int current) { return AskSendDelayInDialog(this, current); };
}

// ---- Start-up and ports ---------------------------------------------------

void TMonitorForm::FormCreate() {
  InitFolders();
  LoadSettings();
  log_.Load(Settings().Text());
  extras_ = ReadViewExtras(Settings().Text());
  TempoRate1->setChecked(extras_.TempoAndRate);
  ThruAll1->setChecked(extras_.ThruAll);
  live_.FollowFullFrame = extras_.TempoAndRate;
  live_.ThruAll = extras_.ThruAll;
  move(MonitorState.WinLeft, MonitorState.WinTop);
  view_.Restore(extras_);
  HourglassCursor();
  CloseDevs();
  MonitorState.InClosed = 1;
  MonitorState.OutClosed = 1;
  MonitorState.SmallView = 0;
  MonitorState.ShowActiveSensing = 0;
  MonitorState.ThruEnabled = 1;

  ports_.ShowChosenLists();

  OpenDevs();
  NormalCursor();
  Lmess->setText(QString());
  lvorig->setText(QString());
}

void TMonitorForm::OpenDevs() {
  ports_.OpenBoth();
}

void TMonitorForm::CloseDevs() {
  ports_.CloseBoth();
}

void TMonitorForm::cmbInputChange() {
  HourglassCursor();
  ports_.TakeChoice();
  NormalCursor();
}

void TMonitorForm::BOpenClick() {
  HourglassCursor();
  if (MonitorState.InClosed == 1) OpenDevs();
  NormalCursor();
}

void TMonitorForm::BCloseClick() {
  HourglassCursor();
  // Closed by the user: a port that comes back stays closed.
  ports_.ForgetLost();
  CloseDevs();
  NormalCursor();
}

void TMonitorForm::RefreshPorts() {
  ports_.Refresh();
}

// ---- Views, size and closing ------------------------------------------------

void TMonitorForm::BexitClick() {
  CloseDevs();
  close();
}

void TMonitorForm::SpClearClick() {
  log_.Clear();
}

void TMonitorForm::BsmallClick() {
  if (!view_.ToggleSmall()) {
    Lmess->setText(QStringLiteral(" "));
    lvorig->setText(QStringLiteral(" "));
  }
  ShowExtras();  // the rate's place is the small view's
}

void TMonitorForm::BtcviewClick() {
  if (view_.ToggleTimecode())
    ShowExtras();
  else
    BsmallClick();
}

void TMonitorForm::ViewTimer1Click() {
  SpTimer->setVisible(!SpTimer->isVisible());
}

void TMonitorForm::ShowAS1Click() {
  MonitorState.ShowActiveSensing = static_cast<std::uint8_t>(1 - MonitorState.ShowActiveSensing);
  ShowAS1->setChecked(MonitorState.ShowActiveSensing == 1);
}

void TMonitorForm::SBframesClick() {
  MonitorState.ShowFrames = SBframes->isChecked() ? 1 : 0;
}

void TMonitorForm::FormResize() {
  if (MemoLineCount() > 0) {
    // The history drops whole lines from the top beyond its capacity (255
    // unless made longer).
    MaxLines = kLogLineCap;
  } else {
    log_.ClearHistory();
  }
}

void TMonitorForm::FormClose() {
  // A dump half sent is told as cancelled before its port goes.
  if (SendForm != nullptr) SendForm->Cancel();
  MonitorState.WinLeft = x();
  MonitorState.WinTop = y();
  // A refused settings write is told, but the ports are closed and the
  // window ends all the same: the program can always be quit.
  RunGuarded([] { SaveSettings(); });
  RunGuarded([this] { KeepWindowSize(); });
  RunGuarded([this] { CloseDevs(); });
  RunGuarded([this] { Recording->Stop(); });
}

void TMonitorForm::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
}

void TMonitorForm::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  LayOutClient();
  RunGuarded([this] { FormResize(); });
}

void TMonitorForm::LayOutClient() {
  QWidget* client = centralWidget();
  if (client == nullptr) return;
  const int width = client->width();
  pnlColumnHeading->setGeometry(0, 0, width, kPanelHeight);
  log_.LayOut(kPanelHeight, width, client->height());
}

void TMonitorForm::SetOuterHeight(int height) {
  view_.SetOuterHeight(height);
}

void TMonitorForm::SetOuterWidth(int width) {
  view_.SetOuterWidth(width);
}

void TMonitorForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  view_.Shown();
}

void TMonitorForm::SetActiveLamp(bool lit) {
  if (lit == activeLampLit_) return;
  activeLampLit_ = lit;
  ShowActiveLamp(Lactive, lit);
}

void TMonitorForm::HourglassCursor() {
  setCursor(Qt::WaitCursor);
}

void TMonitorForm::NormalCursor() {
  setCursor(Qt::ArrowCursor);
}

QString TMonitorForm::StatusText() const {
  auto* label = StatusBar->findChild<QLabel*>(QStringLiteral("StatusText"));
  return label != nullptr ? label->text() : QString();
}

void TMonitorForm::SetStatusText(const QString& text) {
  if (auto* label = StatusBar->findChild<QLabel*>(QStringLiteral("StatusText")))
    label->setText(text);
}

int TMonitorForm::MemoLineCount() const {
  return static_cast<int>(log_.LineCount());
}

// ---- Live input ------------------------------------------------------------

void TMonitorForm::MIDIInput1MidiInput(TMidiInput& sender) {
  // Nothing thrown in here may reach the dispatcher: a failure is told in the
  // status bar, the event in hand is destroyed with its unique_ptr, and the
  // program goes on.
  ++handlerDepth_;
  try {
    // Once the pump's turn is spent, the rest waits for the notifications
    // still queued, so painting and input are never starved.
    live_.TakeFrom(sender, [] { return PumpTurnOverdue(); });
  } catch (...) {
    // Out of memory for an event or a line: what was in hand is dropped.
    LogCaught(lcInput, "taking input");
  }
  --handlerDepth_;
  if (handlerDepth_ == 0) {
    try {
      FlushLog();
    } catch (...) {
      LogCaught(lcInput, "showing the new lines");
      log_.DropPending();
    }
  }
}

void TMonitorForm::LogEvent(const TMyMidiEvent& event, bool) {
  LogMessage(event);
}

void TMonitorForm::TimecodeChanged() {
  Ltc->setText(QString::fromStdString(TimecodeText(MonitorState)));
}

void TMonitorForm::TransportChanged() {
  clock_.TransportChanged();
}

void TMonitorForm::RateChanged() {
  clock_.ShowRate();
}

void TMonitorForm::ActiveSensing() {
  SetActiveLamp(true);
}

void TMonitorForm::DumpTook(std::int32_t count) {
  // The count is shown once per event; nothing paints between its bytes.
  if (RecieveForm != nullptr)
    RecieveForm->StRecv->setText(QString::fromStdString(DumpCountText(count)));
}

void TMonitorForm::DumpFull() {
  // The rest of this reception does not fit: told once, and thru goes on.
  SetStatusText(QString::fromLatin1(kDumpFullText));
}

void TMonitorForm::Failure(TLiveFailure, const std::string& text) {
  ReportInputError(text);
}

void TMonitorForm::ReportInputError(const std::string& text) {
  // With the output closed every forwarded event fails alike: one line in the
  // status bar, not a box per event.
  if (!reportedInputErrors_.insert(text).second) return;
  SetStatusText(QString::fromStdString(text));
}

void TMonitorForm::LogMessage(const TMyMidiEvent& event) {
  log_.Add(event, MonitorState.SmallView == 1, MaxLines > 0);
  if (handlerDepth_ == 0) FlushLog();
}

void TMonitorForm::FlushLog() {
  log_.Flush();
}

void TMonitorForm::Timer1Timer() {
  HandleWaitingMessages();
  SetActiveLamp(false);
}

void TMonitorForm::SptimerChange() {
  Timer1->setInterval(SpTimer->Value());
  UpDown1->SetPosition(SpTimer->Value());
}

void TMonitorForm::UpDown1Changing(bool& allowChange) {
  SpTimer->SetValue(UpDown1->Position());
  allowChange = true;
}

void TMonitorForm::UpDown1Click(TUDBtnType button) {
  if (button == TUDBtnType::btNext)
    SpTimer->SetValue(SpTimer->Value() + 1);
  else
    SpTimer->SetValue(SpTimer->Value() - 1);
}

// ---- The log as a record ---------------------------------------------------

void TMonitorForm::Pause1Click() {
  log_.SetPaused(Pause1->isChecked());
}

void TMonitorForm::History1Click() {
  if (!AskHistorySize) return;
  const std::optional<int> size = AskHistorySize(static_cast<int>(log_.History().Capacity()));
  if (size) SetHistorySize(*size);
}

void TMonitorForm::SetHistorySize(int size) {
  log_.SetHistorySize(size);
}

void TMonitorForm::SaveLog1Click() {
  SaveLogDialog1->Option = extras_.SaveWholeSysex;
  if (!SaveLogDialog1->Execute(this)) return;
  if (SaveLogDialog1->Option != extras_.SaveWholeSysex) {
    extras_.SaveWholeSysex = SaveLogDialog1->Option;
    SaveViewExtras();
  }
  SetStatusText(log_.SaveChosen(*SaveLogDialog1, extras_.SaveWholeSysex));
}

void TMonitorForm::UpdateLogStatus() {
  log_.UpdateStatus();
}

// ---- Seeing what matters ----------------------------------------------------

std::string TMonitorForm::LogLineText(std::uint64_t line) const {
  return log_.LineText(line);
}

void TMonitorForm::Filter1Click() {
  if (!AskFilter) return;
  const std::optional<TEventFilter> filter = AskFilter(log_.ViewSettings().Filter);
  if (filter) SetFilter(*filter);
}

void TMonitorForm::HideClock1Click() {
  TEventFilter filter = log_.ViewSettings().Filter;
  filter.HideClockAndSensing(HideClock1->isChecked());
  SetFilter(filter);
}

void TMonitorForm::SetFilter(const TEventFilter& filter) {
  log_.SetFilter(filter);
}

void TMonitorForm::Decoded1Click() {
  SetDecoded(Decoded1->isChecked());
}

void TMonitorForm::SetDecoded(bool decoded) {
  log_.SetDecoded(decoded);
}

void TMonitorForm::MiddleC31Click() {
  SetMiddleCIsC3(MiddleC31->isChecked());
}

void TMonitorForm::SetMiddleCIsC3(bool c3) {
  log_.SetMiddleCIsC3(c3);
}

void TMonitorForm::ShowLogViewSettings() {
  const TLogViewSettings& settings = log_.ViewSettings();
  HideClock1->setChecked(settings.Filter.HidesClockAndSensing());
  Decoded1->setChecked(settings.Decoded);
  LdecodedHeading->setVisible(settings.Decoded);
  MiddleC31->setChecked(settings.MiddleCIsC3);
}

void TMonitorForm::Find1Click() {
  log_.OpenFind();
}

bool TMonitorForm::FindInLog(bool forward) {
  return log_.Find(forward);
}

void TMonitorForm::ShowExtras() {
  clock_.ShowAll();
}

void TMonitorForm::UpdateTempo() {
  clock_.UpdateTempo();
}

// ---- The first hour's choices -----------------------------------------------

void TMonitorForm::HideMenu1Click() {
  // The timecode's pop-up (right button on the time) shows it again.
  MainMenu1->hide();
}

void TMonitorForm::ShowMenu1Click() {
  MainMenu1->show();
}

void TMonitorForm::TempoRate1Click() {
  extras_.TempoAndRate = TempoRate1->isChecked();
  live_.FollowFullFrame = extras_.TempoAndRate;
  SaveViewExtras();
  ShowExtras();
}

void TMonitorForm::ThruAll1Click() {
  extras_.ThruAll = ThruAll1->isChecked();
  live_.ThruAll = extras_.ThruAll;
  SaveViewExtras();
}

void TMonitorForm::SaveViewExtras() {
  // Only these keys of section "Korvane" change; the rest of the file stays.
  Settings().Change([this](TIniText& ini) { WriteViewExtras(ini, extras_); });
}

void TMonitorForm::KeepWindowSize() {
  const std::optional<QSize> size = view_.SizeToKeep(extras_);
  if (!size) return;
  extras_.Width = size->width();
  extras_.Height = size->height();
  SaveViewExtras();
}

void TMonitorForm::About1Click() {
  if (ShowAboutBox)
    ShowAboutBox();
  else
    ShowAbout(this);
}

void TMonitorForm::UpdateSendSyx() {
  dump_.UpdateSendItem();
}

// ---- The dump commands -----------------------------------------------------

void TMonitorForm::BSaveSYXClick() {
  dump_.Save();
}

void TMonitorForm::OpenSYX1Click() {
  dump_.Open();
}

void TMonitorForm::BRcSYXClick() {
  dump_.Receive();
}

void TMonitorForm::SendSYX1Click() {
  dump_.Send();
}

void TMonitorForm::SendDelay1Click() {
  dump_.AskSendDelay();
}

void TMonitorForm::SetSendDelay(int milliseconds) {
  dump_.SetSendDelay(milliseconds);
}

int TMonitorForm::SendDelay() const {
  return dump_.SendDelay();
}

}  // namespace korvane
