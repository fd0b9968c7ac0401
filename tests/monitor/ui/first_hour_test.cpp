// What a new user meets in the first hour: items that now do what they say,
// the words and looks added beside the window's own, and the choices that
// stay off until turned on.
#include <QAbstractItemView>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>

#include "monitor/core/sysexsend.h"
#include "monitor/ui/aboutdialog.h"
#include "monitor/ui/window_fixture.h"

namespace korvane {
namespace {

using FirstHourTest = WindowTest;

bool Shown(const QWidget* w) {
  return w->isVisibleTo(w->window());
}

// Hide Menu and the timecode pop-up's Show Menu, in their places with their
// texts, now hide and show the menu bar.
TEST_F(FirstHourTest, HideMenuHidesTheBarAndTheTimecodesShowMenuBringsItBack) {
  TMonitorForm& form = Start();
  EXPECT_EQ(Probe(form).View1()->actions().value(
                Probe(form).View1()->actions().indexOf(Probe(form).N1()) + 1),
            Probe(form).HideMenu1());
  EXPECT_EQ(ShownText(Probe(form).HideMenu1()), "Hide Menu");
  EXPECT_EQ(Probe(form).PopupMenu1()->actions().value(1), Probe(form).ShowMenu1());
  EXPECT_EQ(ShownText(Probe(form).ShowMenu1()), "Show Menu");
  ASSERT_TRUE(Shown(Probe(form).MainMenu1()));
  Probe(form).HideMenu1()->trigger();
  EXPECT_FALSE(Shown(Probe(form).MainMenu1()));
  Probe(form).ShowMenu1()->trigger();
  EXPECT_TRUE(Shown(Probe(form).MainMenu1()));
}

// Alt+letter reaches every menu; the shown texts are the old ones.
TEST_F(FirstHourTest, MenusHaveMnemonicsAndTheHelpMenuComesAfterExit) {
  TMonitorForm& form = Start();
  const QList<QAction*> bar = Probe(form).MainMenu1()->actions();
  QStringList shown;
  QList<QKeySequence> keys;
  for (const QAction* a : bar) {
    shown << ShownText(a);
    keys << QKeySequence::mnemonic(a->text());
  }
  EXPECT_EQ(shown, (QStringList{"File", "View", "Midi", "Recv", "Exit", "Help"}));
  EXPECT_EQ(keys, (QList<QKeySequence>{
                      QKeySequence(Qt::ALT | Qt::Key_F), QKeySequence(Qt::ALT | Qt::Key_V),
                      QKeySequence(Qt::ALT | Qt::Key_M), QKeySequence(Qt::ALT | Qt::Key_R),
                      QKeySequence(Qt::ALT | Qt::Key_X), QKeySequence(Qt::ALT | Qt::Key_H)}));
  EXPECT_EQ(bar.value(5), Probe(form).Help1()->menuAction());
  EXPECT_EQ(Probe(form).Help1()->actions(), QList<QAction*>{Probe(form).About1()});
  int shownAbout = 0;
  form.ShowAboutBox = [&] { ++shownAbout; };
  Probe(form).About1()->trigger();
  EXPECT_EQ(shownAbout, 1);
  EXPECT_FALSE(form.windowIcon().isNull());
}

// Inside every menu each item has a letter of its own (Alt+letter, then the
// item's letter), and the items read as they always did.
TEST_F(FirstHourTest, EveryMenusItemsHaveTheirOwnMnemonicsAndTheirOldTexts) {
  TMonitorForm& form = Start();
  struct MenuCase {
    const char* name;
    const QMenu* menu;
    QStringList shown;
  };
  const MenuCase cases[] = {
      {"File",
       Probe(form).File1(),
       {"Save SYX", "Open SYX", "Save Log...", "Send SYX", "Send Delay...", "Record MIDI File...",
        "Save History as MIDI File..."}},
      {"View",
       Probe(form).View1(),
       {"Clear", "Hide Menu", "Small", "TimeCode", "View Timer", "Show AS", "Pause", "History...",
        "Filter...", "Hide Clock and Active Sensing", "Decoded", "Middle C as C3", "Find...",
        "Tempo and Timecode Rate"}},
      {"Midi", Probe(form).Midi1(), {"Open", "Close", "Thru Timecode and Active Sensing"}},
      {"Help", Probe(form).Help1(), {"About Korvane"}},
      {"timecode pop-up", Probe(form).PopupMenu1(), {"Small View", "Show Menu", "Exit"}},
      {"log pop-up", Probe(form).Memo1()->ContextMenu(), {"Copy"}},
  };
  for (const MenuCase& c : cases) {
    SCOPED_TRACE(c.name);
    QStringList shown;
    QList<QKeySequence> keys;
    for (const QAction* a : c.menu->actions()) {
      if (a->isSeparator()) continue;
      shown << ShownText(a);
      const QKeySequence key = QKeySequence::mnemonic(a->text());
      EXPECT_FALSE(key.isEmpty()) << a->text().toStdString();
      EXPECT_FALSE(keys.contains(key)) << a->text().toStdString();
      keys << key;
    }
    EXPECT_EQ(shown, c.shown);
  }
}

TEST(AboutText, TellsVersionLicenceSettingsFileAndHowToReportAFault) {
  struct {
    const char* licence;
    const char* shown;
  } const cases[] = {
      {"", "Licence: none named."},
      {"GPL-3.0-or-later", "Licence: GPL-3.0-or-later"},
  };
  for (const auto& c : cases) {
    const QString text = AboutText(QStringLiteral("0.1"), QStringLiteral("/home/u/K<o>.ini"),
                                   QString::fromLatin1(c.licence));
    for (const char* part : {"Korvane 0.1", "/home/u/K&lt;o&gt;.ini", c.shown, "report a fault"})
      EXPECT_TRUE(text.contains(QLatin1String(part))) << part << "\n" << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1String("example"))) << text.toStdString();
  }
}

