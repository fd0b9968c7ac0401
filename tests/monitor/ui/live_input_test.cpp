// What the window does with each incoming message: timecode, the Active
// Sensing lamp, the log and the small view, thru, and the dump capture.
#include <QEventLoop>
#include <QScrollBar>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstring>

#include "monitor/ui/messagepump.h"
#include "monitor/ui/recievef.h"
#include "monitor/ui/window_fixture.h"

namespace korvane {
namespace {

// Packs a MIDI Time Code quarter frame as the driver delivers short messages: status 0xF1 in the
// low byte and the data byte in the next, so 0x04 becomes 0x04F1.
std::uint32_t QuarterFrame(std::uint8_t data) {
  return 0xF1u | (std::uint32_t{data} << 8);
}

TEST_F(WindowTest, QuarterFramesSetTheTimecodeDisplay) {
  // 01:02:03:04 with the 25 fps rate code (1 << 1) in piece 7; how the pieces
  // make the time is the timecode unit's own test.
  const std::vector<std::uint8_t> time = {0x04, 0x10, 0x23, 0x30, 0x42, 0x50, 0x61, 0x72};
  for (bool frames : {true, false}) {
    SCOPED_TRACE(frames ? "with frames" : "without frames");
    // Each pass restarts the fixture, so the frames setting clicked on in the first pass does not
    // carry into the second.
    TearDown();
    SetUp();
    TMonitorForm& form = Start();
    // With frames shown the display has four fields; without, it stops at the seconds.
    if (frames) Probe(form).SBframes()->click();
    std::vector<std::uint32_t> messages;
    for (std::uint8_t d : time) messages.push_back(QuarterFrame(d));
    Feed(messages);
    EXPECT_EQ(Probe(form).Ltc()->text(), frames ? "01:02:03:04" : "01:02:03");
    // Never logged or forwarded.
    EXPECT_EQ(MemoLines(), QStringList{"No message yet."});
    EXPECT_TRUE(driver_->SentShort().empty());
  }
}

TEST_F(WindowTest, MessagesBehindAQuarterFrameAreLoggedInOrder) {
  TMonitorForm& form = Start();
  // 0x403C90 is a note on (status 0x90, note 0x3C, velocity 0x40) and 0x003C80 the matching note
  // off; the quarter frame between them is neither logged nor forwarded, and this single piece
  // leaves the display at zero.
  Feed({0x403C90, QuarterFrame(0x04), 0x403E90, 0x003C80});
  EXPECT_EQ(MemoLines(),
            (QStringList{"No message yet.", Line(0x403C90), Line(0x403E90), Line(0x003C80)}));
  EXPECT_EQ(driver_->SentShort(), (std::vector<std::uint32_t>{0x403C90, 0x403E90, 0x003C80}));
  EXPECT_EQ(Probe(form).Ltc()->text(), "00:00:00");
}

TEST_F(WindowTest, ActiveSensingLightsTheLampAndIsLoggedOnlyOnRequest) {
  TMonitorForm& form = Start();
  // Maroon is the lamp's resting colour; red means Active Sensing was seen since the last tick.
  EXPECT_EQ(Background(Probe(form).Lactive()), kMaroon);

  Feed({0xFE});
  EXPECT_EQ(Background(Probe(form).Lactive()), kRed);
  EXPECT_EQ(MemoLines(), QStringList{"No message yet."});
  EXPECT_TRUE(driver_->SentShort().empty());
  // Calls the lamp timer's handler directly instead of waiting for the timer, so the lamp goes out
  // at a known point.
  form.Timer1Timer();
  EXPECT_EQ(Background(Probe(form).Lactive()), kMaroon);

  // With Show Active Sensing on, 0xFE still lights the lamp and is now also logged and sent thru.
  Probe(form).ShowAS1()->trigger();
  Feed({0xFE});
  EXPECT_EQ(Background(Probe(form).Lactive()), kRed);
  ASSERT_EQ(MemoLines().size(), 2);
  EXPECT_EQ(MemoLines()[1], Line(0xFE));
  EXPECT_TRUE(MemoLines()[1].contains("Active Sensing"));
  EXPECT_EQ(driver_->SentShort(), (std::vector<std::uint32_t>{0xFE}));
}

TEST_F(WindowTest, TheLogKeepsAtMost255WholeLinesWithTheNewestInView) {
  TMonitorForm& form = Start();
  std::vector<std::uint32_t> burst;
  QStringList expected{"No message yet."};
  // A note on with note i % 128 and velocity 0x40; for example i = 130 gives 0x400290.
  auto message = [](int i) { return 0x90u | (std::uint32_t(i % 128) << 8) | (0x40u << 16); };
  // 254 notes plus the opening "No message yet." line make exactly 255 lines, the cap, so nothing
  // is dropped yet.
  for (int i = 0; i < 254; ++i) {
    burst.push_back(message(i));
    expected << Line(message(i));
  }
  Feed(burst);  // one handler call: one edit
  EXPECT_EQ(MemoLines(), expected);

  Feed({message(254)});  // the 255th log line removes the first
  expected.removeFirst();
  expected << Line(message(254));
  EXPECT_EQ(MemoLines(), expected);

  burst.clear();
  for (int i = 255; i < 600; ++i) {
    burst.push_back(message(i));
    expected << Line(message(i));
  }
  Feed(burst);
  // Only the newest 255 of the expected lines remain in the log.
  expected = expected.mid(expected.size() - 255);
  EXPECT_EQ(MemoLines(), expected);

  // Lines that wrap still count and go as whole lines.
  for (int i = 0; i < 40; ++i) {
    // A 300-byte dump framed by F0 and F7 gives one log line even when it wraps on screen; each of
    // the 40 pushes out one oldest line, so the log then starts at expected[40].
    std::vector<std::uint8_t> dump(300, static_cast<std::uint8_t>(i));
    dump.front() = 0xF0;
    dump.back() = 0xF7;
    FeedSysex(dump);
  }
  const QStringList lines = MemoLines();
  EXPECT_EQ(lines.size(), 255);
  EXPECT_EQ(lines.first(), expected[40]);
  EXPECT_TRUE(lines.last().contains("Sysex (300)")) << lines.last().toStdString();

  // Lets the view lay out and scroll before its geometry is checked.
  QApplication::processEvents();
  // The rectangle of the last line (EndLine() - 1) lies inside the viewport, so the newest line is
  // in view.
  EXPECT_TRUE(Probe(form).Memo1()->viewport()->rect().contains(
      Probe(form).Memo1()->LineRect(Probe(form).Memo1()->EndLine() - 1)));
  EXPECT_TRUE(reports_.empty());
}

TEST_F(WindowTest, TheSmallViewShowsTheLastTwoLines) {
  TMonitorForm& form = Start();
  // In the small view, Lmess holds the newest line and lvorig the one before it.
  Probe(form).Small1()->trigger();
  Feed({0x403C90});
  EXPECT_EQ(Probe(form).Lmess()->text(), Line(0x403C90));
  EXPECT_TRUE(Probe(form).lvorig()->text().isEmpty());
  Feed({0x403E90});
  EXPECT_EQ(Probe(form).lvorig()->text(), Line(0x403C90));
  EXPECT_EQ(Probe(form).Lmess()->text(), Line(0x403E90));
  Feed({0x7F07B0, 0x0005C0, 0x403C80});
  EXPECT_EQ(Probe(form).lvorig()->text(), Line(0x0005C0));
  EXPECT_EQ(Probe(form).Lmess()->text(), Line(0x403C80));
  // While the small view is up, the log gains no lines.
  EXPECT_EQ(MemoLines(), QStringList{"No message yet."});
  // Logging goes on in the timecode view, unseen.
  Probe(form).TimeCode1()->trigger();
  Feed({0x003C80});
  EXPECT_EQ(Probe(form).Lmess()->text(), Line(0x003C80));
}

TEST_F(WindowTest, ShortAndSystemExclusiveEventsGoThru) {
  Start();
  Feed({0x403C90, 0x7F07B0});
  const std::vector<std::uint8_t> identity = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
  FeedSysex(identity);
  driver_->SyncAndProcess();  // the output's completion of the long message
  EXPECT_EQ(driver_->SentShort(), (std::vector<std::uint32_t>{0x403C90, 0x7F07B0}));
  EXPECT_EQ(driver_->SentLong(), (std::vector<std::vector<std::uint8_t>>{identity}));
  // The opening line, two short messages and one dump line.
  EXPECT_EQ(MemoLines().size(), 4);
}

TEST_F(WindowTest, ThruWithTheOutputClosedIsToldOnceInTheStatusBar) {
  // The first output open fails, so the window starts with thru closed.
  driver_->Fail("midiOutOpen", kMidiErrAllocated);
  TMonitorForm& form = Start();
  ASSERT_EQ(Probe(form).lout()->text(), " Closed ");

  // Two messages that cannot be forwarded give one status text and no error report.
  Feed({0x403C90, 0x403E90});
  EXPECT_EQ(form.StatusText(), "MIDI Output device not open");
  EXPECT_TRUE(reports_.empty());
  // Every event is still logged; the program goes on.
  EXPECT_EQ(MemoLines().size(), 3);

  // Once the status bar shows something else, the same failure does not write over it.
  form.SetStatusText("something else");
  Feed({0x403F90});
  EXPECT_EQ(form.StatusText(), "something else");
  EXPECT_EQ(MemoLines().size(), 4);

  // Only once the output has been open in between is it told again.
  Probe(form).cmbOutput()->activated(0);
  ASSERT_EQ(Probe(form).lout()->text(), " Open ");
  driver_->Fail("midiOutOpen", kMidiErrAllocated);
  Probe(form).cmbOutput()->activated(0);
  ASSERT_EQ(Probe(form).lout()->text(), " Closed ");
  form.SetStatusText("something else");
  Feed({0x404090});
  EXPECT_EQ(form.StatusText(), "MIDI Output device not open");
  EXPECT_TRUE(reports_.empty());
}

TEST_F(WindowTest, ADriverRefusalWhileForwardingIsToldOncePerText) {
  TMonitorForm& form = Start();
  // Every short send is refused from here on, not just the first.
  driver_->Fail("midiOutShortMsg", kMidiErrNotReady, ScriptedDriver::kAlways);
  Feed({0x403C90, 0x403E90});
  EXPECT_FALSE(form.StatusText().isEmpty());
  EXPECT_EQ(MemoLines().size(), 3);
  // The refusal's text is not written again while it stays the same.
  form.SetStatusText("x");
  Feed({0x403F90});
  EXPECT_EQ(form.StatusText(), "x");
  EXPECT_TRUE(reports_.empty());
}

TEST_F(WindowTest, ABufferThatCannotBeGivenBackWaitsForTheNextNotification) {
  TMonitorForm& form = Start();
  // Giving the first dump's buffer back fails, so that dump is not logged yet; the status bar
  // tells of it.
  driver_->Fail("midiInPrepareHeader", kMidiErrNoMemory);
  FeedSysex({0xF0, 0x01, 0xF7});
  EXPECT_FALSE(form.StatusText().isEmpty());
  EXPECT_EQ(MemoLines().size(), 1);
  EXPECT_TRUE(reports_.empty());

  // The next notification logs both dumps, the older one first.
  FeedSysex({0xF0, 0x02, 0xF7});
  const QStringList lines = MemoLines();
  ASSERT_EQ(lines.size(), 3);
  EXPECT_TRUE(lines[1].contains("F0 01 F7")) << lines[1].toStdString();
  EXPECT_TRUE(lines[2].contains("F0 02 F7")) << lines[2].toStdString();
}

TEST_F(WindowTest, NothingIsCapturedOutsideAReception) {
  Start();
  FeedSysex({0xF0, 0x01, 0xF7});
  // With Receiving left at 0, the dump is forwarded but neither counted nor stored.
  EXPECT_EQ(MonitorState.DumpCount, 0);
  EXPECT_EQ(MonitorState.DumpBuffer[0], 0);
}

TEST_F(WindowTest, AReceptionCapturesForwardsAndDoesNotLog) {
  TRecieveForm dialog;
  RecieveForm = &dialog;
  TMonitorForm& form = Start();
  // Receiving set to 1 turns capture on: dumps go into DumpBuffer instead of the log.
  MonitorState.Receiving = 1;
  const std::vector<std::uint8_t> dump = {0xF0, 0x43, 0x00, 0x09, 0x20, 0xF7};
  FeedSysex(dump);
  Feed({0x403C90, QuarterFrame(0x05)});
  driver_->SyncAndProcess();

  EXPECT_EQ(MonitorState.DumpCount, 6);
  EXPECT_TRUE(std::equal(dump.begin(), dump.end(), MonitorState.DumpBuffer.begin()));
  // The dialog shows the byte count as six characters, here "    06".
  EXPECT_EQ(dialog.StRecv->text(), "    06");
  EXPECT_EQ(MemoLines(), QStringList{"No message yet."});
  EXPECT_EQ(driver_->SentLong().size(), 1u);
  EXPECT_EQ(driver_->SentShort(), (std::vector<std::uint32_t>{0x403C90}));
  // During a reception the quarter frame leaves the time unchanged.
  EXPECT_EQ(Probe(form).Ltc()->text(), "00:00:00");
  RecieveForm = nullptr;
}

TEST_F(WindowTest, ADumpBeyondTheBufferIsToldOncePerReception) {
  TRecieveForm dialog;
  RecieveForm = &dialog;
  TMonitorForm& form = Start();
  MonitorState.Receiving = 1;
  // Slots kDumpBufferLast - 1 and kDumpBufferLast are free: F0 and 0x01 are stored, while 0x02 and
  // F7 no longer fit, and the count ends at kDumpBufferSize.
  MonitorState.DumpCount = kDumpBufferLast - 1;  // room for two more bytes
  FeedSysex({0xF0, 0x01, 0x02, 0xF7});
  EXPECT_EQ(MonitorState.DumpCount, kDumpBufferSize);
  EXPECT_EQ(MonitorState.DumpBuffer[kDumpBufferLast], 0x01);
  // The dialog shows the count of the full buffer.
  EXPECT_EQ(dialog.StRecv->text(), "500001");
  EXPECT_EQ(form.StatusText(), kDumpFullText);

  form.SetStatusText("x");
  FeedSysex({0xF0, 0x03, 0xF7});
  EXPECT_EQ(form.StatusText(), "x");
  EXPECT_EQ(MonitorState.DumpCount, kDumpBufferSize);
  // Thru goes on all the same.
  driver_->SyncAndProcess();
  EXPECT_EQ(driver_->SentLong().size(), 2u);

  // The next reception starts from 0 and may overflow (and be told) again.
  MonitorState.DumpCount = 0;
  // Resetting the count as a new reception would lets the overflow be told again; the empty dump
  // F0 F7 fits.
  FeedSysex({0xF0, 0xF7});
  MonitorState.DumpCount = kDumpBufferLast;
  // With one slot left, F0 is stored and 0x04 overflows, so the full text returns.
  FeedSysex({0xF0, 0x04, 0xF7});
  EXPECT_EQ(form.StatusText(), kDumpFullText);
  EXPECT_TRUE(reports_.empty());
  RecieveForm = nullptr;
}

TEST_F(WindowTest, NotificationsArriveThroughTheEventLoop) {
  TMonitorForm& form = Start();
  // With a message pump in place, notifications from the driver thread reach the window through
  // the event loop, not by direct calls.
  TMessagePump pump;
  driver_->FeedShort(0x403C90, 1);
  // Piece 2 carries the low nibble of the seconds, here 3, so the display reads 00:00:03.
  driver_->FeedShort(QuarterFrame(0x23), 2);
  driver_->FeedShort(0x403E90, 3);
  driver_->Sync();
  // Runs the event loop for at most 200 turns of 10 ms until all three lines have arrived.
  for (int i = 0; i < 200 && MemoLines().size() < 3; ++i)
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(MemoLines().size(), 3);
  EXPECT_EQ(Probe(form).Ltc()->text(), "00:00:03");

  // The lamp timer's tick lets waiting notifications run before it puts the lamp out.
  driver_->FeedShort(0xFE, 4);
  driver_->Sync();
  // The tick first handles the waiting 0xFE, which lights the lamp, and then puts it out; the
  // queue is left empty.
  form.Timer1Timer();
  EXPECT_EQ(Background(Probe(form).Lactive()), kMaroon);
  EXPECT_EQ(MessageQueue::Instance().Pending(), 0u);
}

// One input and one output; whatever goes out comes straight back in, on the
// sending thread, until `returns` messages have come back: input that never
// lets the ring run empty.
class FeedbackDriver final : public MidiDriver {
 public:
  // returns_ counts the echoes still to come; each forwarded message uses one while any remain.
  explicit FeedbackDriver(std::uint64_t returns) : returns_(returns) {}
  // Calls the callback stored at open as a MIM_DATA notification on the input, on the calling
  // thread.
  void Emit(std::uint32_t packed) { callback_(kIn, MIM_DATA, instance_, packed, 0); }
  std::uint64_t Sent() const { return sent_; }

