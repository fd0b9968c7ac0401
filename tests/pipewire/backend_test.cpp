// The JACK back-end on a PipeWire desktop: the same driver over PipeWire's
// libjack and a PipeWire of the test's own, with JACK's example clients
// (run under it too) on the other side. Each case starts its own server.
#include <gtest/gtest.h>
#include <malloc.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_process.h"
#include "platform/mididriver.h"
#include "platform/recorder.h"
#include "support/pipewire_server.h"

extern "C" const char* __lsan_default_suppressions() {
  return korvane::testing::kPipeWireJackLeaks;
}

namespace korvane {
namespace {

using namespace std::chrono_literals;
using testing::JackPortEndingIn;
using testing::Process;
using testing::Recorder;
using Clock = std::chrono::steady_clock;

int InputNumber(MidiDriver& driver, const std::string& name) {
  const std::uint32_t count = driver.midiInGetNumDevs();
  for (std::uint32_t d = 0; d < count; ++d) {
    MIDIINCAPS caps{};
    if (driver.midiInGetDevCaps(d, &caps, sizeof caps) == kMidiOk && name == caps.szPname)
      return static_cast<int>(d);
  }
  return -1;
}

// Polls as the window's timer does, until `done` or the time is up.
template <class Done>
bool PollUntil(Done done, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class PipeWireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::PipeWireInstalled()) GTEST_SKIP() << "PipeWire is not installed";
    ASSERT_TRUE(server_.Ready()) << "no session bus";
    ASSERT_TRUE(server_.Start()) << "pipewire did not start";
    driver_ = CreateMidiDriver();
  }

  MidiHandle OpenInput(const std::string& name, Recorder& recorder) {
    const int device = InputNumber(*driver_, name);
    EXPECT_GE(device, 0) << name;
    MidiHandle h = 0;
    EXPECT_EQ(driver_->midiInOpen(&h, static_cast<std::uint32_t>(device), Recorder::Callback,
                                  recorder.Instance(), CALLBACK_FUNCTION),
              kMidiOk);
    return h;
  }

  testing::PipeWireServer server_;  // outlives the driver
  std::unique_ptr<MidiDriver> driver_;
};

// jack_midiseq plays a note every 1,200 frames (25 ms at 48 kHz); several
// fall into one 4,096-frame period, and each keeps its own time.
TEST_F(PipeWireTest, NotesArriveWithTheTimesOfTheirFrames) {
  Process sequencer({"jack_midiseq", "kvts", "4800", "0", "60", "1200", "2400", "64", "1200"});
  ASSERT_NE(JackPortEndingIn("kvts:out"), "");
  Recorder recorder;
  const MidiHandle h = OpenInput("kvts:out", recorder);
  ASSERT_EQ(driver_->midiInStart(h), kMidiOk);
  recorder.WaitFor([](const auto& r) { return testing::CountOf(r, MIM_DATA) >= 17; }, 15s);
  ASSERT_EQ(driver_->midiInReset(h), kMidiOk);
  ASSERT_EQ(driver_->midiInClose(h), kMidiOk);
  const auto data = recorder.Of(MIM_DATA);
  ASSERT_GE(data.size(), 17u);
  for (std::size_t i = 1; i < data.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "event " << i << " at " << data[i].stamp << " ms");
    EXPECT_NEAR(static_cast<double>(data[i].stamp) - data[i - 1].stamp, 25.0, 1.0);
    const auto status = static_cast<std::uint8_t>(data[i].packed);
    EXPECT_TRUE(status == 0x90 || status == 0x80) << std::hex << data[i].packed;
  }
}

TEST_F(PipeWireTest, APortThatComesAndGoesIsListedAndThenGone) {
  auto sequencer = std::make_unique<Process>(
      std::vector<std::string>{"jack_midiseq", "kvhot", "4800", "0", "60", "2400"});
  ASSERT_TRUE(PollUntil([&] { return InputNumber(*driver_, "kvhot:out") >= 0; }, 5s));
  Recorder recorder;
  const MidiHandle h = OpenInput("kvhot:out", recorder);
  ASSERT_EQ(driver_->midiInStart(h), kMidiOk);
  recorder.WaitFor([](const auto& r) { return testing::CountOf(r, MIM_DATA) >= 2; }, 10s);
  EXPECT_GE(recorder.Of(MIM_DATA).size(), 2u);
  EXPECT_FALSE(driver_->midiInIsGone(h));

  sequencer.reset();
  EXPECT_TRUE(PollUntil([&] { return InputNumber(*driver_, "kvhot:out") < 0; }, 5s));
  EXPECT_TRUE(PollUntil([&] { return driver_->midiInIsGone(h); }, 5s));
  EXPECT_EQ(driver_->midiInClose(h), kMidiOk);
}

