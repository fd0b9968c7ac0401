#include "monitor/ui/monitormenus.h"

#include <QAction>
#include <QKeySequence>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

namespace korvane {

void TMonitorMenus::MakeMenus(QMainWindow& window, QLabel* timecode) {
  MainMenu1 = window.menuBar();
  // Alt+letter reaches each menu and, inside it, each item (one letter per
  // item within its menu); the shown texts are the same.
  File1 = MainMenu1->addMenu(QStringLiteral("&File"));
  SaveSYX1 = File1->addAction(QStringLiteral("&Save SYX"));
  OpenSYX1 = File1->addAction(QStringLiteral("&Open SYX"));

  View1 = MainMenu1->addMenu(QStringLiteral("&View"));
  Clear1 = View1->addAction(QStringLiteral("&Clear"));
  N1 = View1->addSeparator();
  HideMenu1 = View1->addAction(QStringLiteral("&Hide Menu"));
  Small1 = View1->addAction(QStringLiteral("&Small"));
  TimeCode1 = View1->addAction(QStringLiteral("&TimeCode"));
  N2 = View1->addSeparator();
  ViewTimer1 = View1->addAction(QStringLiteral("&View Timer"));
  ShowAS1 = View1->addAction(QStringLiteral("Show &AS"));
  ShowAS1->setCheckable(true);
  ShowAS1->setChecked(false);

  // The log as a record, after the items the menus always had.
  SaveLog1 = File1->addAction(QStringLiteral("Save &Log..."));
  // Sending the dump back, after the log's item.
  SendSYX1 = File1->addAction(QStringLiteral("Se&nd SYX"));
  SendDelay1 = File1->addAction(QStringLiteral("Send &Delay..."));
  // Send SYX tells in its tooltip why there is nothing to send.
  File1->setToolTipsVisible(true);
  Pause1 = View1->addAction(QStringLiteral("&Pause"));
  Pause1->setCheckable(true);
  Pause1->setShortcut(QKeySequence(Qt::Key_Pause));
  History1 = View1->addAction(QStringLiteral("H&istory..."));

  // Seeing what matters, after those.
  View1->addSeparator();
  Filter1 = View1->addAction(QStringLiteral("&Filter..."));
  HideClock1 = View1->addAction(QStringLiteral("Hide C&lock and Active Sensing"));
  HideClock1->setCheckable(true);
  Decoded1 = View1->addAction(QStringLiteral("&Decoded"));
  Decoded1->setCheckable(true);
  MiddleC31 = View1->addAction(QStringLiteral("&Middle C as C3"));
  MiddleC31->setCheckable(true);
  Find1 = View1->addAction(QStringLiteral("Fi&nd..."));
  Find1->setShortcut(QKeySequence::Find);

  Midi1 = MainMenu1->addMenu(QStringLiteral("&Midi"));
  Open1 = Midi1->addAction(QStringLiteral("&Open"));
  Close1 = Midi1->addAction(QStringLiteral("&Close"));

  Recv1 = MainMenu1->addAction(QStringLiteral("&Recv"));
  Exit1 = MainMenu1->addAction(QStringLiteral("E&xit"));

  // The first hour's items, after all the items the menus had.
  TempoRate1 = View1->addAction(QStringLiteral("T&empo and Timecode Rate"));
  TempoRate1->setCheckable(true);
  ThruAll1 = Midi1->addAction(QStringLiteral("&Thru Timecode and Active Sensing"));
  ThruAll1->setCheckable(true);
  Help1 = MainMenu1->addMenu(QStringLiteral("&Help"));
  About1 = Help1->addAction(QStringLiteral("&About Korvane"));

  PopupMenu1 = new QMenu(&window);
  SmallView1 = PopupMenu1->addAction(QStringLiteral("&Small View"));
  ShowMenu1 = PopupMenu1->addAction(QStringLiteral("Show &Menu"));
  N3 = PopupMenu1->addSeparator();
  PExit1 = PopupMenu1->addAction(QStringLiteral("E&xit"));
  QObject::connect(timecode, &QWidget::customContextMenuRequested, PopupMenu1,
                   [popup = PopupMenu1, timecode](const QPoint& at) {
                     popup->popup(timecode->mapToGlobal(at));
                   });
}

}  // namespace korvane
