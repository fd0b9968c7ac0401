// The log as a record: pause, a longer history with its scroll bar, copy,
// Save Log, and the count of lost messages.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "monitor/core/sysexmessage.h"
#include "monitor/ui/filedialog.h"
#include "monitor/ui/window_fixture.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

std::uint32_t Note(int i) {
  return 0x90u | (std::uint32_t(i % 128) << 8) | (0x40u << 16);
}

class LogRecordTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    previousDialogHook_ = SetFileDialogHook([this](TFileDialog& dialog) {
      if (nextName_.empty()) return false;
      dialog.FileName = nextName_;
      offeredOption_ = dialog.Option;
      if (!dialog.OptionText.empty() && nextOption_) dialog.Option = *nextOption_;
      return true;
    });
  }
  void TearDown() override {
    SetFileDialogHook(std::move(previousDialogHook_));
    WindowTest::TearDown();
  }

  void FeedNotes(int from, int to) {
    std::vector<std::uint32_t> notes;
    for (int i = from; i < to; ++i) notes.push_back(Note(i));
    Feed(notes);
  }
  // The lines painted, top to bottom.
  QStringList LinesInView() const {
    QApplication::processEvents();
    const TLineView* log = Probe(*form_).Memo1();
    QStringList lines;
    for (std::uint64_t line : log->LinesInView()) lines << log->Text(line);
    return lines;
  }
  QString PausedText() {
    form_->UpdateLogStatus();
    return Probe(*form_).Log().Lpaused->isVisibleTo(form_.get())
               ? Probe(*form_).Log().Lpaused->text()
               : QString();
  }
  QString LostText() {
    form_->UpdateLogStatus();
    return Probe(*form_).Log().Llost->isVisibleTo(form_.get()) ? Probe(*form_).Log().Llost->text()
                                                               : QString();
  }
  void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(Probe(*form_).Memo1(), &press);
  }
  void Mouse(QEvent::Type type, std::uint64_t line, Qt::KeyboardModifiers modifiers = {}) {
    QWidget* viewport = Probe(*form_).Memo1()->viewport();
    const QPointF at = QRectF(Probe(*form_).Memo1()->LineRect(line)).center();
    QMouseEvent event(type, at, viewport->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                      modifiers);
    QApplication::sendEvent(viewport, &event);
  }
  static std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string nextName_;
  std::optional<bool> nextOption_;  // the dialog's check box as the user leaves it
  bool offeredOption_ = false;      // ...and as the dialog offered it
  FileDialogHook previousDialogHook_;
};

TEST_F(LogRecordTest, TheDefaultLogShowsNoScrollBarAndNoLogStatus) {
  TMonitorForm& form = Start();
  FeedNotes(0, 400);
  EXPECT_EQ(form.History().Capacity(), 255u);
  EXPECT_FALSE(Probe(form).Memo1()->verticalScrollBar()->isVisible());
  EXPECT_TRUE(PausedText().isEmpty());
  EXPECT_TRUE(LostText().isEmpty());
  // A wheel turn in the default log lasts only until the next line.
  Probe(form).Memo1()->verticalScrollBar()->setValue(0);
  EXPECT_TRUE(PausedText().isEmpty());
  FeedNotes(400, 401);
  EXPECT_EQ(LinesInView().last(), Line(Note(400)));
}

TEST_F(LogRecordTest, PauseFreezesTheViewWhileEverythingElseGoesOn) {
  TMonitorForm& form = Start();
  // Pause and History follow the items View always had; later items come
  // after them.
  const QList<QAction*> view = Probe(form).View1()->actions();
  ASSERT_GE(view.indexOf(Probe(form).ShowAS1()) + 2, 2);
  EXPECT_EQ(view.value(view.indexOf(Probe(form).ShowAS1()) + 1), Probe(form).Pause1());
  EXPECT_EQ(view.value(view.indexOf(Probe(form).ShowAS1()) + 2), Probe(form).History1());
  EXPECT_EQ(Probe(form).Pause1()->shortcut(), QKeySequence(Qt::Key_Pause));
  FeedNotes(0, 20);
  const QStringList before = LinesInView();
  ASSERT_FALSE(before.isEmpty());

  Probe(form).Pause1()->trigger();
  ASSERT_TRUE(Probe(form).Pause1()->isChecked());
  // More than the default history holds: the frozen lines stay on screen
  // even after they have left the history.
  FeedNotes(20, 600);
  Feed({0xF1u | (0x05u << 8)});  // a quarter frame still sets the time
  EXPECT_EQ(LinesInView(), before);
  EXPECT_EQ(PausedText(), "Paused: 580 new");
  EXPECT_EQ(driver_->SentShort().size(), 600u);  // thru goes on
  EXPECT_EQ(Probe(form).Ltc()->text(), "00:00:00");
  EXPECT_EQ(MemoLines().size(), 255);  // the history goes on too

  Probe(form).Pause1()->trigger();
  EXPECT_TRUE(PausedText().isEmpty());
  EXPECT_EQ(LinesInView().last(), Line(Note(599)));
}