// PipeWire's libjack tells a client of the server's end only through the
// plain shutdown callback. The open port must learn it is gone, and once
// the server is back the virtual port is made again and carries notes.
TEST_F(PipeWireTest, ARestartEndsWithThePortReopenedAndNotesFlowing) {
  Recorder recorder;
  MidiHandle h = OpenInput("Korvane In", recorder);
  ASSERT_NE(JackPortEndingIn(":Korvane In"), "");

  server_.Stop();
  EXPECT_TRUE(PollUntil([&] { return driver_->midiInIsGone(h); }, 5s))
      << "the server's end was not noticed";
  EXPECT_TRUE(driver_->MidiSystemMissing());
  EXPECT_EQ(driver_->midiInClose(h), kMidiOk);

  ASSERT_TRUE(server_.Start());
  ASSERT_TRUE(PollUntil([&] { return !driver_->MidiSystemMissing(); }, 5s));
  const std::string port = JackPortEndingIn(":Korvane In");
  ASSERT_NE(port, "");
  recorder.Clear();
  h = OpenInput("Korvane In", recorder);
  ASSERT_EQ(driver_->midiInStart(h), kMidiOk);
  Process sequencer({"jack_midiseq", "kvback", "4800", "0", "62", "2400"});
  ASSERT_NE(JackPortEndingIn("kvback:out"), "");
  Process connect({"jack_connect", "kvback:out", port});
  EXPECT_EQ(connect.Finish(), 0) << connect.err;
  recorder.WaitFor([](const auto& r) { return testing::CountOf(r, MIM_DATA) >= 2; }, 10s);
  EXPECT_GE(recorder.Of(MIM_DATA).size(), 2u);
  EXPECT_FALSE(driver_->midiInIsGone(h));
  EXPECT_EQ(driver_->midiInReset(h), kMidiOk);
  EXPECT_EQ(driver_->midiInClose(h), kMidiOk);
}

// A driver made while no server runs lists nothing of JACK, keeps looking,
// and lists the server's ports once it is there.
TEST_F(PipeWireTest, AServerThatStartsLaterIsFoundAndItsPortsListed) {
  driver_.reset();
  server_.Stop();
  driver_ = CreateMidiDriver();
  EXPECT_TRUE(driver_->MidiSystemMissing());
  EXPECT_LT(InputNumber(*driver_, "Korvane In"), 0);
  const std::uint64_t before = driver_->DeviceListGeneration();

  ASSERT_TRUE(server_.Start());
  Process sequencer({"jack_midiseq", "kvlate", "4800", "0", "60", "2400"});
  ASSERT_NE(JackPortEndingIn("kvlate:out"), "");
  EXPECT_TRUE(PollUntil(
      [&] {
        return driver_->DeviceListGeneration() != before && !driver_->MidiSystemMissing() &&
               InputNumber(*driver_, "kvlate:out") >= 0 && InputNumber(*driver_, "Korvane In") >= 0;
      },
      5s));
}

// The threads of this process, from /proc.
int Threads() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// A client whose server went away keeps two threads and about 200 KB of
// heap of PipeWire's libjack until it is closed: restarts must not add up.
TEST_F(PipeWireTest, RestartsLeaveNoDeadClientsBehind) {
  ASSERT_TRUE(PollUntil([&] { return !driver_->MidiSystemMissing(); }, 5s));
  int threadsAfterFirst = 0;
  std::size_t heapAfterFirst = 0;
  for (int restart = 1; restart <= 5; ++restart) {
    SCOPED_TRACE(::testing::Message() << "restart " << restart);
    server_.Stop();
    ASSERT_TRUE(PollUntil([&] { return driver_->MidiSystemMissing(); }, 5s));
    ASSERT_TRUE(server_.Start());
    ASSERT_TRUE(PollUntil([&] { return !driver_->MidiSystemMissing(); }, 5s));
    if (restart == 1) {
      threadsAfterFirst = Threads();
      heapAfterFirst = ::mallinfo2().uordblks;
    }
  }
  EXPECT_EQ(Threads(), threadsAfterFirst);
  EXPECT_LE(::mallinfo2().uordblks, heapAfterFirst + 64 * 1024) << "memory grows with restarts";
}

}  // namespace
}  // namespace korvane
