// The main window (offscreen) on a real ALSA sequencer, run inside the test
// machine (see vm.sh): amidi writes bytes into VirMIDI 0-0, the window reads
// that port and forwards to "Midi Through", and a listener of ours
// (alsa_peer) prints what comes out. What leaves thru and what the log
// keeps must both be what was played.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QTemporaryDir>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "alsa/alsa_support.h"
#include "cli/cli_process.h"
#include "monitor/core/monitorstate.h"
#include "monitor/ui/errorreport.h"
#include "monitor/ui/korvanep.h"  // first: see the note on `slots` in it
#include "monitor/ui/messagepump.h"
#include "monitor/ui/window_probe.h"
#include "platform/mididriver.h"

namespace korvane {
namespace {

using testing::Bytes;
using testing::Process;

template <class Done>
bool Until(Done done, int limitMs = 30000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > limitMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

void Choose(QComboBox* box, const QString& name) {
  const int at = box->findText(name);
  ASSERT_GE(at, 0) << name.toStdString();
  box->setCurrentIndex(at);
  emit box->activated(at);
}

class AlsaWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::access("/dev/snd/seq", R_OK | W_OK), 0) << "no ALSA sequencer: run in vm.sh";
    ::setenv("KORVANE_MIDI_API", "alsa", 1);
    ASSERT_TRUE(folder_.isValid());
    previousFolder_ = QDir::currentPath();
    QDir::setCurrent(folder_.path());
    previousHook_ =
        SetErrorReportHook([this](const std::string& text) { reports_.push_back(text); });
  }
  void TearDown() override {
    if (previousHook_) SetErrorReportHook(std::move(previousHook_));
    if (!previousFolder_.isEmpty()) QDir::setCurrent(previousFolder_);
  }

  // One round of a fresh window reading VirMIDI 0-0 with thru to Midi
  // Through, a listener of ours on Midi Through: `played` goes in with
  // amidi, `expected` must leave thru and the log must keep `logged`, one
  // message each (a system-exclusive one whole). False when a reader fell
  // behind: the sequencer has no flow control between clients, and a
  // reader that lags by more than its pool loses what the pool held, which
  // the test machine on a loaded host does now and then. The window counts
  // such a loss; the listener says "overrun". Such a round says nothing of
  // the forwarding.
  bool Round(const Bytes& played, const Bytes& expected, const std::vector<Bytes>& logged) {
    std::destroy_at(&MonitorState);
    std::construct_at(&MonitorState);
    Process listener({testing::PeerPath(), "listen", "kvwin"});
    EXPECT_TRUE(listener.OutContains("ready")) << listener.err;
    EXPECT_EQ(testing::RunTool({"aconnect", "Midi Through:0", "kvwin:0"}), 0);

    std::unique_ptr<MidiDriver> driver = CreateMidiDriver();
    TMonitorForm form(*driver);
    form.show();
    TLogPanel& log = Probe(form).Log();
    log.SetHistorySize(10000);  // the whole round, a long message's blocks too
    const QString in = QStringLiteral("VirMIDI 0-0");
    const QString thru = QStringLiteral("Midi Through Port-0");
    EXPECT_TRUE(Until([&] {
      return Probe(form).cmbInput()->findText(in) >= 0 &&
             Probe(form).cmbOutput()->findText(thru) >= 0;
    }));
    Choose(Probe(form).cmbInput(), in);
    Choose(Probe(form).cmbOutput(), thru);
    EXPECT_EQ(Probe(form).lopen()->text(), " Open ");

    const std::string path = folder_.filePath(QStringLiteral("played.bin")).toStdString();
    testing::WriteFileBytes(path, played);
    Process amidi({"amidi", "-p", "hw:0,0", "-s", path});
    testing::Heard heard(listener.out);
    const auto overran = [&] { return listener.out.find("overrun") != std::string::npos; };
    const auto lost = [&] {
      log.UpdateStatus();
      const QString text = log.Llost->text();
      return log.Llost->isVisibleTo(&form) && text.startsWith(QStringLiteral("Lost: "))
                 ? text.mid(6).toULongLong()
                 : 0u;
    };
    const auto lastEnds = [&] {
      const TEventHistory& history = log.History();
      return history.Size() > 0 && history.Record(history.End() - 1).SysexEnds;
    };
    // The window's thread takes its turns while the listener is read: a
    // test that held it would be the reader that falls behind.
    Until(
        [&] {
          listener.ReadUntil([] { return false; }, std::chrono::milliseconds(2));
          return (heard.Get().size() >= expected.size() && lastEnds()) || overran() || lost() > 0;
        },
        60000);
    EXPECT_EQ(amidi.Finish(std::chrono::seconds(60)), 0) << amidi.err;
    Until([] { return false; }, 300);  // anything more would show now
    listener.ReadUntil([] { return false; }, std::chrono::milliseconds(100));
    if (lost() > 0) {
      std::cout << "the window fell behind: " << log.Llost->text().toStdString() << "\n";
      return false;
    }
    if (overran()) {
      std::cout << "the listener fell behind\n";
      return false;
    }
    testing::ExpectSameBytes(heard.Get(), expected);

    // The log, a message a line (a long message at the line of its last
    // block, with all its blocks' bytes).
    std::vector<Bytes> kept;
    const TEventHistory& history = log.History();
    for (std::uint64_t line = history.First(); line < history.End(); ++line) {
      const TEventRecord& record = history.Record(line);
      if (record.Kind == TEventRecord::TKind::NoMessage) continue;
      if (record.SysexStored == 0) {
        std::uint8_t bytes[3];
        kept.emplace_back(bytes, bytes + history.MessageBytes(line, bytes, sizeof bytes));
      } else if (record.SysexEnds) {
        const std::optional<TKeptSysex> span = history.KeptSysex(line);
        EXPECT_TRUE(span && span->Whole) << "line " << line;
        if (span) kept.push_back(history.KeptSysexBytes(*span));
      }
    }
    EXPECT_EQ(kept.size(), logged.size());
    for (std::size_t i = 0; i < std::min(kept.size(), logged.size()); ++i) {
      SCOPED_TRACE("message " + std::to_string(i));
      testing::ExpectSameBytes(kept[i], logged[i]);
    }
    EXPECT_TRUE(reports_.empty()) << reports_.front();
    form.close();
    return true;
  }

