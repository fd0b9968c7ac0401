// What comes in through the main window over a real JACK server and leaves
// it again through thru: a burst of small dumps, more than the window has
// buffers for at once, and dumps that arrive while the window is too busy
// to take them. Nothing may change on the way; what cannot be kept is
// counted, never spliced into another message.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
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

using namespace std::chrono_literals;
using testing::JackServer;
using testing::Peer;
using Bytes = std::vector<std::uint8_t>;

class InputJackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!JackServer::Installed()) GTEST_SKIP() << "JACK is not installed";
    ASSERT_TRUE(folder_.isValid());
    previousFolder_ = QDir::currentPath();
    QDir::setCurrent(folder_.path());
    std::destroy_at(&MonitorState);
    std::construct_at(&MonitorState);
    previousHook_ =
        SetErrorReportHook([this](const std::string& text) { reports_.push_back(text); });
    ::setenv("KORVANE_MIDI_API", "jack", 1);
    server_ = std::make_unique<JackServer>("korvane-window-input");
    ASSERT_TRUE(server_->Start()) << server_->Failure();
    peer_ = std::make_unique<Peer>("kvin");
    ASSERT_TRUE(peer_->Ok());
    driver_ = CreateMidiDriver();
    form_ = std::make_unique<TMonitorForm>(*driver_);
    form_->show();
  }

  void TearDown() override {
    if (form_) form_->close();
    form_.reset();
    driver_.reset();
    peer_.reset();
    server_.reset();
    if (previousHook_) SetErrorReportHook(std::move(previousHook_));
    if (!previousFolder_.isEmpty()) QDir::setCurrent(previousFolder_);
  }

  template <class Done>
  bool Until(Done done, int limitMs = 30000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
      if (clock.elapsed() > limitMs) return false;
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
  }

  static void Choose(QComboBox* box, const QString& name) {
    const int at = box->findText(name);
    ASSERT_GE(at, 0) << name.toStdString();
    box->setCurrentIndex(at);
    emit box->activated(at);
  }

  // The peer's output into the window's input, the window's thru into the
  // peer's input; both connections carry before this returns.
  void Wire() {
    TMonitorForm& form = *form_;
    ASSERT_TRUE(Until([&] {
      return Probe(form).cmbInput()->findText(QStringLiteral("kvin:out")) >= 0 &&
             Probe(form).cmbOutput()->findText(QStringLiteral("kvin:in")) >= 0;
    }));
    Choose(Probe(form).cmbInput(), QStringLiteral("kvin:out"));
    Choose(Probe(form).cmbOutput(), QStringLiteral("kvin:in"));
    ASSERT_EQ(Probe(form).lopen()->text(), " Open ");
    ASSERT_TRUE(testing::WaitConnected(peer_->Out()));
    ASSERT_TRUE(testing::WaitConnected(peer_->In()));
    // A new connection carries from a later period on: a note through the
    // window until one comes back (Active Sensing would stay hidden).
    bool carried = false;
    for (int i = 0; i < 600 && !carried; ++i) {
      peer_->Send(Bytes{0x90, 0x3C, 0x40});
      carried = Until([&] { return !peer_->Received().empty(); }, 50);
    }
    ASSERT_TRUE(carried);
    Until([] { return false; }, 300);  // probes still on their way
    peer_->Clear();
  }

  std::uint64_t Lost() const {
    const QString text = Probe(*form_).Log().Llost->text();
    if (!Probe(*form_).Log().Llost->isVisibleTo(form_.get()) ||
        !text.startsWith(QStringLiteral("Lost: ")))
      return 0;
    return text.mid(6).toULongLong();
  }

  // What the peer received, without the probes.
  std::vector<Bytes> Dumps() const {
    std::vector<Bytes> dumps = peer_->Received();
    std::erase_if(dumps, [](const Bytes& m) { return m.empty() || m[0] != 0xF0; });
    return dumps;
  }

  QTemporaryDir folder_;
  QString previousFolder_;
  ErrorReportHook previousHook_;
  std::vector<std::string> reports_;
  TMessagePump pump_;
  std::unique_ptr<JackServer> server_;
  std::unique_ptr<Peer> peer_;
  std::unique_ptr<MidiDriver> driver_;
  std::unique_ptr<TMonitorForm> form_;
};

// Forty small dumps in one period, five periods in a row: each one a buffer
// of its own, so more than the window lends at once. All leave thru, byte
// for byte and in order.
TEST_F(InputJackTest, EveryDumpOfABurstLeavesThruWhole) {
  ASSERT_NO_FATAL_FAILURE(Wire());
  std::vector<Bytes> sent;
  for (std::uint8_t period = 0; period < 5; ++period) {
    std::vector<Bytes> burst;
    for (std::uint8_t i = 0; i < 40; ++i)
      burst.push_back({0xF0, 0x7D, period, i, 0x01, 0x02, 0x03, 0xF7});
    sent.insert(sent.end(), burst.begin(), burst.end());
    peer_->Send(burst);
  }
  ASSERT_TRUE(Until([&] { return Dumps().size() >= sent.size(); }))
      << Dumps().size() << " of " << sent.size() << ", lost " << Lost();
  Until([] { return false; }, 300);  // anything more would show now
  EXPECT_EQ(peer_->Refused(), 0u);
  EXPECT_EQ(Dumps(), sent);
  EXPECT_EQ(Lost(), 0u);
  EXPECT_TRUE(reports_.empty()) << reports_.front();
}

// The window takes nothing for a while as twenty dumps of 20,000 bytes
// arrive. Every dump that leaves thru is one that was sent, whole; each
// one that does not is counted as lost.
TEST_F(InputJackTest, DumpsThatArriveWhileTheWindowIsBusyAreWholeOrCounted) {
  ASSERT_NO_FATAL_FAILURE(Wire());
  std::vector<Bytes> sent;
  for (std::uint8_t n = 0; n < 20; ++n) {
    sent.push_back(testing::SysexSeeded(20'000, n));
    peer_->Send(sent.back());
  }
  // The UI thread is held: no event is handled until all went out.
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (!peer_->Sent() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(peer_->Sent());
  std::this_thread::sleep_for(500ms);

  ASSERT_TRUE(Until([&] { return Dumps().size() + Lost() >= sent.size(); }, 60000))
      << Dumps().size() << " whole, " << Lost() << " lost";
  Until([] { return false; }, 500);
  const std::vector<Bytes> dumps = Dumps();
  for (std::size_t i = 0; i < dumps.size(); ++i) {
    EXPECT_TRUE(std::find(sent.begin(), sent.end(), dumps[i]) != sent.end())
        << "dump " << i << " of " << dumps[i].size() << " bytes was never sent";
  }
  EXPECT_EQ(dumps.size() + Lost(), sent.size());
  EXPECT_EQ(peer_->Refused(), 0u);
  EXPECT_TRUE(reports_.empty()) << reports_.front();
}

}  // namespace
}  // namespace korvane
