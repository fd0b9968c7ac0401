// The main window's components as the user sees them: the timecode, the
// Active Sensing lamp, the lamp timer, the two port lists with their lamps,
// the small view's lines, the column heading, the log with its status bar,
// the timers and the file dialogs. Making them sets their places, colours,
// fonts and sizes; what they do is wired by the window, which holds them as
// members of its own. UI thread only.
#pragma once

#include <QString>
#include <memory>
#include <optional>

#include "monitor/core/eventfilter.h"
#include "monitor/ui/filedialog.h"

class QComboBox;
class QLabel;
class QMainWindow;
class QStatusBar;
class QTimer;
class QToolButton;
class QWidget;

namespace korvane {

class TClockLabels;
class TLineView;
class TLogPanel;
class TSpincw0R;
class TUpDown;

// The client area as made, status bar included; the menu comes on top.
inline constexpr int kClientWidth = 713;
inline constexpr int kClientHeight = 217;
// The panel over the log: timecode, lamps, lists and the column heading.
inline constexpr int kPanelHeight = 80;

struct TMonitorWidgets {
  // Makes every component in `window` (title, font and palette included);
  // the clock's labels and the log with its status counts are made by their
  // units into the places given them here.
  void MakeComponents(QMainWindow& window, TClockLabels& clock, TLogPanel& log);

  // Qt owns the widgets and timers (children of the window); the dialogs are
  // owned here.
  QWidget* pnlColumnHeading = nullptr;
  QLabel* Label1 = nullptr;    // the column heading
  TLineView* Memo1 = nullptr;  // the log: a view over the history
  QLabel* Lmess = nullptr;
  QLabel* lvorig = nullptr;
  QLabel* Ltc = nullptr;
  QTimer* Timer1 = nullptr;  // puts the Active Sensing lamp out
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* lopen = nullptr;
  QLabel* lout = nullptr;
  QComboBox* cmbInput = nullptr;
  QComboBox* cmbOutput = nullptr;
  QToolButton* SBframes = nullptr;
  std::unique_ptr<TFileDialog> OpenDialog1;
  std::unique_ptr<TFileDialog> SaveDialog1;
  QLabel* Lwritten = nullptr;
  QStatusBar* StatusBar = nullptr;
  QLabel* Lactive = nullptr;
  QLabel* Label4 = nullptr;
  TUpDown* UpDown1 = nullptr;
  TSpincw0R* SpTimer = nullptr;
  // Looks at the MIDI system now and then: the lists follow it, and a port
  // whose device vanished is closed and later opened again.
  QTimer* PortTimer = nullptr;
  // The log's counts and the tempo, brought up to date five times a second.
  QTimer* LogStatusTimer = nullptr;
  std::unique_ptr<TFileDialog> SaveLogDialog1;
  QLabel* LdecodedHeading = nullptr;  // "Decoded" over the decoded column while it is on
};

// A port's lamp: " Open " on lime or " Closed " on red.
void ShowPortLamp(QLabel* lamp, bool open);
// The Active Sensing lamp, lit or out.
void ShowActiveLamp(QLabel* lamp, bool lit);

// The questions the window asks by default (tests replace them); each gives
// nothing when the user cancels.
std::optional<int> AskHistorySizeInDialog(QWidget* parent, int current);
std::optional<TEventFilter> AskFilterInDialog(QWidget* parent, const TEventFilter& current);
std::optional<int> AskSendDelayInDialog(QWidget* parent, int current);

}  // namespace korvane