  std::uint32_t midiInGetNumDevs() override { return 1; }
  MidiResult midiInGetDevCaps(std::uint32_t, MIDIINCAPS* caps, std::uint32_t) override {
    *caps = MIDIINCAPS{};
    std::strcpy(caps->szPname, "Feedback In");
    return kMidiOk;
  }
  MidiResult midiInOpen(MidiHandle* handle, std::uint32_t, MidiCallback callback,
                        std::uintptr_t instance, std::uint32_t) override {
    callback_ = callback;
    instance_ = instance;
    *handle = kIn;
    return kMidiOk;
  }
  MidiResult midiInPrepareHeader(MidiHandle, MIDIHDR*, std::uint32_t) override { return kMidiOk; }
  MidiResult midiInAddBuffer(MidiHandle, MIDIHDR*, std::uint32_t) override { return kMidiOk; }
  MidiResult midiInStart(MidiHandle) override { return kMidiOk; }
  MidiResult midiInReset(MidiHandle) override { return kMidiOk; }
  MidiResult midiInUnprepareHeader(MidiHandle, MIDIHDR*, std::uint32_t) override { return kMidiOk; }
  MidiResult midiInClose(MidiHandle) override { return kMidiOk; }
  std::uint32_t midiOutGetNumDevs() override { return 1; }
  MidiResult midiOutGetDevCaps(std::uint32_t, MIDIOUTCAPS* caps, std::uint32_t) override {
    *caps = MIDIOUTCAPS{};
    std::strcpy(caps->szPname, "Feedback Out");
    return kMidiOk;
  }
  MidiResult midiOutOpen(MidiHandle* handle, std::uint32_t, MidiCallback, std::uintptr_t,
                         std::uint32_t) override {
    *handle = kOut;
    return kMidiOk;
  }
  MidiResult midiOutClose(MidiHandle) override { return kMidiOk; }
  MidiResult midiOutShortMsg(MidiHandle, std::uint32_t packed) override {
    // A slow device: the flood lasts several of the pump's turns on any machine.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(2);
    // A busy wait of 2 microseconds for each send.
    while (std::chrono::steady_clock::now() < until) {
    }
    ++sent_;
    // The send after the last echo is not echoed, so one initial message plus kReturns echoes give
    // kReturns + 1 sends in all.
    if (returns_ > 0) {
      --returns_;
      Emit(packed);
    }
    return kMidiOk;
  }
  MidiResult midiOutPrepareHeader(MidiHandle, MIDIHDR*, std::uint32_t) override { return kMidiOk; }
  MidiResult midiOutLongMsg(MidiHandle, MIDIHDR*, std::uint32_t) override { return kMidiOk; }
  MidiResult midiOutUnprepareHeader(MidiHandle, MIDIHDR*, std::uint32_t) override {
    return kMidiOk;
  }

