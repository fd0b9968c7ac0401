// Send SYX end to end over JACK: the main window on the real driver and a
// JACK server of the test's own sends a dump opened from a .syx file to
// jack_midi_dump, which must print each message whole, in order, while JACK
// carries them at least the chosen pause apart.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <cctype>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_process.h"
#include "monitor/core/monitorstate.h"
#include "monitor/ui/errorreport.h"
#include "monitor/ui/filedialog.h"
#include "monitor/ui/korvanep.h"  // first: see the note on `slots` in it
#include "monitor/ui/messagepump.h"
#include "monitor/ui/window_probe.h"
#include "platform/mididriver.h"
#include "support/jack_server.h"

namespace korvane {
namespace {

using testing::Process;
using Bytes = std::vector<std::uint8_t>;
constexpr int kRate = 48000;
constexpr int kPeriod = 2048;
constexpr int kDelay = 150;  // ms between messages

Bytes Sysex(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>((i * 5 + seed) & 0x7F);
  bytes.front() = 0xF0;
  bytes.back() = 0xF7;
  return bytes;
}

// jack_midi_dump prints each event as "<frame>: <hex bytes> <description>".
struct Dumped {
  long long frame;
  Bytes bytes;
};
std::vector<Dumped> DumpedMessages(const std::string& text) {
  std::vector<Dumped> messages;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    Dumped dumped{std::atoll(line.substr(0, colon).c_str()), {}};
    std::istringstream words(line.substr(colon + 1));
    for (std::string word; words >> word;) {
      if (word.size() != 2 || !std::isxdigit(word[0]) || !std::isxdigit(word[1])) break;
      dumped.bytes.push_back(static_cast<std::uint8_t>(std::stoi(word, nullptr, 16)));
    }
    // Active Sensing is the probe that shows the connection carries.
    if (!dumped.bytes.empty() && dumped.bytes != Bytes{0xFE}) messages.push_back(dumped);
  }
  return messages;
}

class SendJackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::InPath("jackd") || !testing::InPath("jack_midi_dump"))
      GTEST_SKIP() << "JACK is not installed";
    ASSERT_TRUE(folder_.isValid());
    previousFolder_ = QDir::currentPath();
    QDir::setCurrent(folder_.path());
    {
      QFile settings(QStringLiteral("Korvane.ini"));  // keeps the settings in this folder
      ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    }
    std::destroy_at(&MonitorState);
    std::construct_at(&MonitorState);
    previousHook_ =
        SetErrorReportHook([this](const std::string& text) { reports_.push_back(text); });
    ::setenv("KORVANE_MIDI_API", "jack", 1);
    // About the pauses between messages: the asynchronous mode, as users run it.
    jackd_ = std::make_unique<testing::JackServer>(
        "korvane-sendsyx", testing::JackServerOptions{.period = kPeriod, .synchronous = false});
    ASSERT_TRUE(jackd_->Start()) << jackd_->Failure();
    driver_ = CreateMidiDriver();
  }

  void TearDown() override {
    driver_.reset();
    jackd_.reset();  // SIGTERM: the server cleans up after itself
    if (previousHook_) SetErrorReportHook(std::move(previousHook_));
    if (!previousFolder_.isEmpty()) QDir::setCurrent(previousFolder_);
  }

  // Runs the event loop until `done`; false when `limitMs` passed first.
  template <class Done>
  bool Until(Done done, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
      if (clock.elapsed() > limitMs) return false;
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
  }

  QTemporaryDir folder_;
  QString previousFolder_;
  ErrorReportHook previousHook_;
  std::vector<std::string> reports_;
  std::unique_ptr<testing::JackServer> jackd_;
  std::unique_ptr<MidiDriver> driver_;
};

