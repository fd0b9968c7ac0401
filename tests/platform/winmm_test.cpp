// The winmm back-end, on whatever devices the machine has. Under Wine there
// are none: the tests check the counts, the errors and winmm's own texts,
// the built-in devices listed after winmm's, and the demo's input crossing
// from its thread to this one through the ring and the wake-up event.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "midi/midiin.h"
#include "midi/midiout.h"
#include "platform/builtin/driver.h"
#include "platform/message_queue.h"
#include "platform/recorder.h"
#include "platform/winmm/driver.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using testing::Recorder;

std::string InText(MidiDriver& driver, MidiResult code) {
  char text[256] = {};
  EXPECT_EQ(driver.midiInGetErrorText(code, text, sizeof text), kMidiOk) << code;
  return text;
}

TEST(Winmm, DeviceNumbersPastTheCountAreRefused) {
  auto driver = CreateWinmmDriver();
  const std::uint32_t ins = driver->midiInGetNumDevs();
  const std::uint32_t outs = driver->midiOutGetNumDevs();
  MIDIINCAPS in{};
  MIDIOUTCAPS out{};
  EXPECT_EQ(driver->midiInGetDevCaps(ins, &in, sizeof in), kMidiErrBadDeviceId);
  EXPECT_EQ(driver->midiOutGetDevCaps(outs, &out, sizeof out), kMidiErrBadDeviceId);
  EXPECT_EQ(driver->midiInGetDevCaps(0, &in, 10), kMidiErrInvalidParam);
  MidiHandle h = 0;
  Recorder recorder;
  EXPECT_EQ(driver->midiInOpen(&h, ins, Recorder::Callback, recorder.Instance(), CALLBACK_FUNCTION),
            kMidiErrBadDeviceId);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(
      driver->midiOutOpen(&h, outs, Recorder::Callback, recorder.Instance(), CALLBACK_FUNCTION),
      kMidiErrBadDeviceId);
  EXPECT_EQ(driver->midiInOpen(&h, 0, Recorder::Callback, 0, 0x50000), kMidiErrInvalidFlag);
  // Handles that winmm never gave: refused before they reach it.
  for (MidiHandle bad : {MidiHandle{0}, MidiHandle{12345}}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(driver->midiInStart(bad), kMidiErrInvalidHandle);
    EXPECT_EQ(driver->midiInClose(bad), kMidiErrInvalidHandle);
    EXPECT_EQ(driver->midiOutShortMsg(bad, 0x90), kMidiErrInvalidHandle);
    EXPECT_EQ(driver->midiOutClose(bad), kMidiErrInvalidHandle);
  }
  EXPECT_TRUE(recorder.Of(MIM_OPEN).empty());
}

TEST(Winmm, ErrorTextsAreWinmmsOwnAndTheProgramsDriverUsesThem) {
  auto winmm = CreateWinmmDriver();
  auto program = CreateMidiDriver();
  for (MidiResult code : {kMidiErrBadDeviceId, kMidiErrAllocated, kMidiErrInvalidHandle,
                          kMidiErrNoDriver, kMidiErrUnprepared, kMidiErrStillPlaying}) {
    SCOPED_TRACE(code);
    const std::string text = InText(*winmm, code);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(InText(*program, code), text);
    char out[256] = {};
    ASSERT_EQ(program->midiOutGetErrorText(code, out, sizeof out), kMidiOk);
    EXPECT_FALSE(std::string(out).empty());
  }
  char text[256];
  EXPECT_EQ(winmm->midiInGetErrorText(12345, text, sizeof text), kMidiErrBadErrorNumber);
}

// The ports' own messages for a device the machine does not have; the
// driver's texts come from winmm.
TEST(Winmm, PortsTellADeviceThatIsNotInstalled) {
  auto driver = CreateMidiDriver();
  TMidiInput input(*driver);
  TMidiOutput output(*driver);
  try {
    input.SetProductName("No Such Device");
    ADD_FAILURE() << "no error";
  } catch (const EMidiInputError& e) {
    EXPECT_STREQ(e.what(), "MIDI Input Device No Such Device not installed ");
  }
  try {
    output.SetProductName("No Such Device");
    ADD_FAILURE() << "no error";
  } catch (const EmidioutputError& e) {
    EXPECT_STREQ(e.what(), "MIDI output Device No Such Device not installed");
  }
  auto winmm = CreateWinmmDriver();
  EXPECT_EQ(input.DriverErrorText(kMidiErrBadDeviceId), InText(*winmm, kMidiErrBadDeviceId));
}

TEST(Winmm, TheProgramsDriverListsTheBuiltInDevicesAfterWinmms) {
  auto winmm = CreateWinmmDriver();
  auto driver = CreateMidiDriver();
  const std::uint32_t ins = winmm->midiInGetNumDevs();
  const std::uint32_t outs = winmm->midiOutGetNumDevs();
  ASSERT_EQ(driver->midiInGetNumDevs(), ins + 2);
  ASSERT_EQ(driver->midiOutGetNumDevs(), outs + 1);
  MIDIINCAPS in{};
  ASSERT_EQ(driver->midiInGetDevCaps(ins, &in, sizeof in), kMidiOk);
  EXPECT_STREQ(in.szPname, kDemoInputName);
  ASSERT_EQ(driver->midiInGetDevCaps(ins + 1, &in, sizeof in), kMidiOk);
  EXPECT_STREQ(in.szPname, kLoopbackName);
  MIDIOUTCAPS out{};
  ASSERT_EQ(driver->midiOutGetDevCaps(outs, &out, sizeof out), kMidiOk);
  EXPECT_STREQ(out.szPname, kLoopbackName);
}

// The demo plays from a thread of its own: its callback fills the ring and
// raises the queue's wake-up event, and this thread waits on that event.
TEST(Winmm, DemoInputCrossesThreadsThroughTheRingAndTheWakeUpEvent) {
  auto driver = CreateMidiDriver();
  TMidiInput input(*driver);
  input.SetProductName(kDemoInputName);
  std::vector<std::unique_ptr<TMyMidiEvent>> events;
  input.OnMidiInput = [&](TMidiInput& port) {
    while (port.EventCount() > 0) events.push_back(port.TakeEvent());
  };
  input.Open();
  ASSERT_EQ(input.State(), TPortState::stOpen);
  input.Start();
  auto seen = [&](std::uint8_t status) {
    for (const auto& e : events)
      if (e->StatusByte == status) return true;
    return false;
  };
  const auto until = std::chrono::steady_clock::now() + 10s;
  int wakeUps = 0;
  while (!(seen(0xF1) && seen(0xFE) && seen(0xF0)) && std::chrono::steady_clock::now() < until) {
    if (MessageQueue::Instance().Wakeup().Wait(100)) ++wakeUps;
    MessageQueue::Instance().ProcessMessages();
  }
  input.Close();
  EXPECT_TRUE(seen(0xF1)) << "quarter frames";
  EXPECT_TRUE(seen(0xFE)) << "active sensing";
  EXPECT_TRUE(seen(0xF0)) << "the identity reply";
  EXPECT_GT(wakeUps, 0);
}

}  // namespace
}  // namespace korvane