 private:
  // Fixed handle values that tell the input and the output apart.
  static constexpr MidiHandle kIn = 0xA0;
  static constexpr MidiHandle kOut = 0xB0;
  MidiCallback callback_ = nullptr;
  std::uintptr_t instance_ = 0;
  std::uint64_t returns_;
  std::uint64_t sent_ = 0;
};

// Input that comes faster than the window takes it must not shut out the
// event loop: painting, timers and the user get their turns while it lasts,
// and nothing is left behind when it stops.
TEST_F(WindowTest, AFloodOfInputLeavesTheEventLoopItsTurns) {
  constexpr std::uint64_t kReturns = 100000;
  FeedbackDriver feedback(kReturns);
  TMessagePump pump;
  TMonitorForm form(feedback);
  form.show();
  QApplication::processEvents();
  ASSERT_EQ(Probe(form).lopen()->text(), " Open ");
  ASSERT_EQ(Probe(form).lout()->text(), " Open ");

  QEventLoop loop;
  QTimer tick;
  bool sawPartTaken = false;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    // A tick that runs while only part of the flood has been forwarded shows the timer got its
    // turn during the flood.
    if (feedback.Sent() > 0 && feedback.Sent() <= kReturns) sawPartTaken = true;
    // Quits once every message, the first one included, has gone out.
    if (feedback.Sent() > kReturns) loop.quit();
  });
  QTimer::singleShot(60000, &loop, &QEventLoop::quit);  // a last resort only
  tick.start(1);
  // The first message starts the loop of echoes once the event loop runs.
  feedback.Emit(0x403C90);
  loop.exec();

  EXPECT_TRUE(sawPartTaken);
  EXPECT_EQ(feedback.Sent(), kReturns + 1);
  // The log keeps only its cap of 255 lines after the flood.
  EXPECT_EQ(form.MemoLineCount(), 255);
  Probe(form).Close1()->trigger();
  // Drains whatever the queue still holds before the form and the driver on the stack are
  // destroyed.
  MessageQueue::Instance().ProcessMessages();
}

}  // namespace
}  // namespace korvane