TEST_F(SendJackTest, ADumpFromAFileReachesMidiDumpWholeWithThePausesKept) {
  const std::vector<Bytes> messages = {Sysex(12, 1), Sysex(1500, 2), Sysex(6, 3), Sysex(400, 4)};
  const std::string path = QDir(folder_.path()).filePath(QStringLiteral("bank.syx")).toStdString();
  Bytes file;
  for (const Bytes& m : messages) file.insert(file.end(), m.begin(), m.end());
  testing::WriteFileBytes(path, file);
  FileDialogHook previousDialog = SetFileDialogHook([&](TFileDialog& dialog) {
    dialog.FileName = path;
    return true;
  });

  Process dump({"stdbuf", "-oL", "jack_midi_dump", "kvsyxdump"});
  TMessagePump pump;
  {
    TMonitorForm form(*driver_);
    form.show();
    const QString port = QStringLiteral("kvsyxdump:input");
    ASSERT_TRUE(Until([&] { return Probe(form).cmbOutput()->findText(port) >= 0; }, 10000));
    const int at = Probe(form).cmbOutput()->findText(port);
    Probe(form).cmbOutput()->setCurrentIndex(at);
    emit Probe(form).cmbOutput()->activated(at);
    ASSERT_EQ(Probe(form).lout()->text(), " Open ");
    // JACK carries a new connection from a later cycle on: Active Sensing
    // until one arrives.
    bool carried = false;
    for (int i = 0; i < 200 && !carried; ++i) {
      form.MidiOutput1->SendShort(0xFE, 0, 0);
      carried = dump.ReadUntil([&] { return dump.out.find(": fe") != std::string::npos; },
                               std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(carried) << dump.out;

    Probe(form).OpenSYX1()->trigger();
    ASSERT_EQ(MonitorState.DumpCount, static_cast<std::int32_t>(file.size()));
    form.SetSendDelay(kDelay);
    // jack_midi_dump prints frames within the cycle only, and when its lines
    // are read says more of the machine's load than of the pauses: they are
    // measured by a client of the test's own on the same port, in the frames
    // JACK carried each message at.
    testing::Peer watch("kvsyxwatch");
    ASSERT_TRUE(watch.Ok());
    std::istringstream senders(testing::RunToEnd({"jack_lsp", "-c", port.toStdString()}));
    std::string sender;
    std::getline(senders, sender);
    std::getline(senders, sender);
    ASSERT_FALSE(sender.empty()) << "nothing sends to " << port.toStdString();
    testing::RunToEnd({"jack_connect", sender.substr(sender.find_first_not_of(' ')), watch.In()});
    ASSERT_TRUE(testing::WaitConnected(watch.In()));
    ASSERT_EQ(DumpedMessages(dump.out).size(), 0u);

    // A message leaves in the cycle after it was sent: a period of slack,
    // and 20 ms for a cycle that starts a little late.
    constexpr long long kFloor = (kDelay - 1000 * kPeriod / kRate - 20) * kRate / 1000;
    // On a loaded machine a period some client did not finish in time may
    // be lost or moved for some clients and not others; the server tells
    // every client of it, and a run it told of is sent again. What went
    // wrong in a run it did not tell of is the window's fault.
    std::string wrong;
    for (int run = 0; run < 5; ++run) {
      const std::uint64_t xruns = watch.Xruns();
      watch.Clear();
      dump.out.clear();
      Probe(form).SendSYX1()->trigger();
      ASSERT_TRUE(Until([&] { return !form.Sending(); }, 10000));
      EXPECT_EQ(form.StatusText(), "4 of 4 messages (1918 of 1918 bytes) sent");
      EXPECT_TRUE(reports_.empty()) << reports_.front();
      Until(
          [&] {
            dump.ReadUntil([] { return false; }, std::chrono::milliseconds(2));
            return DumpedMessages(dump.out).size() >= messages.size() &&
                   watch.Received().size() >= messages.size();
          },
          5000);
      std::vector<Bytes> bytes;
      for (const Dumped& d : DumpedMessages(dump.out)) bytes.push_back(d.bytes);
      const std::vector<jack_nframes_t> frames = watch.ReceivedFrames();
      wrong.clear();
      if (bytes != messages) {
        wrong += "jack_midi_dump printed other messages, of";
        for (const Bytes& b : bytes) wrong += " " + std::to_string(b.size());
        wrong += " bytes\n";
      }
      if (watch.Received() != messages) wrong += "the watcher received other messages\n";
      for (std::size_t i = 1; wrong.empty() && i < frames.size(); ++i) {
        const long long pause = static_cast<long long>(frames[i] - frames[i - 1]);
        if (pause < kFloor)
          wrong += "pause " + std::to_string(i) + ": " + std::to_string(pause) + " frames, " +
                   std::to_string(kFloor) + " at the least\n";
      }
      if (wrong.empty()) break;
      if (!Until([&] { return watch.Xruns() != xruns; }, 500)) break;
      std::cout << "The server reported overruns during a run; sending again:\n" << wrong;
    }
    form.close();
    EXPECT_EQ(wrong, "");
  }
  SetFileDialogHook(std::move(previousDialog));
}

}  // namespace
}  // namespace korvane
