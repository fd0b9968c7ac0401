// Hot-plug end to end: the main window over the real MIDI driver and a JACK
// server of the test's own, with jack_midiseq playing notes. A port that
// starts is listed, one that ends leaves the list; the chosen port is opened
// again by name when it is back, and its notes are logged again. The JACK
// server itself is stopped and started again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QTemporaryDir>
#include <QTextBlock>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "monitor/core/monitorstate.h"
#include "monitor/ui/errorreport.h"
#include "monitor/ui/korvanep.h"  // first: see the note on `slots` in it
#include "monitor/ui/messagepump.h"
#include "monitor/ui/window_probe.h"
#include "platform/mididriver.h"
#include "support/jack_server.h"

namespace korvane {
namespace {

using testing::Child;
using testing::InPath;

QStringList Items(const QComboBox* combo) {
  QStringList items;
  for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
  return items;
}

class HotplugJackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!InPath("jackd") || !InPath("jack_midiseq")) GTEST_SKIP() << "JACK is not installed";
    ASSERT_TRUE(folder_.isValid());
    previousFolder_ = QDir::currentPath();
    QDir::setCurrent(folder_.path());
    std::destroy_at(&MonitorState);
    std::construct_at(&MonitorState);
    previousHook_ =
        SetErrorReportHook([this](const std::string& text) { reports_.push_back(text); });
    ::setenv("KORVANE_MIDI_API", "jack", 1);
    server_ = std::make_unique<testing::JackServer>("korvane-hotplug",
                                                    testing::JackServerOptions{.period = 1024});
    ASSERT_TRUE(StartServer()) << server_->Failure();
    driver_ = CreateMidiDriver();
    form_ = std::make_unique<TMonitorForm>(*driver_);
    form_->show();
  }

  void TearDown() override {
    if (form_) form_->close();
    form_.reset();
    sequencer_.reset();
    driver_.reset();
    server_.reset();
    if (previousHook_) SetErrorReportHook(std::move(previousHook_));
    if (!previousFolder_.isEmpty()) QDir::setCurrent(previousFolder_);
  }

  bool StartServer() { return server_->Start(); }

  // A sequencer client `name` playing C4 ten times a second.
  void StartSequencer(const std::string& name) {
    sequencer_ = std::make_unique<Child>(
        std::vector<std::string>{"jack_midiseq", name, "4800", "0", "60", "2400"}, "/dev/null");
  }

  // Runs the event loop (the window's timers, the ports' notifications)
  // until `done`; false when `limitMs` passed first.
  template <class Done>
  bool Until(Done done, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
      if (clock.elapsed() > limitMs) return false;
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      ::usleep(5000);
    }
    return true;
  }

  int Lines() const { return form_->MemoLineCount(); }

  QTemporaryDir folder_;
  QString previousFolder_;
  ErrorReportHook previousHook_;
  std::vector<std::string> reports_;
  TMessagePump pump_;
  std::unique_ptr<testing::JackServer> server_;
  std::unique_ptr<Child> sequencer_;
  std::unique_ptr<MidiDriver> driver_;
  std::unique_ptr<TMonitorForm> form_;
};

TEST_F(HotplugJackTest, APortIsListedWhileItRunsAndReopenedByNameWhenItIsBack) {
  TMonitorForm& form = *form_;
  const QString port = QStringLiteral("kvhot:out");
  StartSequencer("kvhot");
  // The clock starts once JACK has the port: the client's own start is not
  // the window's doing.
  ASSERT_TRUE(Until([] { return std::system("jack_lsp | grep -qx kvhot:out") == 0; }, 10000));
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(Until([&] { return Items(Probe(form).cmbInput()).contains(port); }, 5000))
      << Items(Probe(form).cmbInput()).join(QStringLiteral(", ")).toStdString();
  EXPECT_LT(clock.elapsed(), 2000);

  const int at = Probe(form).cmbInput()->findText(port);
  Probe(form).cmbInput()->setCurrentIndex(at);
  emit Probe(form).cmbInput()->activated(at);
  ASSERT_EQ(Probe(form).lopen()->text(), " Open ");
  int lines = Lines();
  ASSERT_TRUE(Until([&] { return Lines() > lines + 4; }, 5000)) << "notes are logged";

  sequencer_->Stop();
  clock.restart();
  ASSERT_TRUE(Until([&] { return !Items(Probe(form).cmbInput()).contains(port); }, 5000));
  EXPECT_LT(clock.elapsed(), 2000);
  EXPECT_EQ(Probe(form).lopen()->text(), " Closed ");
  EXPECT_EQ(form.StatusText(), "Input kvhot:out disconnected");

  StartSequencer("kvhot");
  ASSERT_TRUE(Until([&] { return Probe(form).lopen()->text() == " Open "; }, 5000));
  EXPECT_EQ(form.StatusText(), "Input kvhot:out reconnected");
  EXPECT_EQ(Probe(form).cmbInput()->currentText(), port);
  lines = Lines();
  EXPECT_TRUE(Until([&] { return Lines() > lines + 4; }, 30000)) << "notes are logged again";
  EXPECT_TRUE(reports_.empty()) << reports_.front();
}