// Turned on, the tempo, transport and rate labels show, each off everything
// else in every view; off, nothing shows and a Full Frame leaves the time.
TEST_F(FirstHourTest, TempoAndRateLabelsOverlapNothingInAnyView) {
  TMonitorForm& form = Start();
  Probe(form).TempoRate1()->trigger();
  EXPECT_NE(SettingsText().find("[Korvane]\nTempoAndTimecodeRate=1\n"), std::string::npos)
      << SettingsText();
  driver_->FeedShort(0xFA, 0);
  for (int i = 0; i <= 96; ++i) driver_->FeedShort(0xF8, static_cast<std::uint32_t>(i * 125 / 6));
  for (std::uint32_t d : {0x04, 0x10, 0x23, 0x30, 0x42, 0x50, 0x61, 0x72, 0x04, 0x10})
    driver_->FeedShort(0xF1 | d << 8, 0);
  driver_->SyncAndProcess();
  form.UpdateTempo();
  const QList<QLabel*> extras = {Probe(form).Ltempo(), Probe(form).Ltransport(),
                                 Probe(form).Lrate()};
  for (const QLabel* label : extras) EXPECT_TRUE(Shown(label)) << label->text().toStdString();

  auto check = [&](const char* view) {
    SCOPED_TRACE(view);
    QApplication::processEvents();
    const QRect client = form.centralWidget()->rect();
    for (const QLabel* label : extras) {
      if (!Shown(label)) continue;
      const QRect at = label->geometry();
      EXPECT_TRUE(client.contains(at)) << label->text().toStdString() << " is cut";
      for (const QWidget* other : Probe(form).pnlColumnHeading()->findChildren<QWidget*>(
               QString(), Qt::FindDirectChildrenOnly)) {
        if (other == label || !Shown(other)) continue;
        EXPECT_FALSE(at.intersects(other->geometry()))
            << label->text().toStdString() << " over " << other->metaObject()->className() << " "
            << other->objectName().toStdString();
      }
      EXPECT_LE(at.bottom(), Probe(form).Memo1()->geometry().top());
    }
  };
  check("normal");
  Probe(form).Small1()->trigger();
  Feed({0x403C90, 0x403E90});  // the small view's two lines
  check("small");
  EXPECT_FALSE(Shown(Probe(form).Lrate()));
  Probe(form).Small1()->trigger();
  check("normal again");
  EXPECT_TRUE(Shown(Probe(form).Lrate()));
  Probe(form).TimeCode1()->trigger();
  check("timecode");
  Probe(form).TimeCode1()->trigger();
  Probe(form).TempoRate1()->trigger();
  for (const QLabel* label : extras) EXPECT_FALSE(Shown(label));
}

