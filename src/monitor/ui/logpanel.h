// The window's log: the line view over the history, the find bar under it,
// pause and scrolling back, and the status bar's counts (paused, lost,
// filtered). It keeps the history, the lines shown through the filter, the
// view settings of section "Korvane" and the find state; the small view's
// two lines are its too. The window owns it and lays it out. UI thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "midi/miditype.h"
#include "monitor/core/eventhistory.h"
#include "monitor/core/inifile.h"
#include "monitor/core/liveinput.h"
#include "monitor/core/logsearch.h"
#include "monitor/core/shownlines.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QStatusBar;
class QToolButton;
class QWidget;

namespace korvane {

class TFileDialog;
class TLineView;

class TLogPanel : public QObject {
 public:
  // `live` takes the filter and holds the loss count; `takeLosses` brings in
  // the ports' own counts before they are shown.
  TLogPanel(TLiveInput& live, std::function<void()> takeLosses);

  // Makes the view and the find bar in `client`, the counts at the right of
  // `statusBar`; the small view's lines go to `upper` and `lower`.
  void Build(QWidget* client, QStatusBar* statusBar, QLabel* upper, QLabel* lower);
  // The view from `top` down to the client's bottom, the find bar under it
  // while it is open.
  void LayOut(int top, int width, int height);

  // One message for the log: a record of the history, or in the small view a
  // line of its own. Nothing is shown before Flush, so one handler call
  // paints once.
  void Add(const TMyMidiEvent& event, bool smallView, bool keep);
  void Flush();
  // After a failure while flushing: the small view's waiting lines are gone.
  void DropPending() noexcept;
  // View > Clear: the history, the held count and the loss count start anew.
  void Clear();
  // The history emptied, keeping the counts (an emptied view keeps no line).
  void ClearHistory();

  void SetPaused(bool paused);
  // 255 to 1,000,000 events; Set also stores it in the settings file.
  void SetHistorySize(int size);
  // The history size and view settings from the settings file's text.
  void Load(const TIniText& ini);
  const TEventHistory& History() const noexcept { return history_; }
  std::size_t LineCount() const noexcept { return history_.Size(); }

  // Writes the selected lines (all kept lines without a selection) as text,
  // or as CSV rows of the events shown; returns the number of lines written.
  // `wholeSysex`: the text has each system-exclusive message the history
  // holds whole as one line of all its bytes (TWholeSysexLog).
  std::uint64_t Save(const std::string& path, bool csv, bool wholeSysex = false) const;
  // Saves to the file chosen in `dialog`: as CSV when its CSV form was
  // chosen or the name ends in .csv (a bare name then gets ".csv"), else as
  // text. Returns what the status bar says of it.
  QString SaveChosen(const TFileDialog& dialog, bool wholeSysex) const;

  // The paused, lost and filtered texts, each shown only while it says
  // something.
  void UpdateStatus();

  // Each view setting is stored in section "Korvane" when set.
  void SetFilter(const TEventFilter& filter);
  void SetDecoded(bool decoded);
  void SetMiddleCIsC3(bool c3);
  const TLogViewSettings& ViewSettings() const noexcept { return viewSettings_; }
  // Called after view settings were applied, for the menu's ticks.
  std::function<void()> ViewSettingsApplied;

  void OpenFind();
  void CloseFind();
  // Looks for the find bar's text from the current match on; false (and
  // "Not found") when nothing matches.
  bool Find(bool forward);
  std::optional<std::uint64_t> FoundLine() const noexcept { return found_; }
  // The view's line `line` of the history, as the log shows it.
  std::string LineText(std::uint64_t line) const;

  // Widgets. Qt owns them (children of the window's client area and status
  // bar).
  TLineView* View = nullptr;
  QWidget* FindBar = nullptr;
  QLineEdit* FindText = nullptr;
  QCheckBox* FindHex = nullptr;
  QToolButton* FindNext = nullptr;
  QToolButton* FindPrevious = nullptr;
  QLabel* FindStatus = nullptr;
  QLabel* Lpaused = nullptr;    // "Paused: <n> new" while the log is held
  QLabel* Llost = nullptr;      // "Lost: <n>" while messages have been lost
  QLabel* Lfiltered = nullptr;  // "Filtered: <n> hidden" while the filter hides lines

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void HoldingChanged(bool holding);
  void ApplyHistorySize(std::size_t size);
  void ApplyViewSettings();
  void SaveViewSettings();
  void ShowLines();
  void ReLayOut();

  TLiveInput& live_;
  std::function<void()> takeLosses_;
  QLabel* upper_ = nullptr;
  QLabel* lower_ = nullptr;
  int top_ = 0, width_ = 0, height_ = 0;  // the place last given

  TEventHistory history_;
  bool historyChanged_ = false;
  std::uint64_t heldFrom_ = 0;  // the view's end when the log was held
  QStringList smallPending_;    // the last two at most
  int smallPendingCount_ = 0;

  TShownLines shown_{history_};
  TLogViewSettings viewSettings_;
  TDecodeOptions decodeOptions_;
  std::optional<std::uint64_t> found_;  // view line of the current match
  TFindQuery findQuery_;
  bool findQueryValid_ = false;
};

}  // namespace korvane
