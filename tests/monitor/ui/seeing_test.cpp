// Seeing what matters: the log's filter and its status text, the decoded
// column, find over the history, the clock's tempo and the timecode's rate.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <functional>
#include <optional>

#include "monitor/core/eventdecoder.h"
#include "monitor/ui/filterdialog.h"
#include "monitor/ui/window_fixture.h"

namespace korvane {
namespace {

constexpr std::uint32_t kClock = 0xF8, kSensing = 0xFE;
// The message is packed with the status in the low byte, the first data byte above it and the
// second above that, so 0x643C90 reads as status 0x90, note 0x3C, velocity 0x64.
constexpr std::uint32_t kNoteC4 = 0x643C90;  // note on, ch 1, note 60, velocity 100
// Same note, but status 0x91: the low nibble 1 is channel 2.
constexpr std::uint32_t kNoteCh2 = 0x643C91;
// Program Change on channel 1 with the single data byte 0x05.
constexpr std::uint32_t kProgram = 0x05C0;

class SeeingTest : public WindowTest {
 protected:
  // Updates the log's status first so the label reflects the counts as they are now; a hidden
  // label gives an empty string, so a stale text left in a hidden label never counts.
  QString FilteredText() {
    form_->UpdateLogStatus();
    return Probe(*form_).Log().Lfiltered->isVisibleTo(form_.get())
               ? Probe(*form_).Log().Lfiltered->text()
               : QString();
  }
  // The log's lines after the one it starts with.
  QStringList Logged() const {
    QStringList lines = MemoLines();
    // Only the placeholder line is dropped, and only when it is first, so a log that has had
    // messages is returned whole.
    if (!lines.isEmpty() && lines[0] == kNoMessageText) lines.removeFirst();
    return lines;
  }
  // Visibility is checked against the parent, so the answer holds whether or not the window is on
  // screen.
  static bool Shown(const QLabel* label) { return label->isVisibleTo(label->parentWidget()); }
};

TEST_F(SeeingTest, NothingChangesUntilTurnedOn) {
  TMonitorForm& form = Start();
  const QList<QAction*> view = Probe(form).View1()->actions();
  // Items after History are the ones this view adds; the assert guards the loop, which would
  // otherwise start at index 0 from an index of -1.
  const auto at = view.indexOf(Probe(form).History1());
  ASSERT_GE(at, 0);
  QStringList added;
  for (auto i = at + 1; i < view.size(); ++i)
    if (!view[i]->isSeparator()) added << ShownText(view[i]);
  EXPECT_EQ(added, (QStringList{"Filter...", "Hide Clock and Active Sensing", "Decoded",
                                "Middle C as C3", "Find...", "Tempo and Timecode Rate"}));
  EXPECT_EQ(Probe(form).Find1()->shortcut(), QKeySequence(QKeySequence::Find));
  // All four toggles start off.
  for (QAction* a : {Probe(form).HideClock1(), Probe(form).Decoded1(), Probe(form).MiddleC31(),
                     Probe(form).TempoRate1()})
    EXPECT_FALSE(a->isChecked());
  Feed({kNoteC4, kClock, kProgram});
  // With nothing turned on, every message, clock included, gets its own plain line.
  EXPECT_EQ(Logged(), (QStringList{Line(kNoteC4), Line(kClock), Line(kProgram)}));
  // A running clock, the transport, quarter frames with their rate and a
  // Full Frame: no label shows, and the display moves with quarter frames
  // only.
  Feed({0xFA, kClock, kClock, 0xF1u | 0x61u << 8, 0xF1u | 0x72u << 8});
  // A Full Frame that would set 10:20:30:15 if it moved the display.
  FeedSysex({0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x4A, 20, 30, 15, 0xF7});
  form.UpdateTempo();
  // Quarter-frame pieces 6 and 7 (values 1 and 2) give hour 1, and the Full Frame leaves the
  // display there while Tempo and Timecode Rate is off.
  EXPECT_EQ(Probe(form).Ltc()->text(), "01:00:00");
  for (const QLabel* label : {Probe(form).Log().Lfiltered, Probe(form).Ltempo(),
                              Probe(form).Ltransport(), Probe(form).Lrate()})
    EXPECT_FALSE(Shown(label)) << label->text().toStdString();
  // The find bar stays closed until Find... opens it.
  EXPECT_FALSE(Probe(form).Log().FindBar->isVisible());
}

TEST_F(SeeingTest, FilterDialogAppliesToKeptHistoryAndNewLines) {
  TMonitorForm& form = Start();
  Feed({kNoteC4, kClock, kNoteCh2, kProgram});
  // The dialog as the user ticks it: Program Change and channel 2 off.
  form.AskFilter = [](const TEventFilter& current) -> std::optional<TEventFilter> {
    // The dialog starts from the current filter; Filter() is read straight back without showing
    // the dialog.
    TFilterDialog dialog(current);
    EXPECT_TRUE(dialog.ClassBox(TMessageClass::NoteOn)->isChecked());
    dialog.ClassBox(TMessageClass::ProgramChange)->setChecked(false);
    dialog.ChannelBox(2)->setChecked(false);
    return dialog.Filter();
  };
  // The filter also applies to lines already kept: kNoteCh2 and kProgram drop out, which makes the
  // 2 hidden.
  Probe(form).Filter1()->trigger();
  EXPECT_EQ(Logged(), (QStringList{Line(kNoteC4), Line(kClock)}));
  EXPECT_EQ(FilteredText(), "Filtered: 2 hidden");
  Feed({kProgram, kNoteCh2, kNoteC4});
  EXPECT_EQ(Logged(), (QStringList{Line(kNoteC4), Line(kClock), Line(kNoteC4)}));
  // Two more hidden among the new lines, so the count grows from 2 to 4.
  EXPECT_EQ(FilteredText(), "Filtered: 4 hidden");
  // The dialog shows what is set; Show All brings everything back.
  form.AskFilter = [](const TEventFilter& current) -> std::optional<TEventFilter> {
    TFilterDialog dialog(current);
    EXPECT_FALSE(dialog.ClassBox(TMessageClass::ProgramChange)->isChecked());
    EXPECT_FALSE(dialog.ChannelBox(2)->isChecked());
    EXPECT_TRUE(dialog.ChannelBox(3)->isChecked());
    // A default filter hides nothing.
    return TEventFilter();
  };
  Probe(form).Filter1()->trigger();
  // All 7 fed messages return, so the history kept the hidden ones.
  EXPECT_EQ(Logged().size(), 7);
  EXPECT_TRUE(FilteredText().isEmpty());
  // Cancel changes nothing.
  form.AskFilter = [](const TEventFilter&) { return std::optional<TEventFilter>(); };
  Probe(form).Filter1()->trigger();
  EXPECT_EQ(Logged().size(), 7);
}

// The dialog offers only what the log can show, says how Show AS and the
// filter meet, and keeps the quarter-frame setting it does not offer.
TEST(FilterDialog, OffersOnlyWhatTheLogCanShow) {
  TEventFilter stored;
  // Quarter frames are hidden here though the dialog offers no box for them.
  stored.SetClassHidden(TMessageClass::MtcQuarterFrame, true);
  stored.SetClassHidden(TMessageClass::SongSelect, true);
  TFilterDialog dialog(stored);
  QStringList boxes;
  for (const QCheckBox* box : dialog.findChildren<QCheckBox*>()) boxes << box->text();
  EXPECT_FALSE(boxes.contains(QStringLiteral("MTC Quarter Frame")))
      << boxes.join(", ").toStdString();
  EXPECT_TRUE(boxes.contains(QStringLiteral("Active Sensing")));
  EXPECT_EQ(dialog.ClassBox(TMessageClass::MtcQuarterFrame), nullptr);
  // Found by its object name.
  const auto* note = dialog.findChild<QLabel*>(QStringLiteral("SensingNote"));
  ASSERT_NE(note, nullptr);
  EXPECT_TRUE(note->text().contains(QStringLiteral("Show AS")));
  dialog.ClassBox(TMessageClass::SongSelect)->setChecked(true);
  const TEventFilter chosen = dialog.Filter();
  // The quarter-frame setting passes through the dialog untouched, while the ticked Song Select is
  // now shown.
  EXPECT_TRUE(chosen.ClassHidden(TMessageClass::MtcQuarterFrame));
  EXPECT_FALSE(chosen.ClassHidden(TMessageClass::SongSelect));
}

TEST_F(SeeingTest, HideClockAndSensingLeavesThruAndLampAlone) {
  TMonitorForm& form = Start();
  // With Show AS on, sensing would be logged if the filter did not hide it.
  Probe(form).ShowAS1()->trigger();  // sensing lines logged, as the user may want
  Probe(form).HideClock1()->trigger();
  EXPECT_TRUE(Probe(form).HideClock1()->isChecked());
  // Counting from here measures thru for the four messages below only.
  const std::size_t sentBefore = driver_->SentShort().size();
  Feed({kClock, kSensing, kNoteC4, kClock});
  EXPECT_EQ(Logged(), (QStringList{Line(kNoteC4)}));
  // The two clocks and the sensing make the 3 hidden.
  EXPECT_EQ(FilteredText(), "Filtered: 3 hidden");
  EXPECT_EQ(Background(Probe(form).Lactive()), kRed) << "the lamp saw the hidden sensing";
  EXPECT_EQ(driver_->SentShort().size() - sentBefore, 4u) << "thru sends hidden messages";
  Probe(form).HideClock1()->trigger();
  // Turning the filter off again restores all four lines from the history.
  EXPECT_EQ(Logged().size(), 4);
  EXPECT_TRUE(FilteredText().isEmpty());
}

TEST_F(SeeingTest, DecodedColumnAndMiddleC) {
  TMonitorForm& form = Start();
  Feed({kNoteC4, kClock});
  // Kept to compare against once Decoded is off again.
  const QStringList plain = Logged();
  Probe(form).Decoded1()->trigger();
  QStringList lines = Logged();
  ASSERT_EQ(lines.size(), 2);
  // The decoded line keeps the plain text as its start and adds note 60 named C4.
  EXPECT_TRUE(lines[0].startsWith(Line(kNoteC4))) << lines[0].toStdString();
  EXPECT_TRUE(lines[0].contains("C4")) << lines[0].toStdString();
  EXPECT_EQ(lines[1], Line(kClock)) << "nothing to decode: the line as ever";
  // Middle C as C3 renames the same note 60.
  Probe(form).MiddleC31()->trigger();
  EXPECT_TRUE(Logged()[0].contains("C3"));
  Probe(form).Decoded1()->trigger();
  EXPECT_EQ(Logged(), plain);
}

TEST_F(SeeingTest, SettingsRoundTripInSectionKorvane) {
  // This section must still open the file after the form has written its own.
  const std::string midiSet = "[MidiSet]\nInPort=0\nOutPort=1\n";
  WriteSettings(midiSet);
  {
    TMonitorForm& form = Start();
    Probe(form).HideClock1()->trigger();
    Probe(form).Decoded1()->trigger();
    Probe(form).MiddleC31()->trigger();
    // Read while the form is alive: the settings are written as the choices change.
    const std::string text = SettingsText();
    EXPECT_NE(text.find("[Korvane]"), std::string::npos) << text;
    EXPECT_NE(text.find("Decoded=1"), std::string::npos) << text;
    EXPECT_NE(text.find("MiddleCAsC3=1"), std::string::npos) << text;
    // Dropping the form makes the next Start build a new one from the file.
    form_.reset();
  }
  // rfind at position 0 checks the file still begins with the [MidiSet] text.
  EXPECT_EQ(SettingsText().rfind(midiSet, 0), 0u) << SettingsText();
  TMonitorForm& again = Start();
  EXPECT_TRUE(Probe(again).HideClock1()->isChecked());
  EXPECT_TRUE(Probe(again).Decoded1()->isChecked());
  EXPECT_TRUE(Probe(again).MiddleC31()->isChecked());
  Feed({kClock, kNoteC4});
  ASSERT_EQ(Logged().size(), 1);
  // The clock stays hidden, and the note is decoded with C3 naming.
  EXPECT_TRUE(Logged()[0].contains("C3"));
}

TEST_F(SeeingTest, FindNextAndPreviousOverTheWholeHistory) {
  TMonitorForm& form = Start();
  // 602 lines are fed below; a history of 1000 keeps them all.
  form.SetHistorySize(1000);
  // Two program changes far above the lines in view, notes between.
  std::vector<std::uint32_t> events{kProgram};
  // Note On, channel 1, velocity 0x40, notes 0 to 99 over and over.
  for (int i = 0; i < 300; ++i) events.push_back(0x400090u | (std::uint32_t(i % 100) << 8));
  events.push_back(0x07C0);
  for (int i = 0; i < 300; ++i) events.push_back(0x400090u | (std::uint32_t(i % 100) << 8));
  Feed(events);
  // Counting from here the first program change is first + 1, the 300 notes run to first + 301,
  // and the second program change is first + 302.
  const std::uint64_t first = Probe(form).Memo1()->FirstLine();
  Probe(form).Find1()->trigger();
  EXPECT_TRUE(Probe(form).Log().FindBar->isVisible());
  Probe(form).Log().FindText->setText("program");
  ASSERT_TRUE(form.FindInLog(true));
  EXPECT_EQ(form.FoundLine(), first + 1) << "the oldest match first";
  // Lets the view lay out and scroll before its visible lines are read.
  QApplication::processEvents();
  auto inView = [&form](std::uint64_t line) {
    const auto lines = Probe(form).Memo1()->LinesInView();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  EXPECT_TRUE(inView(first + 1));
  EXPECT_EQ(Probe(form).Memo1()->Selection().first, first + 1);
  ASSERT_TRUE(form.FindInLog(true));
  EXPECT_EQ(form.FoundLine(), first + 302);
  ASSERT_TRUE(form.FindInLog(true));
  EXPECT_EQ(form.FoundLine(), first + 1) << "round at the end";
  ASSERT_TRUE(form.FindInLog(false));
  // Backwards from the first match goes round to the last.
  EXPECT_EQ(form.FoundLine(), first + 302) << "round at the start";
  // Hex bytes: the second program change by its bytes.
  Probe(form).Log().FindHex->setChecked(true);
  // Matches the bytes of 0x07C0, the second program change.
  Probe(form).Log().FindText->setText("c0 07");
  ASSERT_TRUE(form.FindInLog(true));
  EXPECT_EQ(form.FoundLine(), first + 302);
  // A single hex digit cannot be read as a byte; the status says why instead of "Not found".
  Probe(form).Log().FindText->setText("c0 7");
  EXPECT_FALSE(form.FindInLog(true));
  EXPECT_FALSE(Probe(form).Log().FindStatus->text().isEmpty());
  // Readable bytes that no kept line holds.
  Probe(form).Log().FindText->setText("F0 7E");
  EXPECT_FALSE(form.FindInLog(true));
  EXPECT_EQ(Probe(form).Log().FindStatus->text(), "Not found");
}

TEST_F(SeeingTest, TempoAndTransportFromAGeneratedClock) {
  TMonitorForm& form = Start();
  Probe(form).TempoRate1()->trigger();
  Probe(form).HideClock1()->trigger();  // hidden clocks count all the same
  driver_->FeedShort(0xFA, 0);
  // 120 BPM: 48 clocks a second, one every 20.83 ms, for two seconds.
  for (int i = 0; i <= 96; ++i) driver_->FeedShort(0xF8, static_cast<std::uint32_t>(i * 125 / 6));
  driver_->SyncAndProcess();
  form.UpdateTempo();
  EXPECT_TRUE(Shown(Probe(form).Ltempo()));
  EXPECT_EQ(Probe(form).Ltempo()->text(), "120.0 BPM");
  EXPECT_EQ(Probe(form).Ltransport()->text(), "playing");
  EXPECT_TRUE(Shown(Probe(form).Ltransport()));
  // Stop.
  Feed({0xFC});
  EXPECT_EQ(Probe(form).Ltransport()->text(), "stopped");
}

TEST_F(SeeingTest, RateDirectionAndFullFrame) {
  TMonitorForm& form = Start();
  Probe(form).TempoRate1()->trigger();
  // With frames shown the display has four fields.
  Probe(form).SBframes()->click();  // frames shown
  // 01:02:03:04 at 25 fps, pieces forward, twice round.
  std::vector<std::uint32_t> frames;
  for (int round = 0; round < 2; ++round)
    for (std::uint32_t d : {0x04, 0x10, 0x23, 0x30, 0x42, 0x50, 0x61, 0x72})
      frames.push_back(0xF1 | d << 8);
  Feed(frames);
  EXPECT_TRUE(Shown(Probe(form).Lrate()));
  EXPECT_EQ(Probe(form).Lrate()->text(), "25 fps, forward");
  EXPECT_EQ(Probe(form).Ltc()->text(), "01:02:03:04");
  // Backward: pieces in falling order.
  std::vector<std::uint32_t> back;
  for (std::uint32_t d : {0x72, 0x61, 0x50, 0x42, 0x30, 0x23, 0x10, 0x04})
    back.push_back(0xF1 | d << 8);
  Feed(back);
  EXPECT_EQ(Probe(form).Lrate()->text(), "25 fps, backward");
  // A Full Frame: 10:20:30:15 at 29.97 drop (rate code 2), device 7F.
  FeedSysex({0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x4A, 20, 30, 15, 0xF7});
  EXPECT_EQ(Probe(form).Ltc()->text(), "10:20:30:15");
  EXPECT_TRUE(Probe(form).Lrate()->text().startsWith("29.97 fps drop"))
      << Probe(form).Lrate()->text().toStdString();
  // The small view's lines take its place.
  Probe(form).Small1()->trigger();
  // The small view hides the rate label, and leaving it shows the label again.
  EXPECT_FALSE(Shown(Probe(form).Lrate()));
  Probe(form).Small1()->trigger();
  EXPECT_TRUE(Shown(Probe(form).Lrate()));
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// On a first run the user's settings folder is not there yet: every view
// choice makes it and is kept, none fails on the missing folder.
TEST_F(SeeingTest, ViewChoicesOnAFirstRunMakeTheSettingsFolder) {
  // The menu item for the trace, how to choose it, and the text that must then appear in the
  // settings.
  struct Case {
    const char* item;
    std::function<void(TMonitorForm&)> choose;
    const char* kept;
  };
  const std::vector<Case> cases = {
      {"Decoded", [](TMonitorForm& f) { Probe(f).Decoded1()->trigger(); }, "Decoded=1"},
      {"Hide Clock and Active Sensing", [](TMonitorForm& f) { Probe(f).HideClock1()->trigger(); },
       "EventFilter="},
      {"Middle C as C3", [](TMonitorForm& f) { Probe(f).MiddleC31()->trigger(); }, "MiddleCAsC3=1"},
      {"Filter...",
       [](TMonitorForm& f) {
         f.AskFilter = [](const TEventFilter&) {
           TEventFilter filter;
           filter.HideClockAndSensing(true);
           return std::optional<TEventFilter>(filter);
         };
         Probe(f).Filter1()->trigger();
       },
       "EventFilter="},
  };
  // Kept so the environment can be restored after each case.
  const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    // Each case starts from a fresh fixture.
    TearDown();
    SetUp();
    // The assert requires the fixture's own settings file to exist before it is removed; the test
    // then looks for the settings under XDG_CONFIG_HOME instead.
    ASSERT_TRUE(QFile::remove(QDir(folder_.path()).filePath(QStringLiteral("Korvane.ini"))));
    const QString config = QDir(folder_.path()).filePath(QStringLiteral("config"));
    // Points XDG_CONFIG_HOME at a folder that does not exist yet.
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
    TMonitorForm& form = Start();
    c.choose(form);
    // Restored right after the choice, before anything can fail and skip the restore.
    qputenv("XDG_CONFIG_HOME", previous);
    EXPECT_TRUE(reports_.empty()) << reports_.front();
    QFile file(config + QStringLiteral("/Korvane/Korvane.ini"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Only the key is checked for EventFilter, not its value.
    EXPECT_NE(file.readAll().toStdString().find(c.kept), std::string::npos);
  }
}

}  // namespace
}  // namespace korvane