TEST_F(HotplugJackTest, AServerThatStopsAndStartsAgainEndsWithThePortReopened) {
  TMonitorForm& form = *form_;
  const QString port = QStringLiteral("kvsrv:out");
  StartSequencer("kvsrv");
  ASSERT_TRUE(Until([&] { return Items(Probe(form).cmbInput()).contains(port); }, 5000));
  const int at = Probe(form).cmbInput()->findText(port);
  Probe(form).cmbInput()->setCurrentIndex(at);
  emit Probe(form).cmbInput()->activated(at);
  ASSERT_EQ(Probe(form).lopen()->text(), " Open ");

  sequencer_.reset();
  server_->Stop();
  // Only what is ours stays: the built-in devices (and, from a driver that
  // keeps listing it, our own virtual port).
  const QStringList ours{QStringLiteral("Korvane In"), QStringLiteral("Korvane Demo"),
                         QStringLiteral("Korvane Loopback")};
  ASSERT_TRUE(Until(
      [&] {
        const QStringList items = Items(Probe(form).cmbInput());
        return items.size() >= 2 && items.mid(items.size() - 2) == ours.mid(1) &&
               std::all_of(items.begin(), items.end(),
                           [&](const QString& item) { return ours.contains(item); });
      },
      5000))
      << Items(Probe(form).cmbInput()).join(QStringLiteral(", ")).toStdString();
  EXPECT_EQ(Probe(form).lopen()->text(), " Closed ");
  // The output on that server went with it, and is told in the same line.
  EXPECT_TRUE(form.StatusText().startsWith(QStringLiteral("Input kvsrv:out disconnected")))
      << form.StatusText().toStdString();

  ASSERT_TRUE(StartServer());
  StartSequencer("kvsrv");
  ASSERT_TRUE(Until([&] { return Items(Probe(form).cmbInput()).contains(port); }, 10000))
      << "the driver finds the server started again";
  ASSERT_TRUE(Until([&] { return Probe(form).lopen()->text() == " Open "; }, 2000));
  EXPECT_TRUE(form.StatusText().contains(QStringLiteral("Input kvsrv:out reconnected")))
      << form.StatusText().toStdString();
  const int lines = Lines();
  EXPECT_TRUE(Until([&] { return Lines() > lines + 4; }, 30000)) << "notes are logged again";
  EXPECT_TRUE(reports_.empty()) << reports_.front();
}

// A window started before its server: it says once that there is no MIDI
// system, keeps looking, and lists the server's ports when it comes.
TEST_F(HotplugJackTest, AServerStartedAfterTheWindowIsFoundAndToldOf) {
  form_.reset();
  driver_.reset();
  server_->Stop();
  driver_ = CreateMidiDriver();
  form_ = std::make_unique<TMonitorForm>(*driver_);
  form_->show();
  TMonitorForm& form = *form_;
  ASSERT_TRUE(Until([&] { return form.StatusText() == QStringLiteral("No MIDI system"); }, 5000))
      << form.StatusText().toStdString();
  EXPECT_FALSE(Items(Probe(form).cmbInput()).contains(QStringLiteral("Korvane In")));
  // Said once: a message put in its place stays.
  form.SetStatusText(QStringLiteral("other words"));
  Until([] { return false; }, 600);
  EXPECT_EQ(form.StatusText(), QStringLiteral("other words"));

  ASSERT_TRUE(StartServer());
  StartSequencer("kvlate");
  EXPECT_TRUE(Until(
      [&] {
        const QStringList items = Items(Probe(form).cmbInput());
        return items.contains(QStringLiteral("kvlate:out")) &&
               items.contains(QStringLiteral("Korvane In"));
      },
      5000))
      << Items(Probe(form).cmbInput()).join(QStringLiteral(", ")).toStdString();
  EXPECT_EQ(form.StatusText(), QStringLiteral("MIDI system found"));
  EXPECT_TRUE(reports_.empty()) << reports_.front();
}

}  // namespace
}  // namespace korvane
