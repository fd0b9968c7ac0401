/*
 * Lets the File menu drive at most one TMidiFileRecorder at a time. Start makes the recorder,
 * hands it to the live input, and starts a timer that flushes it and updates the status label.
 * Stop undoes this in reverse: it stops the timer, detaches the recorder from the input, finishes
 * the file and tells the outcome. Saving the history is a single write of everything the history
 * holds. Both menu items call their handlers through RunGuarded.
 */
#include "monitor/ui/recordingcontroller.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QStatusBar>
#include <QTimer>

#include "monitor/core/monprocs.h"
#include "monitor/ui/errorreport.h"

namespace korvane {

namespace {
// The recorder is flushed and the label refreshed every 500 ms, which is twice a second.
constexpr int kProgressMs = 500;
constexpr char kMidiFilter[] = "MIDI Files|*.mid|All Files|*.*";
}  // namespace

TRecordingController::TRecordingController(QWidget* window, QMenu* fileMenu, QStatusBar* statusBar,
                                           TLiveInput& live, const TEventHistory& history,
                                           std::function<void(const QString&)> tell)
    : QObject(window), window_(window), live_(live), history_(history), tell_(std::move(tell)) {
  RecordMidiFile1 = fileMenu->addAction(QStringLiteral("&Record MIDI File..."));
  SaveHistoryMidiFile1 = fileMenu->addAction(QStringLiteral("Save &History as MIDI File..."));
  connect(RecordMidiFile1, &QAction::triggered, this,
          [this] { RunGuarded([this] { RecordMidiFile1Click(); }); });
  connect(SaveHistoryMidiFile1, &QAction::triggered, this,
          [this] { RunGuarded([this] { SaveHistoryMidiFile1Click(); }); });

  Lrecording = new QLabel(statusBar);
  Lrecording->setObjectName(QStringLiteral("Lrecording"));
  Lrecording->setTextFormat(Qt::PlainText);
  Lrecording->hide();
  statusBar->addPermanentWidget(Lrecording);

  // Both save dialogs share the same filter, extension and overwrite prompt; only their titles,
  // set below, differ.
  for (auto* dialog : {&RecordDialog1, &SaveHistoryDialog1}) {
    *dialog = std::make_unique<TFileDialog>(TFileDialogKind::Save);
    (*dialog)->Filter = kMidiFilter;
    (*dialog)->DefaultExt = "*.mid";
    (*dialog)->OverwritePrompt = true;
    (*dialog)->HideReadOnly = true;
  }
  RecordDialog1->Title = "Record MIDI File";
  SaveHistoryDialog1->Title = "Save History as MIDI File";

  timer_ = new QTimer(this);
  timer_->setInterval(kProgressMs);
  connect(timer_, &QTimer::timeout, this, [this] {
    // The timer runs only while a recording is under way; this check keeps a stray timeout from
    // touching a missing recorder.
    if (!recorder_) return;
    recorder_->Flush();
    // A flush that failed ends the recording here, so the failure is told from the timer rather
    // than from the input's handler.
    if (recorder_->Failed())
      Stop();
    else
      ShowProgress();
  });
}

TRecordingController::~TRecordingController() {
  // The window is going: what was recorded is kept all the same.
  if (!recorder_) return;
  live_.SetRecording(nullptr);
  recorder_->Finish();
}

void TRecordingController::RecordMidiFile1Click() {
  // The same menu item toggles the recording: while one runs, choosing it stops the recording and
  // opens no dialog.
  if (recorder_) {
    Stop();
    return;
  }
  if (!RecordDialog1->Execute(window_)) return;
  Start(RecordDialog1->FileName);
}

void TRecordingController::Start(const std::string& path) {
  // A second Start during a recording is ignored, and the file already open is kept.
  if (recorder_) return;
  // Times count from the first message: the file starts with it.
  recorder_ = std::make_unique<TMidiFileRecorder>(path);
  live_.SetRecording(recorder_.get());
  elapsed_.start();
  RecordMidiFile1->setText(QStringLiteral("Stop &Recording"));
  ShowProgress();
  Lrecording->show();
  timer_->start();
}

void TRecordingController::Stop() {
  if (!recorder_) return;
  timer_->stop();
  live_.SetRecording(nullptr);
  // Moving the recorder out first makes Recording() false and Messages() return 0 before Finish
  // runs.
  std::unique_ptr<TMidiFileRecorder> recorder = std::move(recorder_);
  RecordMidiFile1->setText(QStringLiteral("&Record MIDI File..."));
  Lrecording->hide();
  if (recorder->Finish()) {
    tell_(QStringLiteral("Recorded: %1 events to %2")
              .arg(recorder->Messages())
              .arg(QString::fromStdString(recorder->Path())));
  } else {
    tell_(QString::fromStdString(recorder->Failure()));
    ShowErrorReport(recorder->Failure());
  }
}

void TRecordingController::ShowProgress() {
  // For example, 125000 ms gives 125 s, shown as "2:05": 125 / 60 is 2, and 125 % 60 is 5, padded
  // to two digits.
  const qint64 seconds = elapsed_.elapsed() / 1000;
  Lrecording->setText(QStringLiteral("Recording: %1 events, %2:%3")
                          .arg(recorder_->Messages())
                          .arg(seconds / 60)
                          .arg(seconds % 60, 2, 10, QLatin1Char('0')));
}

void TRecordingController::SaveHistoryMidiFile1Click() {
  if (!SaveHistoryDialog1->Execute(window_)) return;
  const std::string& path = SaveHistoryDialog1->FileName;
  // The range from First to End covers everything the history holds.
  const TSavedHistory saved =
      WriteHistoryMidiFile(path, history_, history_.First(), history_.End());
  QString text = QStringLiteral("History saved: %1 events to %2")
                     .arg(saved.Events)
                     .arg(QString::fromStdString(path));
  // Past its bound the history keeps only the start of a long
  // system-exclusive block.
  if (saved.CutSysex > 0)
    text += QStringLiteral(" (%1 system-exclusive messages cut to the %2 bytes kept)")
                .arg(saved.CutSysex)
                .arg(SysexTextLimit);
  tell_(text);
}

}  // namespace korvane
