// The log panel on its own, without the window: what the status bar says
// while the log is held and when messages are lost or filtered, and find.
#include "monitor/ui/logpanel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QWidget>
#include <memory>
#include <string>

#include "controls/lineview.h"
#include "monitor/core/monitorstate.h"
#include "monitor/core/settings.h"

namespace korvane {
namespace {

class NoSink : public TLiveSink {
 public:
  void LogEvent(const TMyMidiEvent&, bool) override {}
};

class LogPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    std::destroy_at(&MonitorState);
    std::construct_at(&MonitorState);
    // The view settings are stored as they change: in a file of the test's own.
    MonitorState.SettingsFile = QDir(folder_.path()).filePath("Korvane.ini").toStdString();
    panel_.Build(&client_, &statusBar_, &upper_, &lower_);
    client_.resize(600, 300);
    panel_.LayOut(0, 600, 300);
    client_.show();
    statusBar_.show();
  }

  void TearDown() override {
    client_.hide();
    std::destroy_at(&MonitorState);
    std::construct_at(&MonitorState);
  }

  // Messages as the live input hands them on, shown at once.
  void Add(std::uint8_t status, std::uint8_t data1, int count = 1) {
    for (int i = 0; i < count; ++i) {
      TMyMidiEvent event;
      event.StatusByte = status;
      event.DataByte1 = data1;
      event.DataByte2 = 0x40;
      event.TimeStamp = static_cast<std::uint32_t>(stamp_++);
      panel_.Add(event, false, true);
    }
    panel_.Flush();
    panel_.UpdateStatus();
  }

  static QString Shown(const QLabel* label) {
    return label->isVisibleTo(label->parentWidget()) ? label->text() : QString();
  }

  QTemporaryDir folder_;
  NoSink sink_;
  TLiveInput live_{MonitorState, MonitorState, &MonitorState, sink_};
  std::uint64_t portLosses_ = 0;  // a port's own running count
  TLogPanel panel_{live_, [this] { live_.Loss().Update(TLossKind::RingOverflow, portLosses_); }};
  QWidget client_;
  QStatusBar statusBar_;
  QLabel upper_, lower_;
  int stamp_ = 0;
};

// Held by Pause or by scrolling back, the count of lines that came since says
// which; following again hides it.
TEST_F(LogPanelTest, AHeldLogCountsWhatCameSinceAndSaysWhy) {
  panel_.SetHistorySize(1000);  // a longer history scrolls back
  Add(0x90, 0x3C, 600);
  EXPECT_EQ(Shown(panel_.Lpaused), "");

  panel_.SetPaused(true);
  Add(0x90, 0x3E, 3);
  EXPECT_EQ(Shown(panel_.Lpaused), "Paused: 3 new");
  panel_.SetPaused(false);
  EXPECT_EQ(Shown(panel_.Lpaused), "");

  QApplication::processEvents();
  QScrollBar* bar = panel_.View->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 100);
  bar->setValue(bar->maximum() - 100);
  Add(0x90, 0x40, 7);
  EXPECT_EQ(Shown(panel_.Lpaused), "Scrolled back: 7 new");
  bar->setValue(bar->maximum());
  EXPECT_EQ(Shown(panel_.Lpaused), "");
}

// The lost count takes in the ports' own counts each time it is shown; the
// filtered count is of lines the filter hides. Clear starts both anew.
TEST_F(LogPanelTest, CountsShowOnlyWhileTheySaySomething) {
  Add(0x90, 0x3C);
  for (const QLabel* label : {panel_.Lpaused, panel_.Llost, panel_.Lfiltered})
    EXPECT_EQ(Shown(label), "");

  portLosses_ = 2;
  live_.Loss().Add(TLossKind::DumpOverflow);
  TEventFilter filter;
  filter.HideClockAndSensing(true);
  panel_.SetFilter(filter);
  Add(0xF8, 0, 4);
  Add(0x90, 0x3E);
  EXPECT_EQ(Shown(panel_.Llost), "Lost: 3");
  EXPECT_EQ(Shown(panel_.Lfiltered), "Filtered: 4 hidden");
  EXPECT_EQ(panel_.LineText(panel_.View->EndLine() - 1).substr(0, 8), "00000005");

  panel_.Clear();
  EXPECT_EQ(Shown(panel_.Llost), "");
  EXPECT_EQ(Shown(panel_.Lfiltered), "");
  portLosses_ = 3;  // the port's count goes on from where Clear saw it
  panel_.UpdateStatus();
  EXPECT_EQ(Shown(panel_.Llost), "Lost: 1");
}

// Find goes round the lines shown, by text or by bytes, and says when
// nothing matches or the question cannot be read; a line the filter hides is
// never found.
TEST_F(LogPanelTest, FindGoesRoundTheShownLines) {
  TEventFilter filter;
  filter.HideClockAndSensing(true);
  panel_.SetFilter(filter);
  auto newest = [this] { return panel_.View->EndLine() - 1; };
  Add(0xC0, 0x07);
  const std::uint64_t program7 = newest();
  Add(0xF8, 0);
  Add(0x90, 0x3C);
  Add(0xC0, 0x09);
  const std::uint64_t program9 = newest();
  panel_.OpenFind();

  struct Step {
    const char* text;
    bool hex;
    bool forward;
    std::optional<std::uint64_t> found;
    const char* status;
  };
  const Step steps[] = {
      {"program", false, true, program7, ""},      {"program", false, true, program9, ""},
      {"program", false, true, program7, ""},      {"program", false, false, program9, ""},
      {"c0 09", true, true, program9, ""},         {"f8", true, true, std::nullopt, "Not found"},
      {"c0 9", true, true, std::nullopt, nullptr},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.text) + (s.forward ? " forward" : " back"));
    panel_.FindHex->setChecked(s.hex);
    if (panel_.FindText->text() != QString::fromLatin1(s.text))
      panel_.FindText->setText(QString::fromLatin1(s.text));
    EXPECT_EQ(panel_.Find(s.forward), s.found.has_value());
    if (s.found) {
      EXPECT_EQ(panel_.FoundLine(), s.found);
    }
    if (s.status != nullptr)
      EXPECT_EQ(panel_.FindStatus->text(), QString::fromLatin1(s.status));
    else
      EXPECT_FALSE(panel_.FindStatus->text().isEmpty());  // why it cannot be read
  }
  panel_.CloseFind();
  EXPECT_FALSE(panel_.FoundLine());
}

}  // namespace
}  // namespace korvane