  QTemporaryDir folder_;
  QString previousFolder_;
  ErrorReportHook previousHook_;
  std::vector<std::string> reports_;
  TMessagePump pump_;
};

// Notes with running status, real-time bytes inside a system-exclusive
// message, and a 64 KiB message: all of it leaves thru byte for byte, and
// the log keeps each message as it came, with nothing counted as lost.
TEST_F(AlsaWindowTest, EveryByteLeavesThruAndEveryMessageIsLogged) {
  const Bytes notes = {0x90, 0x3C, 0x40, 0x3C, 0x00, 0x80, 0x3C, 0x00, 0xC0, 0x05};
  const Bytes realtimeInside = {0xF0, 0x7D, 0x01, 0xF8, 0x02, 0xFA, 0x03, 0xF7};
  const Bytes big = testing::Sysex(65536, 4);
  Bytes played = notes;
  played.insert(played.end(), realtimeInside.begin(), realtimeInside.end());
  played.insert(played.end(), big.begin(), big.end());
  // Running status comes out written in full; the real-time bytes go at
  // once, ahead of the message they came in.
  Bytes expected = {0x90, 0x3C, 0x40, 0x90, 0x3C, 0x00, 0x80, 0x3C, 0x00, 0xC0,
                    0x05, 0xF8, 0xFA, 0xF0, 0x7D, 0x01, 0x02, 0x03, 0xF7};
  expected.insert(expected.end(), big.begin(), big.end());
  const std::vector<Bytes> logged = {{0x90, 0x3C, 0x40},
                                     {0x90, 0x3C, 0x00},
                                     {0x80, 0x3C, 0x00},
                                     {0xC0, 0x05},
                                     {0xF8},
                                     {0xFA},
                                     {0xF0, 0x7D, 0x01, 0x02, 0x03, 0xF7},
                                     big};
  bool heardWhole = false;
  for (int round = 0; round < 3 && !heardWhole && !HasFailure(); ++round)
    heardWhole = Round(played, expected, logged);
  EXPECT_TRUE(heardWhole) << "a reader fell behind in every round";
}

}  // namespace
}  // namespace korvane
