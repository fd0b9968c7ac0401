// The window's recording: File > "Record MIDI File..." (the same item then
// reads "Stop Recording") records every message the input delivers into a
// Standard MIDI File, whatever the log's filter or Show AS hide; File >
// "Save History as MIDI File..." writes what the history holds. While it
// records, the status bar says "Recording: n events, m:ss" and what was
// taken reaches the disk twice a second; a write that fails is told then,
// never in the middle of the input's handler. UI thread only.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "midi/miditype.h"
#include "monitor/core/eventhistory.h"
#include "monitor/core/liveinput.h"
#include "monitor/core/midifile.h"
#include "monitor/ui/filedialog.h"

class QAction;
class QLabel;
class QMenu;
class QStatusBar;
class QTimer;
class QWidget;

namespace korvane {

class TRecordingController : public QObject {
  Q_OBJECT

 public:
  // Adds its items at the end of `fileMenu` and its label to `statusBar`;
  // records what `live` takes; `tell` puts an outcome in the window's
  // status text.
  TRecordingController(QWidget* window, QMenu* fileMenu, QStatusBar* statusBar, TLiveInput& live,
                       const TEventHistory& history, std::function<void(const QString&)> tell);
  ~TRecordingController() override;

  QAction* RecordMidiFile1;
  QAction* SaveHistoryMidiFile1;
  QLabel* Lrecording;  // "Recording: n events, m:ss" while recording
  std::unique_ptr<TFileDialog> RecordDialog1;
  std::unique_ptr<TFileDialog> SaveHistoryDialog1;

  bool Recording() const noexcept { return recorder_ != nullptr; }
  // Starting and stopping as the menu item does, without its dialog.
  void Start(const std::string& path);
  void Stop();
  // Messages taken by the recording under way.
  std::uint64_t Messages() const noexcept { return recorder_ ? recorder_->Messages() : 0; }

  void RecordMidiFile1Click();
  void SaveHistoryMidiFile1Click();

 private:
  void ShowProgress();

  QWidget* window_;
  TLiveInput& live_;
  const TEventHistory& history_;
  std::function<void(const QString&)> tell_;
  QTimer* timer_;
  QElapsedTimer elapsed_;
  std::unique_ptr<TMidiFileRecorder> recorder_;
};

}  // namespace korvane
