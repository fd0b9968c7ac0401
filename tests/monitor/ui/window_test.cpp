// The main window: start-up with and without settings, the port lists and
// lamps, Midi > Open and Close, the views, and what closing writes.
#include <QAction>
#include <QDir>
#include <QTimer>
#include <sstream>

#include "monitor/ui/window_fixture.h"

namespace korvane {
namespace {

// With no settings, the window starts at the origin, chooses the first entry of each port list,
// opens and starts both, and shows both lamps lime with " Open ".
TEST_F(WindowTest, FirstStartWithoutSettingsOpensTheFirstPortsInTheNormalView) {
  TMonitorForm& form = Start();

  EXPECT_EQ(form.pos(), QPoint(0, 0));
  EXPECT_EQ(Probe(form).cmbInput()->count(), 2);
  EXPECT_EQ(Probe(form).cmbInput()->currentText(), "In A");
  EXPECT_EQ(Probe(form).cmbOutput()->currentText(), "Out A");
  EXPECT_TRUE(driver_->InputStarted(0));
  EXPECT_TRUE(driver_->OutputOpen(0));
  EXPECT_EQ(Probe(form).lopen()->text(), " Open ");
  EXPECT_EQ(Background(Probe(form).lopen()), kLime);
  EXPECT_EQ(Probe(form).lout()->text(), " Open ");
  EXPECT_EQ(Background(Probe(form).lout()), kLime);
  // Zero in InClosed and OutClosed means that the shared state also marks both ports as open.
  EXPECT_EQ(MonitorState.InClosed, 0);
  EXPECT_EQ(MonitorState.OutClosed, 0);
  EXPECT_EQ(MonitorState.ShowFrames, 0);
  EXPECT_EQ(MonitorState.TcView, 0);
  EXPECT_EQ(MonitorState.ThruEnabled, 1);
  EXPECT_EQ(Probe(form).Ltc()->text(), "00:00:00:00");
  // An untouched log holds a single placeholder line, which MemoLines reports as it is.
  EXPECT_EQ(MemoLines(), QStringList{"No message yet."});
  // The limit is already 255 here because Start processes events after show, and the first sizing
  // sets it.
  EXPECT_EQ(form.MaxLinesLimit(), 255);
  EXPECT_TRUE(Probe(form).Lmess()->text().isEmpty());
  EXPECT_EQ(form.centralWidget()->size(), QSize(713, 217 - 19));
  EXPECT_EQ(form.cursor().shape(), Qt::ArrowCursor);
  EXPECT_TRUE(reports_.empty());
}

TEST_F(WindowTest, StoredSettingsPlaceTheWindowAndChooseThePorts) {
  WriteSettings(
      "[MidiSet]\nMidi_In1=1\nMidi_In2=7\nMidi_Out=1\nLeft=30\nTop=40\nFrames=1\nTCstate=1\n");
  TMonitorForm& form = Start();

  EXPECT_EQ(form.pos(), QPoint(30, 40));
  // TCstate=1 starts the window in the timecode view, whose outer size is 200 x 100, as in the
  // view table below.
  EXPECT_EQ(OuterSize(), QSize(200, 100));
  EXPECT_EQ(MonitorState.TcView, 1);
  // Midi_In1=1 selects the second input in the list, "In B", and only that input is opened.
  EXPECT_EQ(Probe(form).cmbInput()->currentText(), "In B");
  EXPECT_TRUE(driver_->InputStarted(1));
  EXPECT_FALSE(driver_->InputOpen(0));
  EXPECT_TRUE(driver_->OutputOpen(1));
  // Frames come from the settings, but the button starts up: its first
  // click puts it down and leaves them on, the second turns them off.
  EXPECT_EQ(MonitorState.ShowFrames, 1);
  EXPECT_FALSE(Probe(form).SBframes()->isChecked());
  Probe(form).SBframes()->click();
  EXPECT_EQ(MonitorState.ShowFrames, 1);
  Probe(form).SBframes()->click();
  EXPECT_EQ(MonitorState.ShowFrames, 0);

  // From the timecode view, TimeCode goes to the small view (688 x 167) rather than to the normal
  // one, as in the "timecode and back to small" case.
  Probe(form).TimeCode1()->trigger();
  EXPECT_EQ(OuterSize(), QSize(688, 167));
  EXPECT_EQ(MonitorState.SmallView, 1);
}

// Index 5 lies beyond the two-entry input list and -1 lies below the output list, so both combos
// end with no selection and neither port is opened.
TEST_F(WindowTest, AnIndexBeyondTheListLeavesThatPortClosed) {
  WriteSettings("[MidiSet]\nMidi_In1=5\nMidi_Out=-1\n");
  TMonitorForm& form = Start();

  EXPECT_EQ(Probe(form).cmbInput()->currentIndex(), -1);
  EXPECT_EQ(Probe(form).cmbOutput()->currentIndex(), -1);
  EXPECT_FALSE(driver_->InputOpen(0));
  EXPECT_FALSE(driver_->OutputOpen(0));
  EXPECT_EQ(Probe(form).lopen()->text(), " Closed ");
  EXPECT_EQ(Background(Probe(form).lopen()), kRed);
  EXPECT_EQ(Probe(form).lout()->text(), " Closed ");
  EXPECT_EQ(MonitorState.InClosed, 1);
  EXPECT_EQ(MonitorState.OutClosed, 1);
  // The start-up wipes the port messages; only the red lamps tell.
  EXPECT_TRUE(Probe(form).Lmess()->text().isEmpty());
  EXPECT_TRUE(reports_.empty());
}

// Replacing driver_ before Start gives this window a driver with no inputs; TearDown then resets
// that driver instead of the fixture's.
TEST_F(WindowTest, WithoutAnyDeviceTheWindowStillStarts) {
  driver_ = std::make_unique<ScriptedDriver>(std::vector<std::string>{},
                                             std::vector<std::string>{"Out A"});
  TMonitorForm& form = Start();
  EXPECT_EQ(Probe(form).cmbInput()->count(), 0);
  EXPECT_EQ(Probe(form).lopen()->text(), " Closed ");
  EXPECT_EQ(Probe(form).lout()->text(), " Open ");

  Probe(form).Open1()->trigger();
  // With no input to open, Open shows the same text as an input refused with kMidiErrAllocated, so
  // the message alone does not tell the two causes apart.
  EXPECT_EQ(Probe(form).Lmess()->text(), "In Device is al in gebruik !!");
  EXPECT_EQ(Probe(form).lopen()->text(), " Closed ");
  EXPECT_TRUE(reports_.empty());
}

// A missing output does not stop the input from being opened and started.
TEST_F(WindowTest, WithoutAnOutputDeviceTheInputStillOpens) {
  driver_ = std::make_unique<ScriptedDriver>(std::vector<std::string>{"In A"},
                                             std::vector<std::string>{});
  TMonitorForm& form = Start();
  EXPECT_EQ(Probe(form).cmbOutput()->count(), 0);
  EXPECT_EQ(Probe(form).lout()->text(), " Closed ");
  EXPECT_EQ(Probe(form).lopen()->text(), " Open ");
  EXPECT_TRUE(driver_->InputStarted(0));
}

TEST_F(WindowTest, ADeviceInUseShowsItsMessageAndARedLamp) {
  TMonitorForm& form = Start();
  // Close closes both ports, so the Open below has to open them again.
  Probe(form).Close1()->trigger();
  EXPECT_FALSE(driver_->InputOpen(0));
  EXPECT_FALSE(driver_->OutputOpen(0));
  EXPECT_EQ(Probe(form).lopen()->text(), " Closed ");
  EXPECT_EQ(Probe(form).lout()->text(), " Closed ");

  driver_->Fail("midiInOpen", kMidiErrAllocated);
  Probe(form).Open1()->trigger();
  EXPECT_EQ(Probe(form).Lmess()->text(), "In Device is al in gebruik !!");
  EXPECT_EQ(Probe(form).lopen()->text(), " Closed ");
  EXPECT_EQ(MonitorState.InClosed, 1);
  EXPECT_EQ(Probe(form).lout()->text(), " Open ");  // the output on its own

  driver_->Fail("midiOutOpen", kMidiErrAllocated);
  // Emitting activated directly acts as a user's choice without changing the index. It reopens
  // both ports: by now the input opens again, while the output hits its scripted refusal.
  Probe(form).cmbInput()->activated(0);
  EXPECT_EQ(Probe(form).Lmess()->text(), "Out Device is al in gebruik !!");
  EXPECT_EQ(Probe(form).lout()->text(), " Closed ");
  EXPECT_EQ(Background(Probe(form).lout()), kRed);
  EXPECT_EQ(Probe(form).lopen()->text(), " Open ");
  EXPECT_TRUE(reports_.empty());
}

// A start that fails after a successful open leaves the input closed rather than opened and idle.
TEST_F(WindowTest, AStartFailureAfterOpenGivesTheInputBack) {
  TMonitorForm& form = Start();
  Probe(form).Close1()->trigger();
  driver_->Fail("midiInStart", kMidiErrNotReady);
  Probe(form).Open1()->trigger();
  EXPECT_EQ(Probe(form).lopen()->text(), " Closed ");
  EXPECT_FALSE(driver_->InputOpen(0));
  // So the next attempt can choose and open it again.
  Probe(form).Open1()->trigger();
  EXPECT_EQ(Probe(form).lopen()->text(), " Open ");
  EXPECT_TRUE(driver_->InputStarted(0));
}

TEST_F(WindowTest, OpenWithTheInputOpenDoesNothing) {
  driver_->Fail("midiOutOpen", kMidiErrAllocated);
  TMonitorForm& form = Start();
  ASSERT_EQ(Probe(form).lout()->text(), " Closed ");
  // Only calls made after this point are counted, so the check below sees just what Open does:
  // nothing, not even a retry of the closed output.
  driver_->ClearCalls();
  Probe(form).Open1()->trigger();
  EXPECT_TRUE(driver_->DeviceCallTexts().empty());
  EXPECT_EQ(Probe(form).lout()->text(), " Closed ");
}

TEST_F(WindowTest, ANewOutputChoiceMovesTheOutputWhileTheInputIsClosed) {
  driver_->Fail("midiInOpen", kMidiErrAllocated);
  TMonitorForm& form = Start();
  ASSERT_EQ(Probe(form).lopen()->text(), " Closed ");
  ASSERT_TRUE(driver_->OutputOpen(0));

  // activated alone would not move the selection, so the index is set first, as a real choice
  // would do.
  Probe(form).cmbOutput()->setCurrentIndex(1);
  Probe(form).cmbOutput()->activated(1);
  EXPECT_FALSE(driver_->OutputOpen(0));
  EXPECT_TRUE(driver_->OutputOpen(1));
  EXPECT_EQ(Probe(form).lout()->text(), " Open ");
  EXPECT_EQ(MonitorState.OutPortIndex, 1);
  // The input was tried again too, and opens now.
  EXPECT_EQ(Probe(form).lopen()->text(), " Open ");
  // Once the ports have been moved, the cursor is back to the arrow.
  EXPECT_EQ(form.cursor().shape(), Qt::ArrowCursor);
}

TEST_F(WindowTest, AFailingCloseIsReportedAndTheLampsFollowThePorts) {
  TMonitorForm& form = Start();
  driver_->Fail("midiOutClose", kMidiErrNotReady);
  Probe(form).Close1()->trigger();
  // The refused output close produces exactly one report, and closing the window goes on without
  // stopping there.
  ASSERT_EQ(reports_.size(), 1u);
  // The input closed; the output that refused stays open, and says so.
  EXPECT_EQ(Probe(form).lopen()->text(), " Closed ");
  EXPECT_EQ(Probe(form).lout()->text(), " Open ");
  EXPECT_TRUE(driver_->OutputOpen(0));
  // A second Close, with no failure scripted, closes the output that stayed open.
  Probe(form).Close1()->trigger();
  EXPECT_EQ(Probe(form).lout()->text(), " Closed ");
  EXPECT_FALSE(driver_->OutputOpen(0));
}

// One row of the view table: the menu commands in order, then the SmallView and TcView flags and
// the outer size expected after them.
struct ViewCase {
  const char* name;
  std::vector<const char*> commands;  // "Small", "TimeCode", "Small View"
  std::uint8_t smallView;
  std::uint8_t tcView;
  QSize size;
};

// The small view is 688 x 167, the timecode view 200 x 100 and the normal view 688 x 310. TimeCode
// leaves SmallView as it finds it, so leaving the timecode view returns to whichever view lies
// under it.
TEST_F(WindowTest, ViewCommandsFollowTheViewTable) {
  const ViewCase cases[] = {
      {"small", {"Small"}, 1, 0, {688, 167}},
      {"small and back", {"Small", "Small"}, 0, 0, {688, 310}},
      {"pop-up small view", {"Small View"}, 1, 0, {688, 167}},
      {"timecode", {"TimeCode"}, 0, 1, {200, 100}},
      {"timecode and back to small", {"TimeCode", "TimeCode"}, 1, 0, {688, 167}},
      {"small, timecode", {"Small", "TimeCode"}, 1, 1, {200, 100}},
      {"small, timecode and back to normal", {"Small", "TimeCode", "TimeCode"}, 0, 0, {688, 310}},
      {"timecode, small", {"TimeCode", "Small"}, 1, 0, {688, 167}},
  };
  for (const ViewCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh window, fresh globals and a fresh settings folder. TearDown and
    // SetUp are called by hand for that, and the fixture's own TearDown still runs once after the
    // last case.
    TearDown();
    SetUp();
    TMonitorForm& form = Start();
    // A known text in Lmess shows whether the view change blanked it.
    Probe(form).Lmess()->setText("last");
    for (const char* command : c.commands) {
      // Any name other than "Small" or "TimeCode" selects the pop-up menu's Small View action.
      QAction* action = std::string(command) == "Small"      ? Probe(form).Small1()
                        : std::string(command) == "TimeCode" ? Probe(form).TimeCode1()
                                                             : Probe(form).SmallView1();
      action->trigger();
    }
    EXPECT_EQ(MonitorState.SmallView, c.smallView);
    EXPECT_EQ(MonitorState.TcView, c.tcView);
    EXPECT_EQ(OuterSize(), c.size);
    // Leaving the small view blanks both labels; entering it keeps them.
    if (c.size == QSize(688, 310)) {
      // Blanking writes a single space, not an empty text.
      EXPECT_EQ(Probe(form).Lmess()->text(), " ");
      EXPECT_EQ(Probe(form).lvorig()->text(), " ");
    } else {
      EXPECT_EQ(Probe(form).Lmess()->text(), "last");
    }
  }
}

// Clear removes even the placeholder, a later resize does not bring it back or change the limit,
// and the next message becomes the only line.
TEST_F(WindowTest, ClearEmptiesTheLogForGoodAndKeepsTheLimit) {
  TMonitorForm& form = Start();
  Probe(form).Clear1()->trigger();
  EXPECT_TRUE(MemoLines().isEmpty());
  form.resize(600, 300);
  QApplication::processEvents();
  EXPECT_TRUE(MemoLines().isEmpty());
  EXPECT_EQ(form.MaxLinesLimit(), 255);
  // Line unpacks this value to status 0x90, data 0x3C and 0x40, the same bytes Feed passes to the
  // driver.
  Feed({0x403C90});
  EXPECT_EQ(MemoLines(), QStringList{Line(0x403C90)});
}

TEST_F(WindowTest, ViewTimerAndShowAsFlipTheirState) {
  TMonitorForm& form = Start();
  ASSERT_TRUE(Probe(form).SpTimer()->isVisible());
  // View Timer swaps which of the two timer controls is shown: the spin control or the up-down.
  Probe(form).ViewTimer1()->trigger();
  EXPECT_FALSE(Probe(form).SpTimer()->isVisible());
  EXPECT_TRUE(Probe(form).UpDown1()->isVisible());
  Probe(form).ViewTimer1()->trigger();
  EXPECT_TRUE(Probe(form).SpTimer()->isVisible());

  // Show AS starts off; each trigger flips both the shared flag and the check mark.
  EXPECT_FALSE(Probe(form).ShowAS1()->isChecked());
  Probe(form).ShowAS1()->trigger();
  EXPECT_EQ(MonitorState.ShowActiveSensing, 1);
  EXPECT_TRUE(Probe(form).ShowAS1()->isChecked());
  Probe(form).ShowAS1()->trigger();
  EXPECT_EQ(MonitorState.ShowActiveSensing, 0);
  EXPECT_FALSE(Probe(form).ShowAS1()->isChecked());
}

// The keys of one section, in file order (section "MidiSet" unless told).
std::vector<std::string> Keys(const std::string& text, const std::string& section = "MidiSet") {
  std::vector<std::string> keys;
  std::istringstream lines(text);
  // A line starting with '[' opens a section, and only an exact match of the header turns
  // collection on. Lines without '=' are skipped, and duplicate keys are kept in file order.
  bool inSection = false;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] == '[') {
      inSection = line == "[" + section + "]";
      continue;
    }
    if (auto eq = line.find('='); inSection && eq != std::string::npos)
      keys.push_back(line.substr(0, eq));
  }
  return keys;
}

