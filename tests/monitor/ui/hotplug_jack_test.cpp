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
#include "platform/mididriver.h"

namespace korvane {
namespace {

// A program run for the test, ended with SIGTERM (never SIGKILL: a killed
// jackd leaves its entry in /dev/shm behind).
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const std::string log = "/dev/null";
      std::FILE* sink = std::freopen(log.c_str(), "w", stdout);
      static_cast<void>(sink);
      ::dup2(1, 2);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
  }
  ~Child() { Stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

bool InPath(const char* program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path == nullptr ? "/usr/bin" : path);
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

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
    server_ = "korvane-hotplug-" + std::to_string(::getpid());
    ::setenv("JACK_DEFAULT_SERVER", server_.c_str(), 1);
    ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    ::setenv("KORVANE_MIDI_API", "jack", 1);
    ASSERT_TRUE(StartServer());
    driver_ = CreateMidiDriver();
    form_ = std::make_unique<TMonitorForm>(*driver_);
    form_->show();
  }

  void TearDown() override {
    if (form_) form_->close();
    form_.reset();
    sequencer_.reset();
    driver_.reset();
    jackd_.reset();
    if (previousHook_) SetErrorReportHook(std::move(previousHook_));
    if (!previousFolder_.isEmpty()) QDir::setCurrent(previousFolder_);
  }

  bool StartServer() {
    jackd_ = std::make_unique<Child>(std::vector<std::string>{
        "jackd", "--no-realtime", "-n", server_, "-d", "dummy", "-r", "48000", "-p", "1024"});
    // jack_lsp answers once the server takes clients.
    return Until([] { return std::system("jack_lsp >/dev/null 2>&1") == 0; }, 15000);
  }

  // A sequencer client `name` playing C4 ten times a second.
  void StartSequencer(const std::string& name) {
    sequencer_ = std::make_unique<Child>(
        std::vector<std::string>{"jack_midiseq", name, "4800", "0", "60", "2400"});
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
  std::string server_;
  TMessagePump pump_;
  std::unique_ptr<Child> jackd_;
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
  ASSERT_TRUE(Until([&] { return Items(form.cmbInput).contains(port); }, 5000))
      << Items(form.cmbInput).join(QStringLiteral(", ")).toStdString();
  EXPECT_LT(clock.elapsed(), 2000);

  const int at = form.cmbInput->findText(port);
  form.cmbInput->setCurrentIndex(at);
  emit form.cmbInput->activated(at);
  ASSERT_EQ(form.lopen->text(), " Open ");
  int lines = Lines();
  ASSERT_TRUE(Until([&] { return Lines() > lines + 4; }, 5000)) << "notes are logged";

  sequencer_->Stop();
  clock.restart();
  ASSERT_TRUE(Until([&] { return !Items(form.cmbInput).contains(port); }, 5000));
  EXPECT_LT(clock.elapsed(), 2000);
  EXPECT_EQ(form.lopen->text(), " Closed ");
  EXPECT_EQ(form.StatusText(), "Input kvhot:out disconnected");

  StartSequencer("kvhot");
  ASSERT_TRUE(Until([&] { return form.lopen->text() == " Open "; }, 5000));
  EXPECT_EQ(form.StatusText(), "Input kvhot:out reconnected");
  EXPECT_EQ(form.cmbInput->currentText(), port);
  lines = Lines();
  EXPECT_TRUE(Until([&] { return Lines() > lines + 4; }, 5000)) << "notes are logged again";
  EXPECT_TRUE(reports_.empty()) << reports_.front();
}

TEST_F(HotplugJackTest, AServerThatStopsAndStartsAgainEndsWithThePortReopened) {
  TMonitorForm& form = *form_;
  const QString port = QStringLiteral("kvsrv:out");
  StartSequencer("kvsrv");
  ASSERT_TRUE(Until([&] { return Items(form.cmbInput).contains(port); }, 5000));
  const int at = form.cmbInput->findText(port);
  form.cmbInput->setCurrentIndex(at);
  emit form.cmbInput->activated(at);
  ASSERT_EQ(form.lopen->text(), " Open ");

  sequencer_.reset();
  jackd_->Stop();
  // Only what is ours stays: the built-in devices (and, from a driver that
  // keeps listing it, our own virtual port).
  const QStringList ours{QStringLiteral("Korvane In"), QStringLiteral("Korvane Demo"),
                         QStringLiteral("Korvane Loopback")};
  ASSERT_TRUE(Until(
      [&] {
        const QStringList items = Items(form.cmbInput);
        return items.size() >= 2 && items.mid(items.size() - 2) == ours.mid(1) &&
               std::all_of(items.begin(), items.end(),
                           [&](const QString& item) { return ours.contains(item); });
      },
      5000))
      << Items(form.cmbInput).join(QStringLiteral(", ")).toStdString();
  EXPECT_EQ(form.lopen->text(), " Closed ");
  // The output on that server went with it, and is told in the same line.
  EXPECT_TRUE(form.StatusText().startsWith(QStringLiteral("Input kvsrv:out disconnected")))
      << form.StatusText().toStdString();

  ASSERT_TRUE(StartServer());
  StartSequencer("kvsrv");
  ASSERT_TRUE(Until([&] { return Items(form.cmbInput).contains(port); }, 10000))
      << "the driver finds the server started again";
  ASSERT_TRUE(Until([&] { return form.lopen->text() == " Open "; }, 2000));
  EXPECT_TRUE(form.StatusText().contains(QStringLiteral("Input kvsrv:out reconnected")))
      << form.StatusText().toStdString();
  const int lines = Lines();
  EXPECT_TRUE(Until([&] { return Lines() > lines + 4; }, 5000)) << "notes are logged again";
  EXPECT_TRUE(reports_.empty()) << reports_.front();
}

}  // namespace
}  // namespace korvane