// Thru forwards timecode and Active Sensing only when asked, whatever Show AS says.
TEST_F(FirstHourTest, ThruOfTimecodeAndActiveSensingIsAChoice) {
  TMonitorForm& form = Start();
  const QList<QAction*> midi = Probe(form).Midi1()->actions();
  EXPECT_EQ(midi,
            (QList<QAction*>{Probe(form).Open1(), Probe(form).Close1(), Probe(form).ThruAll1()}));
  EXPECT_FALSE(Probe(form).ThruAll1()->isChecked());
  const std::uint32_t quarter = 0xF1 | 0x05 << 8, sensing = 0xFE, note = 0x403C90;
  auto sent = [&] {
    driver_->ClearSent();
    Feed({quarter, sensing, note});
    std::vector<std::uint32_t> statuses;
    for (const auto& m : driver_->SentShort()) statuses.push_back(m & 0xFF);
    return statuses;
  };
  EXPECT_EQ(sent(), (std::vector<std::uint32_t>{0x90}));
  Probe(form).ThruAll1()->trigger();
  EXPECT_EQ(sent(), (std::vector<std::uint32_t>{0xF1, 0xFE, 0x90}));
  EXPECT_EQ(Probe(form).Ltc()->text(), "00:00:00") << "quarter frames still run the display";
  EXPECT_NE(SettingsText().find("ThruTimecodeAndSensing=1"), std::string::npos);
  form.close();
  form_.reset();
  EXPECT_TRUE(Probe(Start()).ThruAll1()->isChecked());
}