// Midi_In2 is not one of the keys the window writes, yet it stays first with its value -9, and the
// seven keys that were written follow it.
TEST_F(WindowTest, ClosingWritesTheSevenKeysAndClosesThePorts) {
  WriteSettings("[MidiSet]\nMidi_In2=-9\n");
  TMonitorForm& form = Start();
  form.move(12, 34);
  // The timecode view is entered before closing, so the TCstate=1 written below comes from the
  // view in use.
  Probe(form).TimeCode1()->trigger();
  form.close();

  EXPECT_FALSE(driver_->InputOpen(0));
  EXPECT_FALSE(driver_->OutputOpen(0));
  const std::string text = SettingsText();
  EXPECT_EQ(Keys(text), (std::vector<std::string>{"Midi_In2", "Midi_In1", "Midi_Out", "Left", "Top",
                                                  "TCstate", "Frames"}));
  EXPECT_NE(text.find("Midi_In2=-9"), std::string::npos);
  EXPECT_NE(text.find("Left=12"), std::string::npos);
  EXPECT_NE(text.find("Top=34"), std::string::npos);
  EXPECT_NE(text.find("TCstate=1"), std::string::npos);
  EXPECT_TRUE(reports_.empty());
}

TEST_F(WindowTest, ExitClosesThePortsAndTheWindow) {
  TMonitorForm& form = Start();
  Probe(form).Exit1()->trigger();
  EXPECT_FALSE(form.isVisible());
  EXPECT_FALSE(driver_->InputOpen(0));
  EXPECT_FALSE(driver_->OutputOpen(0));
  // Exit takes the same route as closing: the window is hidden, both ports are closed and all
  // seven keys are written.
  EXPECT_EQ(Keys(SettingsText()).size(), 7u);
}