TEST_F(LogRecordTest, ALongerHistoryScrollsBackAndHoldsUntilScrolledToTheEnd) {
  TMonitorForm& form = Start();
  std::vector<std::string> asked;
  form.AskHistorySize = [](int current) -> std::optional<int> {
    EXPECT_EQ(current, 255);
    return 1000;
  };
  WriteSettings("[MidiSet]\nInPort=0\n");
  Probe(form).History1()->trigger();
  EXPECT_TRUE(reports_.empty());
  EXPECT_EQ(form.History().Capacity(), 1000u);
  EXPECT_EQ(SettingsText(), "[MidiSet]\nInPort=0\n[Korvane]\nHistory=1000\n");
  QApplication::processEvents();
  QScrollBar* bar = Probe(form).Memo1()->verticalScrollBar();
  EXPECT_TRUE(bar->isVisible());

  for (int from = 0; from < 1500; from += 500) FeedNotes(from, from + 500);
  EXPECT_EQ(MemoLines().size(), 1000);
  EXPECT_EQ(MemoLines().first(), Line(Note(500)));
  EXPECT_EQ(bar->value(), bar->maximum());

  bar->setValue(bar->maximum() - 300);  // the user scrolls up
  const QStringList held = LinesInView();
  EXPECT_EQ(held.first(), Line(Note(500 + bar->value())));
  FeedNotes(1500, 1540);
  EXPECT_EQ(LinesInView(), held);
  // Held by scrolling, not by Pause: the status says so.
  EXPECT_EQ(PausedText(), "Scrolled back: 40 new");
  EXPECT_FALSE(Probe(form).Pause1()->isChecked());

  bar->setValue(bar->maximum());  // back at the end: following again
  EXPECT_TRUE(PausedText().isEmpty());
  FeedNotes(1540, 1541);
  EXPECT_EQ(LinesInView().last(), Line(Note(1540)));

  // End and Ctrl+End follow again too.
  for (const auto modifiers :
       {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ControlModifier)}) {
    bar->setValue(bar->maximum() - 100);
    FeedNotes(1541, 1542);
    ASSERT_FALSE(PausedText().isEmpty());
    QKeyEvent press(QEvent::KeyPress, Qt::Key_End, modifiers);
    QApplication::sendEvent(Probe(form).Memo1(), &press);
    EXPECT_TRUE(PausedText().isEmpty());
    EXPECT_EQ(bar->value(), bar->maximum());
  }

  // The next run starts with the history it was given.
  form.close();
  form_.reset();
  TMonitorForm& again = Start();
  EXPECT_EQ(again.History().Capacity(), 1000u);
  EXPECT_TRUE(Probe(again).Memo1()->verticalScrollBar()->isVisible());
}

TEST_F(LogRecordTest, SelectedLinesAreCopiedAsText) {
  TMonitorForm& form = Start();
  FeedNotes(0, 5);
  const std::uint64_t first = Probe(form).Memo1()->FirstLine();  // "No message yet."

  // Mouse: press on one line, drag to another.
  Mouse(QEvent::MouseButtonPress, first + 1);
  Mouse(QEvent::MouseMove, first + 3);
  Mouse(QEvent::MouseButtonRelease, first + 3);
  Key(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(),
            QStringList({Line(Note(0)), Line(Note(1)), Line(Note(2))}).join('\n'));

  // Keys: Shift+Up extends from the current line; the context menu copies.
  Mouse(QEvent::MouseButtonPress, first + 5);
  Mouse(QEvent::MouseButtonRelease, first + 5);
  Key(Qt::Key_Up, Qt::ShiftModifier);
  Probe(form).Memo1()->CopyAction()->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), Line(Note(3)) + '\n' + Line(Note(4)));
  EXPECT_EQ(ShownText(Probe(form).Memo1()->ContextMenu()->actions().first()), "Copy");

  // The timecode display keeps its own menu.
  EXPECT_EQ(ShownText(Probe(form).PopupMenu1()->actions().first()), "Small View");
}

TEST_F(LogRecordTest, SaveLogWritesTheLinesAsShownOrTheSelection) {
  TMonitorForm& form = Start();
  // After the items the File menu always had (later items follow it).
  EXPECT_EQ(Probe(form).File1()->actions().indexOf(Probe(form).SaveLog1()), 2);
  EXPECT_EQ(ShownText(Probe(form).SaveLog1()), "Save Log...");
  FeedSysex({0xF0, 0x43, 0x10, 0x4C, 0xF7});
  FeedNotes(0, 3);
  const fs::path folder = folder_.path().toStdString();

  nextName_ = (folder / "all.txt").string();
  Probe(form).SaveLog1()->trigger();
  EXPECT_TRUE(reports_.empty());
  EXPECT_EQ(ReadFile(folder / "all.txt"), (MemoLines().join('\n') + '\n').toStdString());

  Probe(form).Memo1()->SelectLines(Probe(form).Memo1()->FirstLine() + 2,
                                   Probe(form).Memo1()->FirstLine() + 3);
  nextName_ = (folder / "some.txt").string();
  Probe(form).SaveLog1()->trigger();
  EXPECT_EQ(ReadFile(folder / "some.txt"),
            (Line(Note(0)) + '\n' + Line(Note(1)) + '\n').toStdString());

  // A name without an extension is saved as text; the dialog offers text files.
  nextName_ = (folder / "bare").string();
  Probe(form).SaveLog1()->trigger();
  EXPECT_EQ(ReadFile(folder / "bare.txt"), ReadFile(folder / "some.txt"));
  EXPECT_FALSE(fs::exists(folder / "bare"));
  EXPECT_NE(QtFilterText(Probe(form).SaveLogDialog1()->Filter).find("Text files (*.txt)"),
            std::string::npos);

  // A failure is told, and the file in the way stays as it was.
  fs::create_directory(folder / "taken.txt");
  nextName_ = (folder / "taken").string();
  Probe(form).SaveLog1()->trigger();
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_NE(reports_[0].find("could not be saved"), std::string::npos) << reports_[0];
  EXPECT_TRUE(fs::is_directory(folder / "taken.txt"));
}

