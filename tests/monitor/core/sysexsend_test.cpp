// The dump buffer split into messages, the pause setting, and the pacer
// driven through whole sendings by a hand-moved clock.
#include "monitor/core/sysexsend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monitor/core/inifile.h"

namespace korvane {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Action = TSysexPacer::TAction::TKind;
using State = TSysexPacer::TState;
using namespace std::chrono_literals;

// A span pairs a message's start offset with its Size. skipped counts the bytes outside any
// message, broken counts messages cut short by another status byte, and unterminated means the
// buffer ended inside a message.
struct SplitRow {
  const char* name;
  Bytes buffer;
  std::vector<TSysexSpan> messages;
  std::size_t skipped;
  std::size_t broken;
  bool unterminated;
};

// Trace for the channel-message row: F0 01 is abandoned when 0x90 arrives, and 90 40 7F F7 lie
// outside any message, so all six bytes are skipped. The real-time row skips all five bytes,
// because the F7 after the break no longer ends anything.
TEST(SplitSysex, FindsCompleteMessagesAndCountsWhatItLeavesOut) {
  const SplitRow rows[] = {
      {"empty buffer", {}, {}, 0, 0, false},
      {"one message", {0xF0, 0x41, 0x10, 0xF7}, {{0, 4}}, 0, 0, false},
      {"two back to back",
       {0xF0, 0x01, 0xF7, 0xF0, 0x02, 0x03, 0xF7},
       {{0, 3}, {3, 4}},
       0,
       0,
       false},
      {"a message of no data bytes counts", {0xF0, 0xF7}, {{0, 2}}, 0, 0, false},
      {"bytes before, between and after",
       {0x00, 0x7F, 0xF0, 0x01, 0xF7, 0x55, 0xF0, 0xF7, 0x10},
       {{2, 3}, {6, 2}},
       4,
       0,
       false},
      {"last message cut off", {0xF0, 0x01, 0xF7, 0xF0, 0x02, 0x03}, {{0, 3}}, 3, 0, true},
      {"a lone F0", {0xF0}, {}, 1, 0, true},
      {"a lone F7", {0xF7}, {}, 1, 0, false},
      {"a new F0 breaks the message before it",
       {0xF0, 0x01, 0xF0, 0x02, 0xF7},
       {{2, 3}},
       2,
       1,
       false},
      {"a channel message breaks it; the rest is outside",
       {0xF0, 0x01, 0x90, 0x40, 0x7F, 0xF7, 0xF0, 0x05, 0xF7},
       {{6, 3}},
       6,
       1,
       false},
      {"a real-time byte breaks it too", {0xF0, 0x01, 0xF8, 0x02, 0xF7}, {}, 5, 1, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const TSysexSplit split = SplitSysex(row.buffer);
    EXPECT_EQ(split.Messages, row.messages);
    EXPECT_EQ(split.SkippedBytes, row.skipped);
    EXPECT_EQ(split.Broken, row.broken);
    EXPECT_EQ(split.Unterminated, row.unterminated);
    std::size_t bytes = 0;
    for (const auto& m : row.messages) bytes += m.Size;
    EXPECT_EQ(split.MessageBytes, bytes);
    // Every byte is either in a message or counted as left out.
    EXPECT_EQ(split.MessageBytes + split.SkippedBytes, row.buffer.size());
  }
}

// SendDelay defaults to 50. Values are clamped to the range 0 to 2000, text that is not a number
// gives the default, and a key under another section is ignored. A written 2500 reads back as
// 2000, and any text already present stays as a prefix.
TEST(SendDelaySetting, DefaultsAndClampsAndLeavesOtherSectionsAlone) {
  struct Row {
    const char* text;
    std::int32_t expected;
  };
  const Row rows[] = {
      {"", 50},
      {"[Korvane]\nSendDelay=300\n", 300},
      {"[Korvane]\nSendDelay=0\n", 0},
      {"[Korvane]\nSendDelay=-5\n", 0},
      {"[Korvane]\nSendDelay=99999\n", 2000},
      {"[Korvane]\nSendDelay=soon\n", 50},
      {"[MidiSet]\nSendDelay=300\n", 50},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(ReadSendDelay(TIniText(row.text)), row.expected);
  }

  const std::string midiSet = "[MidiSet]\nInport=2\nOutport=1\n";
  TIniText ini(midiSet);
  WriteSendDelay(ini, 2500);
  EXPECT_EQ(ReadSendDelay(ini), 2000);
  EXPECT_EQ(ini.Text().substr(0, midiSet.size()), midiSet);
}

class PacerTest : public ::testing::Test {
 protected:
  // Three messages of 3, 4 and 2 bytes with a stray byte between.
  Bytes buffer_{0xF0, 0x01, 0xF7, 0x00, 0xF0, 0x02, 0x03, 0xF7, 0xF0, 0xF7};
  // A fixed point on the hand-moved clock; no real time passes in these tests.
  TSysexPacer::Clock::time_point t0_ = TSysexPacer::Clock::time_point() + 1h;

  TSysexPacer Make(std::chrono::milliseconds delay) {
    return TSysexPacer(buffer_, SplitSysex(buffer_), delay);
  }

  // Sends the message due at `now` and reports it done `later`.
  static void SendAndComplete(TSysexPacer& pacer, TSysexPacer::Clock::time_point now,
                              TSysexPacer::Clock::time_point later) {
    ASSERT_EQ(pacer.Next(now).Kind, Action::Send);
    pacer.MessageSent(now);
    pacer.MessageDone(later);
  }
};

// The pause counts from the done notice, not from the send. Done at now, plus 7 ms, means a Wait
// until 50 ms later, so 49 ms after the notice it still waits. The bytes sent are 3 + 4 + 2 = 9,
// and the stray 0x00 is reported as left out.
TEST_F(PacerTest, SendsEachMessageAfterThePauseThatFollowsTheDoneNotice) {
  TSysexPacer pacer = Make(50ms);
  EXPECT_EQ(pacer.Refusal(), "");
  pacer.Start(t0_);

  std::vector<Bytes> sent;
  auto now = t0_;
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    auto action = pacer.Next(now);
    ASSERT_EQ(action.Kind, Action::Send);
    EXPECT_EQ(action.Index, i);
    sent.emplace_back(action.Bytes.begin(), action.Bytes.end());
    pacer.MessageSent(now);
    EXPECT_EQ(pacer.MessagesSent(), i + 1);
    // Until the port reports it done, nothing more goes out.
    EXPECT_EQ(pacer.Next(now + 1s).Kind, Action::Wait);
    now += 7ms;
    pacer.MessageDone(now);
    // After the last notice there is no further pause to check.
    if (i == 2) break;
    action = pacer.Next(now + 49ms);
    EXPECT_EQ(action.Kind, Action::Wait);
    EXPECT_EQ(action.Until, now + 50ms);
    now += 50ms;
  }
  EXPECT_EQ(sent, (std::vector<Bytes>{{0xF0, 0x01, 0xF7}, {0xF0, 0x02, 0x03, 0xF7}, {0xF0, 0xF7}}));
  EXPECT_EQ(pacer.State(), State::Finished);
  EXPECT_EQ(pacer.Next(now).Kind, Action::Done);
  EXPECT_EQ(pacer.BytesSent(), 9u);
  EXPECT_EQ(pacer.SummaryText(),
            "3 of 3 messages (9 of 9 bytes) sent; 1 byte outside complete messages was left out");
}

// With a zero pause, Next sends at the very moment the done notice arrives.
TEST_F(PacerTest, NoPauseMeansTheNextMessageGoesAsSoonAsOneIsDone) {
  TSysexPacer pacer = Make(0ms);
  pacer.Start(t0_);
  SendAndComplete(pacer, t0_, t0_);
  EXPECT_EQ(pacer.Next(t0_).Kind, Action::Send);
}

TEST_F(PacerTest, CancelAndFailureStopAndSayWhereTheSendingStood) {
  {
    TSysexPacer pacer = Make(50ms);
    pacer.Start(t0_);
    SendAndComplete(pacer, t0_, t0_);
    pacer.Cancel();
    EXPECT_EQ(pacer.State(), State::Cancelled);
    EXPECT_EQ(pacer.Next(t0_ + 1s).Kind, Action::Done);
    EXPECT_EQ(pacer.MessagesSent(), 1u);
  }
  {
    // The port refuses the second message.
    TSysexPacer pacer = Make(0ms);
    pacer.Start(t0_);
    SendAndComplete(pacer, t0_, t0_);
    ASSERT_EQ(pacer.Next(t0_).Kind, Action::Send);
    // Fail comes before MessageSent, so the count stays at 1 and the text names message 2.
    pacer.Fail("The MIDI port has gone away.");
    EXPECT_EQ(pacer.State(), State::Failed);
    EXPECT_EQ(pacer.FailureText(), "Message 2 of 3 was not sent: The MIDI port has gone away.");
    EXPECT_EQ(pacer.MessagesSent(), 1u);
  }
  {
    // A message that is never reported done.
    TSysexPacer pacer = Make(0ms);
    pacer.Start(t0_);
    ASSERT_EQ(pacer.Next(t0_).Kind, Action::Send);
    pacer.MessageSent(t0_);
    // One millisecond before DoneTimeout's deadline, counted from MessageSent, the pacer still
    // waits. At the deadline it gives up and the sending ends as Failed.
    const auto late = t0_ + TSysexPacer::DoneTimeout(3);
    EXPECT_EQ(pacer.Next(late - 1ms).Kind, Action::Wait);
    EXPECT_EQ(pacer.Next(late).Kind, Action::Done);
    EXPECT_EQ(pacer.State(), State::Failed);
    EXPECT_EQ(pacer.FailureText(),
              "Message 1 of 3 was not sent: the output port did not report it sent");
  }
}

// The junk buffer holds an F7 but no F0, so there is no message at all, and Start on a refused
// pacer ends it as Failed at once.
TEST(SysexPacer, RefusesABufferWithoutAMessageOrWithOneTooLongToSend) {
  const Bytes junk{0x01, 0x02, 0xF7};
  TSysexPacer none(junk, SplitSysex(junk), 50ms);
  EXPECT_EQ(none.Refusal(), "There is no valid Sysex-Message in the buffer");
  none.Start({});
  EXPECT_EQ(none.State(), State::Failed);

  Bytes huge(kSysexSendLimit + 1, 0x11);
  huge.front() = 0xF0;
  huge.back() = 0xF7;
  // A short message placed in front makes the oversized one message 2, so the refusal text's
  // numbering is checked too.
  huge.insert(huge.begin(), {0xF0, 0xF7});
  TSysexPacer tooLong(huge, SplitSysex(huge), 50ms);
  EXPECT_EQ(tooLong.Refusal(),
            "Message 2 of 2 is 65536 bytes long; at most 65535 bytes can be sent as one message. "
            "Nothing was sent.");
}

}  // namespace
}  // namespace korvane