TEST_F(WindowTest, ARefusedSettingsWriteIsReportedAndTheWindowStillCloses) {
  TMonitorForm& form = Start();
  // A folder where the file should be: no write can replace it, root or not.
  ASSERT_TRUE(QDir(folder_.path()).remove(QStringLiteral("Korvane.ini")));
  ASSERT_TRUE(QDir(folder_.path()).mkdir(QStringLiteral("Korvane.ini")));
  form.close();

  ASSERT_EQ(reports_.size(), 1u);
  // rfind with a start position of 0 can match only at the start, so this checks the prefix of the
  // report.
  EXPECT_EQ(reports_[0].rfind("Unable to write to ", 0), 0u) << reports_[0];
  EXPECT_FALSE(form.isVisible());
  EXPECT_FALSE(driver_->InputOpen(0));
  EXPECT_FALSE(driver_->OutputOpen(0));
}

// As made, the interval (196), the spin value (127) and the up-down position (6) disagree; the
// first change through the spin control brings all three together.
TEST_F(WindowTest, TheTimerIntervalFollowsTheSpinControl) {
  TMonitorForm& form = Start();
  // As made the three are not in step.
  EXPECT_EQ(Probe(form).Timer1()->interval(), 196);
  EXPECT_EQ(Probe(form).SpTimer()->Value(), 127);
  EXPECT_EQ(Probe(form).UpDown1()->Position(), 6);

  Probe(form).SpTimer()->SetValue(6000);
  EXPECT_EQ(Probe(form).Timer1()->interval(), 6000);
  EXPECT_EQ(Probe(form).UpDown1()->Position(), 6000);
  // A value of 7000 does not reach the timer, which stays at the 6000 it had.
  Probe(form).SpTimer()->SetValue(7000);
  EXPECT_EQ(Probe(form).Timer1()->interval(), 6000);
}