// A port that comes back after a failed open shows " Open " and no longer
// the text that it is taken.
TEST_F(FirstHourTest, AReconnectionReplacesTheInUseText) {
  TMonitorForm& form = Start();
  driver_->VanishInput(0);
  form.RefreshPorts();
  Probe(form).Open1()->trigger();
  ASSERT_EQ(Probe(form).Lmess()->text(), "In Device is al in gebruik !!");
  driver_->AddInput(ScriptedDevice{.name = "In A"});
  QElapsedTimer clock;
  clock.start();
  while (Probe(form).lopen()->text() != " Open " && clock.elapsed() < 10000) {
    form.RefreshPorts();
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  ASSERT_EQ(Probe(form).lopen()->text(), " Open ");
  EXPECT_TRUE(Probe(form).Lmess()->text().isEmpty()) << Probe(form).Lmess()->text().toStdString();
}

// Long port names: read whole in the tooltip, even past the 31 bytes the
// list shows, and the open list wide enough.
TEST_F(FirstHourTest, PortPickersShowWholeNames) {
  const std::string longIn = "Integra7USB:Roland Integra-7 MIDI In 1";
  const std::string longOut = "Integra7USB:Roland Integra-7 MIDI Out 1";
  driver_ = std::make_unique<ScriptedDriver>(std::vector<std::string>{longIn, "In B"},
                                             std::vector<std::string>{longOut});
  TMonitorForm& form = Start();
  EXPECT_EQ(Probe(form).cmbInput()->width(), 136);
  EXPECT_EQ(Probe(form).cmbInput()->currentText().toStdString(), longIn.substr(0, 31));
  EXPECT_EQ(Probe(form).cmbInput()->toolTip().toStdString(), longIn);
  EXPECT_EQ(Probe(form).cmbOutput()->toolTip().toStdString(), longOut);
  EXPECT_EQ(Probe(form).cmbInput()->itemData(1, Qt::ToolTipRole).toString(), "In B");
  for (const QComboBox* combo : {Probe(form).cmbInput(), Probe(form).cmbOutput()}) {
    const int needed =
        QFontMetrics(combo->view()->font()).horizontalAdvance(combo->itemText(combo->count() - 1));
    EXPECT_GE(combo->view()->minimumWidth(), needed);
  }
  EXPECT_EQ(Probe(form).SpTimer()->toolTip(), "lamp timer, ms");
}

// The decoded column is named in the heading panel while it is shown.
TEST_F(FirstHourTest, TheHeadingNamesTheDecodedColumn) {
  TMonitorForm& form = Start();
  EXPECT_FALSE(Shown(Probe(form).LdecodedHeading()));
  Probe(form).Decoded1()->trigger();
  ASSERT_TRUE(Shown(Probe(form).LdecodedHeading()));
  EXPECT_EQ(Probe(form).LdecodedHeading()->text(), "Decoded");
  for (const QWidget* other : Probe(form).pnlColumnHeading()->findChildren<QWidget*>(
           QString(), Qt::FindDirectChildrenOnly)) {
    if (other != Probe(form).LdecodedHeading() && Shown(other)) {
      EXPECT_FALSE(Probe(form).LdecodedHeading()->geometry().intersects(other->geometry()))
          << other->metaObject()->className();
    }
  }
  Probe(form).Decoded1()->trigger();
  EXPECT_FALSE(Shown(Probe(form).LdecodedHeading()));
}

TEST_F(FirstHourTest, EscapeClosesTheFindBar) {
  TMonitorForm& form = Start();
  Probe(form).Find1()->trigger();
  ASSERT_TRUE(Probe(form).Log().FindBar->isVisible());
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(Probe(form).Log().FindText, &escape);
  EXPECT_FALSE(Probe(form).Log().FindBar->isVisible());
}

// A size the user gave the window comes back at the next start; a window
// never resized writes no size, so a first start stays as made.
TEST_F(FirstHourTest, TheWindowsSizeIsKeptOnceTheUserChangedIt) {
  TMonitorForm& form = Start();
  const QSize made = form.size();
  form.close();
  EXPECT_EQ(SettingsText().find("Window"), std::string::npos) << SettingsText();
  form_.reset();
  TMonitorForm& again = Start();
  EXPECT_EQ(again.size(), made);
  again.resize(900, 420);
  again.close();
  form_.reset();
  EXPECT_NE(SettingsText().find("WindowWidth=900\nWindowHeight=420\n"), std::string::npos)
      << SettingsText();
  EXPECT_EQ(Start().size(), QSize(900, 420));
}

// Send SYX is offered only with a message to send, the reason in its tooltip.
TEST_F(FirstHourTest, SendSyxIsDisabledWithNothingToSend) {
  TMonitorForm& form = Start();
  emit Probe(form).File1()->aboutToShow();
  EXPECT_FALSE(Probe(form).SendSYX1()->isEnabled());
  EXPECT_EQ(Probe(form).SendSYX1()->toolTip(), kNoValidSysexText);
  const std::uint8_t message[] = {0xF0, 0x43, 0x10, 0xF7};
  std::copy(std::begin(message), std::end(message), MonitorState.DumpBuffer.begin());
  MonitorState.DumpCount = 4;
  emit Probe(form).File1()->aboutToShow();
  EXPECT_TRUE(Probe(form).SendSYX1()->isEnabled());
  EXPECT_NE(Probe(form).SendSYX1()->toolTip(), kNoValidSysexText);
}

}  // namespace
}  // namespace korvane
