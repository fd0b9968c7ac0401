// The main window's menu bar and the timecode's pop-up menu: their items in
// the order, with the texts and the Alt letters, the user has always known,
// each later item after the ones each menu always had. What an item does is
// wired by the window, which holds the items as members of its own. UI thread
// only.
#pragma once

class QAction;
class QLabel;
class QMainWindow;
class QMenu;
class QMenuBar;

namespace korvane {

struct TMonitorMenus {
  // Makes the menus of `window`; the pop-up opens on a right click on
  // `timecode`.
  void MakeMenus(QMainWindow& window, QLabel* timecode);

  QMenuBar* MainMenu1 = nullptr;
  QMenu* File1 = nullptr;
  QAction* SaveSYX1 = nullptr;
  QAction* OpenSYX1 = nullptr;
  QAction* SaveLog1 = nullptr;
  QAction* SendSYX1 = nullptr;
  QAction* SendDelay1 = nullptr;

  QMenu* View1 = nullptr;
  QAction* Clear1 = nullptr;
  QAction* N1 = nullptr;
  QAction* HideMenu1 = nullptr;
  QAction* Small1 = nullptr;
  QAction* TimeCode1 = nullptr;
  QAction* N2 = nullptr;
  QAction* ViewTimer1 = nullptr;
  QAction* ShowAS1 = nullptr;
  QAction* Pause1 = nullptr;
  QAction* History1 = nullptr;
  // Seeing what matters: the log's filter, the decoded column, find, the
  // clock's tempo and the timecode's rate. All off until the user turns
  // them on.
  QAction* Filter1 = nullptr;
  QAction* HideClock1 = nullptr;
  QAction* Decoded1 = nullptr;
  QAction* MiddleC31 = nullptr;
  QAction* Find1 = nullptr;
  QAction* TempoRate1 = nullptr;  // View > Tempo and Timecode Rate

  QMenu* Midi1 = nullptr;
  QAction* Open1 = nullptr;
  QAction* Close1 = nullptr;
  QAction* ThruAll1 = nullptr;  // Midi > Thru Timecode and Active Sensing

  QAction* Recv1 = nullptr;
  QAction* Exit1 = nullptr;
  QMenu* Help1 = nullptr;     // after Exit
  QAction* About1 = nullptr;  // Help > About Korvane

  // The timecode's pop-up (right button on the time).
  QMenu* PopupMenu1 = nullptr;
  QAction* SmallView1 = nullptr;
  QAction* ShowMenu1 = nullptr;
  QAction* N3 = nullptr;
  QAction* PExit1 = nullptr;
};

}  // namespace korvane