TEST_F(WindowTest, TheFirstUpArrowClickGivesSixThenSeven) {
  TMonitorForm& form = Start();
  std::vector<int> intervals;
  // The window's own handler is copied first and called before recording, so each recorded
  // interval is the one that handler set.
  auto change = Probe(form).SpTimer()->OnChange;
  Probe(form).SpTimer()->OnChange = [&](TSpincw0R& sender) {
    change(sender);
    intervals.push_back(Probe(form).Timer1()->interval());
  };
  // A click on the upper half of the control: the up arrow.
  const QPointF at(5, 3);
  // Positions are local to the up-down control; the global position is mapped from the same point.
  QMouseEvent press(QEvent::MouseButtonPress, at, Probe(form).UpDown1()->mapToGlobal(at),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, at, Probe(form).UpDown1()->mapToGlobal(at),
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(Probe(form).UpDown1(), &press);
  QApplication::sendEvent(Probe(form).UpDown1(), &release);
  // A single click produces two changes: the first brings the timer to the up-down's position 6,
  // and the second steps it to 7.
  EXPECT_EQ(intervals, (std::vector<int>{6, 7}));
  EXPECT_EQ(Probe(form).UpDown1()->Position(), 7);

  intervals.clear();
  // Going down repeats the pattern: the current position 7 first, then the step down to 6.
  Probe(form).UpDown1()->Click(TUDBtnType::btPrev);
  EXPECT_EQ(intervals, (std::vector<int>{7, 6}));
  EXPECT_EQ(Probe(form).UpDown1()->Position(), 6);
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

TEST_F(WindowTest, FileDialogsCanBeAnsweredWithoutAPerson) {
  TMonitorForm& form = Start();
  std::vector<std::string> titles;
  // Sets the file name and accepts only Save dialogs, so Execute returns false for the Open dialog
  // even though the hook ran for it.
  FileDialogHook previous = SetFileDialogHook([&](TFileDialog& dialog) {
    titles.push_back(dialog.Title);
    dialog.FileName = "/tmp/dump";
    return dialog.Kind == TFileDialogKind::Save;
  });
  Probe(form).OpenDialog1()->FileName = "old";
  EXPECT_FALSE(Probe(form).OpenDialog1()->Execute(&form));
  EXPECT_TRUE(Probe(form).SaveDialog1()->Execute(&form));
  EXPECT_EQ(Probe(form).SaveDialog1()->FileName, "/tmp/dump");
  // Titles are recorded in the order the dialogs ran: the Open dialog first, then the Save dialog.
  EXPECT_EQ(titles, (std::vector<std::string>{"Save Sysex File", ""}));
  EXPECT_EQ(Probe(form).OpenDialog1()->Filter, "Sysex Files|*.syx|All Files|*.*");
  // Each name|pattern pair becomes "name (pattern)", and the pairs are joined with ";;".
  EXPECT_EQ(QtFilterText(Probe(form).OpenDialog1()->Filter),
            "Sysex Files (*.syx);;All Files (*.*)");
  // The earlier hook is put back so that later tests get the dialogs as they were.
  SetFileDialogHook(std::move(previous));
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// Qt's message handler is a plain function pointer and cannot capture, so the test's vector is
// reached through this pointer; it is null outside the test.
std::vector<std::string>* gLogged = nullptr;

// A port that fails to start shows the user the fixed text, and the driver's
// own words reach the log under "korvane.ports".
TEST_F(WindowTest, APortFailureKeepsItsCauseInTheLog) {
  std::vector<std::string> logged;
  gLogged = &logged;
  const QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& text) {
        if (gLogged != nullptr && context.category != nullptr)
          gLogged->push_back(std::string(context.category) + " " + text.toStdString());
      });
  TMonitorForm& form = Start();
  Probe(form).Close1()->trigger();
  driver_->Fail("midiInStart", kMidiErrNotReady);
  Probe(form).Open1()->trigger();
  // The handler is restored before any ASSERT can return early, so it never outlives the vector it
  // writes to.
  qInstallMessageHandler(previous);
  gLogged = nullptr;
  EXPECT_EQ(Probe(form).Lmess()->text(), "In Device is al in gebruik !!");
  ASSERT_FALSE(logged.empty());
  // The last logged line must begin with the category and the fixed prefix for an input open.
  EXPECT_EQ(logged.back().rfind("korvane.ports opening the input port: ", 0), 0u) << logged.back();
  // Something must follow the prefix: the driver's own account of the failure.
  EXPECT_GT(logged.back().size(), std::string("korvane.ports opening the input port: ").size());
}

}  // namespace
}  // namespace korvane