// Asked for in the dialog (and offered so the next time), Save Log writes a
// message longer than a line shows as one line of all its bytes.
TEST_F(LogRecordTest, SaveLogWritesWholeMessagesWhenAsked) {
  TMonitorForm& form = Start();
  std::vector<std::uint8_t> dump(1000, 0x11);
  dump.front() = 0xF0;
  dump.back() = 0xF7;
  FeedSysex(dump);
  FeedNotes(0, 1);
  const QString whole = QString::fromStdString(WholeSysexLineText(dump.data(), dump.size()));
  QStringList expected = MemoLines();
  const auto cut = std::find_if(expected.begin(), expected.end(), [](const QString& line) {
    return line.startsWith(QStringLiteral("Sysex (1000): F0 11"));
  });
  ASSERT_NE(cut, expected.end()) << expected.join(u'\n').toStdString();
  ASSERT_LT(cut->size(), whole.size());
  *cut = whole;
  const fs::path folder = folder_.path().toStdString();

  nextName_ = (folder / "whole.txt").string();
  nextOption_ = true;
  Probe(form).SaveLog1()->trigger();
  EXPECT_TRUE(reports_.empty()) << reports_.front();
  EXPECT_FALSE(offeredOption_) << "off until asked for";
  EXPECT_EQ(ReadFile(folder / "whole.txt"), (expected.join('\n') + '\n').toStdString());
  EXPECT_NE(SettingsText().find("SaveLogWholeSysex=1\n"), std::string::npos) << SettingsText();

  nextOption_.reset();
  nextName_ = (folder / "again.txt").string();
  Probe(form).SaveLog1()->trigger();
  EXPECT_TRUE(offeredOption_);
  EXPECT_EQ(ReadFile(folder / "again.txt"), ReadFile(folder / "whole.txt"));
}

// The dialog itself carries the check box, ticked as offered, and hands
// back what the user leaves in it.
TEST(FileDialogOption, TheDialogShowsTheCheckBoxAndReturnsItsState) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const FileDialogHook previous = SetFileDialogHook({});
  TFileDialog dialog(TFileDialogKind::Save);
  dialog.Filter = "Text files|*.txt";
  dialog.OptionText = "&Whole messages";
  dialog.Option = true;
  const QString path = folder.filePath(QStringLiteral("chosen.txt"));
  bool seen = false;
  bool ticked = false;
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* files = qobject_cast<QFileDialog*>(w);
      if (files == nullptr || !files->isVisible()) continue;
      auto* box = files->findChild<QCheckBox*>(QStringLiteral("option"));
      seen = box != nullptr && box->text() == QStringLiteral("&Whole messages") &&
             box->isVisibleTo(files);
      ticked = box != nullptr && box->isChecked();
      if (box != nullptr) box->setChecked(false);
      files->selectFile(path);
      static_cast<QDialog*>(files)->accept();  // as the Save button does
      timer.stop();
      return;
    }
  });
  timer.start();
  const bool chosen = dialog.Execute();
  SetFileDialogHook(previous);
  ASSERT_TRUE(chosen);
  EXPECT_TRUE(seen);
  EXPECT_TRUE(ticked);
  EXPECT_FALSE(dialog.Option);
  EXPECT_EQ(QFileInfo(QString::fromStdString(dialog.FileName)).fileName(),
            QStringLiteral("chosen.txt"));
}

TEST_F(LogRecordTest, MessagesDroppedByAFullRingAreCountedUntilClear) {
  TMonitorForm& form = Start();
  EXPECT_TRUE(LostText().isEmpty());
  // The window's ring holds 1024; the driver thread stores all of these
  // before any is taken.
  FeedNotes(0, 1100);
  EXPECT_EQ(LostText(), "Lost: 76");
  EXPECT_EQ(MemoLines().size(), 255);

  Probe(form).Clear1()->trigger();
  EXPECT_TRUE(LostText().isEmpty());
  EXPECT_EQ(form.LostCount(), 0u);
}

}  // namespace
}  // namespace korvane
