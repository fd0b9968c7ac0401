// The window and the console program share one road for incoming messages:
// fed the same stream, the window's log and the console's lines agree line
// for line, decoded column included, and so do their counts.
#include "monitor/core/liveinput.h"
#include "monitor/ui/window_fixture.h"  // first: it brings the ports in before Qt's `slots`

namespace korvane {
namespace {

struct Message {
  std::uint32_t packed = 0;           // a short message, when no bytes are given
  std::vector<std::uint8_t> sysex{};  // a system-exclusive message
};

class LiveParityTest : public WindowTest {
 protected:
  // The console's side, as korvane-cli's monitor opens its input: on the
  // second input device, fed the same messages with the same stamps.
  void StartConsole(const TEventFilter& filter) {
    console_ = std::make_unique<TMidiInput>(*driver_);
    console_->SetCapacity(kMaxRingSlots);
    console_->SetSysexBufferCount(64);
    console_->SetDeviceID(1);
    console_->Open();
    console_->Start();
    flags_.ShowActiveSensing = 1;
    live_ = std::make_unique<TLiveInput>(flags_, timecode_, nullptr, log_);
    live_->SetFilter(filter);
    console_->OnMidiInput = [this](TMidiInput& port) { live_->TakeFrom(port); };
  }

  void FeedBoth(const std::vector<Message>& stream) {
    for (const Message& m : stream) {
      for (std::uint32_t device : {0u, 1u}) {
        if (m.sysex.empty())
          driver_->FeedShort(m.packed, 0x1234, device);
        else
          driver_->FeedSysex(m.sysex, 0x1234, device);
      }
    }
    driver_->SyncAndProcess();
  }

  QStringList WindowLines() const {
    QStringList lines = MemoLines();
    if (!lines.isEmpty() && lines[0] == kNoMessageText) lines.removeFirst();
    return lines;
  }

  TInputFlags flags_;
  TQuarterFrames timecode_;
  QStringList consoleLines_;
  TTextLog log_{[this](const std::string& line) { consoleLines_ << QString::fromStdString(line); },
                true};
  std::unique_ptr<TLiveInput> live_;
  std::unique_ptr<TMidiInput> console_;
};

TEST_F(LiveParityTest, SameStreamSameLinesAndCounts) {
  std::uint32_t clockClass = 0;
  std::string error;
  ASSERT_TRUE(ParseClassList("clock", clockClass, error)) << error;
  const TEventFilter filter(clockClass, 0);

  TMonitorForm& form = Start();
  Probe(form).ShowAS1()->trigger();  // the console logs Active Sensing; the window on request
  Probe(form).Decoded1()->trigger();
  form.SetFilter(filter);
  StartConsole(filter);

  const std::vector<Message> stream = {
      {0x643C90},                                                   // note on: decoded
      {0x000790 | 0x40u << 16},                                     // note on, low note
      {0x7F07B3},                                                   // controller: volume
      {0x05C0},                                                     // program change
      {0x4000E0},                                                   // pitch bend, centre
      {0xF8},                                                       // clock: hidden
      {0xFA},                                                       // start
      {0xFE},                                                       // active sensing
      {0, {0xF0, 0x7E, 0x7F, 0x06, 0x02, 0xF7}},                    // universal: identity request
      {0, {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}},  // a maker's block
      {0xF8},
      {0x003C80},  // note off
  };
  FeedBoth(stream);

  const QStringList window = WindowLines();
  EXPECT_EQ(window, consoleLines_);
  EXPECT_EQ(window.size(), 10);
  // The decoded column is there, at the same place, in both.
  ASSERT_FALSE(window.isEmpty());
  EXPECT_TRUE(window[0].contains("C4")) << window[0].toStdString();

  form.UpdateLogStatus();
  EXPECT_EQ(Probe(form).Log().Lfiltered->text(),
            QStringLiteral("Filtered: %1 hidden").arg(live_->Counts().Hidden));
  EXPECT_EQ(live_->Counts().Messages, stream.size());
  EXPECT_EQ(live_->Counts().Logged, static_cast<std::uint64_t>(consoleLines_.size()));
  live_->TakeLossCounts(*console_);
  EXPECT_EQ(form.LostCount(), live_->Loss().Total());
  EXPECT_EQ(LiveSummaryText(live_->Counts(), live_->Loss().Total(), true),
            "12 messages, 0 lost, 2 hidden");
  console_->OnMidiInput = nullptr;
  console_->Close();
}

}  // namespace
}  // namespace korvane
