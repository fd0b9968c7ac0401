// The JACK back-end over a real JACK server, end to end through the ports.
// The suite starts its own server under a private name (and stops it at the
// end); some tests start one more of their own. JACK's own example clients,
// a Python RtMidi client and a small libjack client of ours play the other
// side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "midi/midiin.h"
#include "midi/midiout.h"
#include "platform/jack/driver.h"
#include "platform/recorder.h"
#include "support/jack_server.h"
#include "support/scoped_env.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using testing::Child;
using testing::JackPortEndingIn;
using testing::Peer;
using testing::Recorder;
using testing::RunToEnd;
using testing::SysexOf;
using testing::TestBuffer;
using testing::WaitConnected;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// One JACK server for the tests that need no server of their own, under a
// name of its own so that it never meets a server the user runs. It starts
// with the first test that needs it: JACK runs only a few servers per
// machine, and a test with a server of its own should not hold two.
class SuiteServer : public ::testing::Environment {
 public:
  static bool Installed() { return testing::JackServer::Installed(); }
  // True once the server runs; the reason is in Failure() otherwise.
  static bool Ensure() {
    if (server_ == nullptr) {
      server_ = std::make_unique<testing::JackServer>("korvane-test");
      running_ = server_->Start();
      if (!running_) failure_ = server_->Failure();
    }
    return running_;
  }
  static std::string Failure() { return failure_; }

  void SetUp() override { env_ = std::make_unique<ScopedEnv>("KORVANE_MIDI_API", "jack"); }
  void TearDown() override {
    server_.reset();
    env_.reset();
  }

 private:
  static inline std::unique_ptr<testing::JackServer> server_;
  static inline bool running_ = false;
  static inline std::string failure_;
  std::unique_ptr<ScopedEnv> env_;
};

const auto* const kServer = ::testing::AddGlobalTestEnvironment(new SuiteServer);

// A test that starts (and may stop) a server of its own.
class JackOwnServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SuiteServer::Installed()) GTEST_SKIP() << "jackd is not installed";
  }
};

class JackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SuiteServer::Installed()) GTEST_SKIP() << "jackd is not installed";
    ASSERT_TRUE(SuiteServer::Ensure()) << SuiteServer::Failure();
    driver_ = CreateMidiDriver();
  }

  // Dispatches the UI thread's messages until `done` or the time is up.
  template <class Done>
  bool PumpUntil(Done done, std::chrono::milliseconds limit = 10s) {
    const auto until = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() >= until) return false;
      pollfd p{MessageQueue::Instance().WakeFd(), POLLIN, 0};
      ::poll(&p, 1, 10);
      MessageQueue::Instance().ProcessMessages();
    }
    return true;
  }

  // An input port on the named device that keeps every event it is told of.
  std::unique_ptr<TMidiInput> OpenInput(const std::string& device) {
    auto input = std::make_unique<TMidiInput>(*driver_);
    input->SetProductName(device);
    input->OnMidiInput = [this](TMidiInput& port) {
      while (port.EventCount() > 0) events_.push_back(port.TakeEvent());
    };
    input->Open();
    EXPECT_EQ(input->State(), TPortState::stOpen) << device;
    input->Start();
    return input;
  }

  std::unique_ptr<MidiDriver> driver_;
  std::vector<std::unique_ptr<TMyMidiEvent>> events_;
};

TEST_F(JackTest, RealPortsComeFirstThenOurVirtualOnesThenTheBuiltInDevices) {
  Child sequencer({"jack_midiseq", "kvseq", "4800", "0", "60", "2400"});
  ASSERT_NE(JackPortEndingIn("kvseq:out"), "");
  std::vector<std::string> inputs, outputs;
  const std::uint32_t nIn = driver_->midiInGetNumDevs();
  for (std::uint32_t d = 0; d < nIn; ++d) {
    MIDIINCAPS caps{};
    ASSERT_EQ(driver_->midiInGetDevCaps(d, &caps, sizeof caps), kMidiOk);
    inputs.push_back(caps.szPname);
  }
  const std::uint32_t nOut = driver_->midiOutGetNumDevs();
  for (std::uint32_t d = 0; d < nOut; ++d) {
    MIDIOUTCAPS caps{};
    ASSERT_EQ(driver_->midiOutGetDevCaps(d, &caps, sizeof caps), kMidiOk);
    outputs.push_back(caps.szPname);
  }
  ASSERT_GE(inputs.size(), 4u);
  EXPECT_EQ(inputs[0], "kvseq:out");
  EXPECT_EQ((std::vector<std::string>(inputs.end() - 3, inputs.end())),
            (std::vector<std::string>{"Korvane In", "Korvane Demo", "Korvane Loopback"}));
  ASSERT_GE(outputs.size(), 2u);
  EXPECT_EQ((std::vector<std::string>(outputs.end() - 2, outputs.end())),
            (std::vector<std::string>{"Korvane Thru", "Korvane Loopback"}));
}

TEST_F(JackTest, NotesFromMidiseqReachTheInputPortWithRisingTimeStamps) {
  // A loop of 0.1 s: C4 for 50 ms from its start, E4 for 25 ms from its middle.
  Child sequencer({"jack_midiseq", "kvseq", "4800", "0", "60", "2400", "2400", "64", "1200"});
  ASSERT_NE(JackPortEndingIn("kvseq:out"), "");
  auto input = OpenInput("kvseq:out");
  ASSERT_TRUE(PumpUntil([&] { return events_.size() >= 16; }));
  input->Close();

  std::uint32_t last = 0;
  int ons = 0;
  for (const auto& e : events_) {
    SCOPED_TRACE(::testing::Message()
                 << std::hex << int{e->StatusByte} << " " << int{e->DataByte1});
    EXPECT_TRUE(e->StatusByte == 0x90 || e->StatusByte == 0x80);
    EXPECT_TRUE(e->DataByte1 == 60 || e->DataByte1 == 64);
    EXPECT_EQ(e->DataByte2, 0x40);
    EXPECT_EQ(e->SysexData, nullptr);
    EXPECT_GE(e->TimeStamp, last);
    last = e->TimeStamp;
    ons += e->StatusByte == 0x90;
  }
  EXPECT_GE(ons, 6);
  EXPECT_GT(events_.back()->TimeStamp, events_.front()->TimeStamp);
}

// Two ports alike in their first 31 bytes, as every port of a multi-port
// USB interface is: each is listed under a name of its own, and the name
// chosen opens that port, not its neighbour.
TEST_F(JackTest, PortsAlikeInTheirFirstBytesAreListedApartAndOpenedByTheirOwnName) {
  const std::string client = "usb-midi-interface-with-a-long-name-";
  Child first({"jack_midiseq", client + "1", "4800", "0", "60", "2400"});
  Child second({"jack_midiseq", client + "2", "4800", "0", "64", "2400"});
  ASSERT_NE(JackPortEndingIn(client + "1:out"), "");
  ASSERT_NE(JackPortEndingIn(client + "2:out"), "");
  std::vector<std::string> names;
  const std::uint32_t count = driver_->midiInGetNumDevs();
  for (std::uint32_t d = 0; d < count; ++d) {
    MIDIINCAPS caps{};
    ASSERT_EQ(driver_->midiInGetDevCaps(d, &caps, sizeof caps), kMidiOk);
    names.emplace_back(caps.szPname);
  }
  auto endingIn = [&](const std::string& end) {
    for (const std::string& name : names)
      if (name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0)
        return name;
    return std::string();
  };
  const std::string one = endingIn("1:out"), two = endingIn("2:out");
  ASSERT_FALSE(one.empty()) << ::testing::PrintToString(names);
  ASSERT_FALSE(two.empty()) << ::testing::PrintToString(names);
  EXPECT_NE(one, two);
  EXPECT_LE(two.size(), 31u);

  auto input = OpenInput(two);
  ASSERT_TRUE(PumpUntil([&] { return events_.size() >= 4; }));
  input->Close();
  for (const auto& e : events_) EXPECT_EQ(e->DataByte1, 64) << "a note of the other port";
}

TEST_F(JackTest, APortThatWentAwayFailsTheOpenWithItsOwnCode) {
  auto sequencer = std::make_unique<Child>(
      std::vector<std::string>{"jack_midiseq", "kvgone", "4800", "0", "60", "2400"});
  auto dump = std::make_unique<Child>(std::vector<std::string>{"jack_midi_dump", "kvgone2"});
  ASSERT_NE(JackPortEndingIn("kvgone:out"), "");
  ASSERT_NE(JackPortEndingIn("kvgone2:input"), "");
  TMidiInput input(*driver_);
  TMidiOutput output(*driver_);
  input.SetProductName("kvgone:out");
  output.SetProductName("kvgone2:input");
  sequencer.reset();
  dump.reset();
  const auto until = Clock::now() + 10s;
  while (
      (JackPortEndingIn("kvgone:out", 0ms) != "" || JackPortEndingIn("kvgone2:input", 0ms) != "") &&
      Clock::now() < until) {
    std::this_thread::sleep_for(50ms);
  }

  input.Open();
  EXPECT_EQ(input.State(), TPortState::stClosed);
  EXPECT_EQ(input.Error(), kMidiErrDeviceGone);
  EXPECT_FALSE(output.Open());
  EXPECT_EQ(output.Error(), kMidiErrDeviceGone);
  EXPECT_EQ(output.DriverErrorText(output.Error()), "The MIDI port has gone away.");
}

// jack_midi_dump prints each event as "<frame>: <hex bytes> <description>".
Bytes DumpedBytes(const std::string& line) {
  Bytes bytes;
  std::istringstream words(line.substr(line.find(':') + 1));
  for (std::string word; words >> word;) {
    if (word.size() != 2 || !std::isxdigit(word[0]) || !std::isxdigit(word[1])) break;
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(word, nullptr, 16)));
  }
  return bytes;
}

TEST_F(JackTest, WhatTheOutputPortSendsReachesMidiDumpIntact) {
  Child dump({"stdbuf", "-oL", "jack_midi_dump", "kvdump"});
  ASSERT_NE(JackPortEndingIn("kvdump:input"), "");
  TMidiOutput output(*driver_);
  output.SetProductName("kvdump:input");
  int done = 0;
  output.Onmidioutput = [&](TMidiOutput&) { ++done; };
  ASSERT_TRUE(output.Open());

  // Also through our own virtual output, connected from outside.
  TMidiOutput thru(*driver_);
  thru.SetProductName("Korvane Thru");
  ASSERT_TRUE(thru.Open());
  const std::string thruPort = JackPortEndingIn(":Korvane Thru");
  ASSERT_NE(thruPort, "");
  RunToEnd({"jack_connect", thruPort, "kvdump:input"});
  // JACK puts a new connection into its graph from a later cycle on; what
  // is sent before goes nowhere. Active Sensing until one arrives shows that
  // both connections carry messages (the ones still on their way are skipped).
  for (TMidiOutput* port : {&output, &thru}) {
    bool carried = false;
    for (const auto until = Clock::now() + 10s; !carried && Clock::now() < until;) {
      port->SendShort(0xFE, 0x00, 0x00);
      while (auto line = dump.ReadLine(50ms)) carried |= DumpedBytes(*line) == Bytes{0xFE};
    }
    ASSERT_TRUE(carried);
  }

  const Bytes sysex = SysexOf(300);
  const std::vector<Bytes> expected = {
      {0x90, 0x3C, 0x64}, {0xC2, 0x07}, {0xF8}, sysex, {0xB5, 0x07, 0x64}};
  // A JACK cycle in which a client overruns is lost as a whole; on a loaded
  // machine (or under a sanitizer) that can hit our burst, so a burst that
  // went missing is sent again, twice at most. What arrives must be intact.
  std::vector<Bytes> seen;
  const auto readUntil = [&](const Bytes& last) {
    while (seen.empty() || seen.back() != last) {
      auto line = dump.ReadLine(5s);
      if (!line) break;
      if (line->find(':') == std::string::npos) continue;
      if (Bytes bytes = DumpedBytes(*line); bytes != Bytes{0xFE}) seen.push_back(bytes);
    }
  };
  for (int attempt = 0; attempt < 3 && seen != expected; ++attempt) {
    seen.clear();
    output.SendShort(0x90, 0x3C, 0x64);
    output.SendShort(0xC2, 0x07, 0x55);  // one data byte on the wire, not two
    output.SendShort(0xF8, 0x00, 0x00);
    output.SendLong(sysex.data(), static_cast<std::uint16_t>(sysex.size()));
    ASSERT_TRUE(PumpUntil([&] { return done == attempt + 1; }));
    // The thru message goes once the others have arrived, so it comes last.
    readUntil(sysex);
    thru.SendShort(0xB5, 0x07, 0x64);
    readUntil(expected.back());
  }
  EXPECT_EQ(seen, expected);
  output.Close();
  thru.Close();
}

// A JACK client that sends one system-exclusive message of the given size
// when told to, or Active Sensing for "probe", from its port "kvpy:out".
constexpr char kSender[] = R"(
import sys, rtmidi
out = rtmidi.MidiOut(rtapi=rtmidi.API_UNIX_JACK, name="kvpy")
out.open_virtual_port("out")
print("ready", flush=True)
for line in sys.stdin:
    if line.strip() == "probe":
        out.send_message([0xFE])
        continue
    n = int(line)
    body = [(i * 7 + i // 128) & 0x7F for i in range(n)]
    body[0], body[-1] = 0xF0, 0xF7
    out.send_message(body)
    print("sent", flush=True)
)";

TEST_F(JackTest, LongSysexFromAJackClientArrivesInFullBuffersWithEveryByte) {
  Child sender({"/usr/bin/python3", "-c", kSender});
  ASSERT_TRUE(sender.WaitForLine("ready"))
      << "python3-rtmidi missing? (scripts/deps.sh installs it)";
  ASSERT_NE(JackPortEndingIn("kvpy:out"), "");
  auto input = OpenInput("kvpy:out");
  // The connection carries messages from a later JACK cycle on: probe until
  // one arrives. Probes still on their way are left out below.
  bool carried = false;
  for (const auto until = Clock::now() + 10s; !carried && Clock::now() < until;) {
    sender.Write("probe\n");
    carried = PumpUntil([&] { return !events_.empty(); }, 50ms);
  }
  ASSERT_TRUE(carried);
  const auto sysexOnly = [&] {
    std::erase_if(events_, [](const auto& e) { return e->SysexData == nullptr; });
    return events_.size();
  };
  sender.Write("10000\n");
  ASSERT_TRUE(sender.WaitForLine("sent"));
  ASSERT_TRUE(PumpUntil([&] { return sysexOnly() >= 3; }));
  PumpUntil([&] { return sysexOnly() > 3; }, 100ms);  // a fourth would be one too many
  input->Close();

  ASSERT_EQ(events_.size(), 3u);
  const std::uint16_t sizes[] = {4096, 4096, 1808};
  Bytes joined;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(events_[i]->StatusByte, 0xF0);
    ASSERT_EQ(events_[i]->SysexSize, sizes[i]);
    joined.insert(joined.end(), events_[i]->SysexData,
                  events_[i]->SysexData + events_[i]->SysexSize);
  }
  EXPECT_EQ(joined, SysexOf(10'000));
}

TEST_F(JackTest, KorvaneInIsAJackPortOthersCanSendInto) {
  auto input = OpenInput("Korvane In");
  const std::string port = JackPortEndingIn(":Korvane In");
  ASSERT_NE(port, "");
  Child sequencer({"jack_midiseq", "kvseq2", "4800", "0", "67", "2400"});
  ASSERT_NE(JackPortEndingIn("kvseq2:out"), "");
  RunToEnd({"jack_connect", "kvseq2:out", port});
  ASSERT_TRUE(PumpUntil([&] { return events_.size() >= 4; }));
  input->Close();
  for (const auto& e : events_) {
    EXPECT_TRUE(e->StatusByte == 0x90 || e->StatusByte == 0x80);
    EXPECT_EQ(e->DataByte1, 67);
  }
}

// The JACK server goes away while ports are open on it, stopped or killed
// (a killed one tells its clients nothing). The next open finds no server,
// and libjack then frees the clients that were open on it: the ports must
// still close, and the driver go, without touching them and without
// waiting on the server.
TEST_F(JackOwnServerTest, PortsOpenWhenTheServerGoesAwayStillCloseCleanly) {
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "stopped");
    testing::JackServer server("korvane-gone", {.period = 1024});
    ASSERT_TRUE(server.Start()) << server.Failure();

    // Ports go before the driver they were made on.
    auto driver = CreateMidiDriver();
    auto input = std::make_unique<TMidiInput>(*driver);
    input->SetProductName("Korvane In");
    input->Open();
    ASSERT_EQ(input->State(), TPortState::stOpen);
    input->Start();
    auto output = std::make_unique<TMidiOutput>(*driver);
    output->SetProductName("Korvane Thru");
    ASSERT_TRUE(output->Open());

    // Gone, and waited for; libjack may not have told the client yet, so
    // the open right after must find out for itself.
    if (killed) {
      server.Kill();
    } else {
      server.Stop();
    }
    const auto began = Clock::now();
    auto another = std::make_unique<TMidiInput>(*driver);
    another->SetProductName("Korvane In");
    another->Open();
    EXPECT_EQ(another->State(), TPortState::stClosed);
    EXPECT_EQ(another->Error(), kMidiErrNoDriver);

    EXPECT_NO_THROW(input->Close());
    EXPECT_NO_THROW(output->Close());
    another.reset();
    input.reset();
    output.reset();
    driver.reset();
    // Each step waits a second or two at most; a hung one waits for good.
    EXPECT_LT(Clock::now() - began, 20s);
  }
}

// The device number of the named input or output, or -1.
int InputNumber(MidiDriver& driver, const std::string& name) {
  const std::uint32_t count = driver.midiInGetNumDevs();
  for (std::uint32_t d = 0; d < count; ++d) {
    MIDIINCAPS caps{};
    if (driver.midiInGetDevCaps(d, &caps, sizeof caps) == kMidiOk && name == caps.szPname)
      return static_cast<int>(d);
  }
  return -1;
}
int OutputNumber(MidiDriver& driver, const std::string& name) {
  const std::uint32_t count = driver.midiOutGetNumDevs();
  for (std::uint32_t d = 0; d < count; ++d) {
    MIDIOUTCAPS caps{};
    if (driver.midiOutGetDevCaps(d, &caps, sizeof caps) == kMidiOk && name == caps.szPname)
      return static_cast<int>(d);
  }
  return -1;
}

// Polls like the UI does, until `done` or the time is up.
template <class Done>
bool PollUntil(Done done, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// jack_midiseq plays a note every 1,200 frames (25 ms at 48 kHz): C4 on at
// 0 and off at 1,200, E4 on at 2,400 and off at 3,600, in a loop of 4,800.
// Each stamp must lie as far after the one before, within a millisecond,
// as the frames of the two events do, though several events fall into one
// period. The frames are those a client of the test's own saw on the same
// stream. Returns what did not match, "" when all did.
std::string StampsAgainstTheWatcher(MidiDriver& driver, int device, Peer& watch) {
  Recorder recorder;
  MidiHandle h = 0;
  if (driver.midiInOpen(&h, static_cast<std::uint32_t>(device), Recorder::Callback,
                        recorder.Instance(), CALLBACK_FUNCTION) != kMidiOk)
    return "the input did not open";
  if (driver.midiInStart(h) != kMidiOk) return "the input did not start";
  recorder.WaitFor([](const auto& r) { return testing::CountOf(r, MIM_DATA) >= 17; }, 10s);
  driver.midiInReset(h);
  driver.midiInClose(h);
  auto data = recorder.Of(MIM_DATA);
  if (data.size() < 17) return std::to_string(data.size()) + " events in 10 s";
  // An event of the period the input started in, from a frame before the
  // start, is stamped 0 however early it came: only later ones are timed.
  while (data.size() > 2 && data[0].stamp == 0 && data[1].stamp < 25) data.erase(data.begin());
  // The watcher started first; a few periods more and it has seen it all.
  PollUntil([&] { return watch.Received().size() >= data.size() + 8; }, 10s);
  const std::vector<Bytes> heard = watch.Received();
  const std::vector<jack_nframes_t> frames = watch.ReceivedFrames();
  // Where our events begin in what the watcher saw.
  const auto bytesOf = [](std::uint32_t packed) {
    return Bytes{static_cast<std::uint8_t>(packed), static_cast<std::uint8_t>(packed >> 8),
                 static_cast<std::uint8_t>(packed >> 16)};
  };
  std::string best = "no run of the watcher's events has our messages\n";
  for (std::size_t offset = 0; offset + data.size() <= heard.size(); ++offset) {
    std::string wrong;
    for (std::size_t i = 0; i < data.size() && wrong.size() < 400; ++i) {
      if (heard[offset + i] != bytesOf(data[i].packed)) {
        wrong = "other messages";
        break;
      }
      if (i == 0) continue;
      const double ours = static_cast<double>(data[i].stamp) - data[i - 1].stamp;
      const double theirs =
          static_cast<double>(frames[offset + i] - frames[offset + i - 1]) * 1000.0 / 48000.0;
      if (std::abs(ours - theirs) > 1.0)
        wrong += "event " + std::to_string(i) + ": " + std::to_string(ours) + " ms after the one " +
                 "before, its frames " + std::to_string(theirs) + " ms\n";
    }
    if (wrong.empty()) return "";
    if (wrong != "other messages") best = wrong;
  }
  return best;
}

// On a loaded machine a period some client did not finish in time may be
// missed, repeated or taken late by the sequencer, the watcher or the
// input, each on its own, and then they rightly disagree. The server tells
// every client of such a period: a run it told of is measured again. A
// mismatch in a run it did not tell of is the stamps' fault.
void ExpectFrameAccurateStamps(MidiDriver& driver) {
  Child sequencer({"jack_midiseq", "kvts", "4800", "0", "60", "1200", "2400", "64", "1200"});
  ASSERT_NE(JackPortEndingIn("kvts:out"), "");
  Peer watch("kvwatch");
  ASSERT_TRUE(watch.Ok());
  RunToEnd({"jack_connect", "kvts:out", watch.In()});
  // A busy server may not take the driver's client at once: it tries again.
  ASSERT_TRUE(
      PollUntil([&] { return InputNumber(driver, "kvts:out") >= 0; }, testing::kJackWaitLimit))
      << "kvts:out is not listed";
  const int device = InputNumber(driver, "kvts:out");
  ASSERT_TRUE(WaitConnected("kvts:out"));
  std::string wrong;
  int disturbed = 0;
  for (; disturbed < 10; ++disturbed) {
    const std::uint64_t xruns = watch.Xruns();
    watch.Clear();
    wrong = StampsAgainstTheWatcher(driver, device, watch);
    if (wrong.empty()) return;
    // The server tells of an overrun a little after the period.
    if (!PollUntil([&] { return watch.Xruns() != xruns; }, 500ms)) break;
    std::cout << "The server reported overruns during a run; measuring again:\n" << wrong;
  }
  ADD_FAILURE() << "the stamps do not follow the frames (after " << disturbed
                << " runs the server reported overruns in)\n"
                << wrong;
}

TEST_F(JackTest, TimeStampsFollowTheFramesOfTheEvents) {
  ExpectFrameAccurateStamps(*driver_);
}

// Waits until the connections between `from` and `to` stand.
bool Connect(const std::string& from, const std::string& to) {
  RunToEnd({"jack_connect", from, to});
  return WaitConnected(from);
}

// The thru path: a 10,000-byte dump comes into "Korvane In", fills three
// 4,096-byte buffers, and each goes on to "Korvane Thru" as a long message.
// What leaves must be the one message it was.
TEST_F(JackTest, ADumpThatCameInPartsLeavesKorvaneThruAsOneEvent) {
  Peer peer("kvpeer");
  ASSERT_TRUE(peer.Ok());
  TMidiOutput thru(*driver_);
  thru.SetProductName("Korvane Thru");
  ASSERT_TRUE(thru.Open());
  auto input = std::make_unique<TMidiInput>(*driver_);
  input->SetProductName("Korvane In");
  input->OnMidiInput = [&](TMidiInput& port) {
    while (port.EventCount() > 0) {
      events_.push_back(port.TakeEvent());
      thru.SendEvent(*events_.back());
    }
  };
  input->Open();
  ASSERT_EQ(input->State(), TPortState::stOpen);
  input->Start();
  ASSERT_TRUE(Connect(peer.Out(), JackPortEndingIn(":Korvane In")));
  ASSERT_TRUE(Connect(JackPortEndingIn(":Korvane Thru"), peer.In()));

  const Bytes dump = SysexOf(10'000);
  peer.Send(dump);
  ASSERT_TRUE(PumpUntil([&] { return !peer.Received().empty(); }));
  PumpUntil([] { return false; }, 300ms);  // anything more would show now
  input->Close();
  thru.Close();

  ASSERT_EQ(events_.size(), 3u);
  EXPECT_EQ(events_[2]->SysexSize, 1808);
  const auto received = peer.Received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], dump);
}

// How long messages leave: whole messages, one JACK event each, whatever
// buffers they were sent in.
TEST_F(JackTest, LongMessagesLeaveAsWholeMessages) {
  struct Step {
    Bytes bytes;
    bool shortMessage = false;  // sent with midiOutShortMsg
  };
  struct Row {
    const char* name;
    std::vector<Step> steps;
    std::vector<Bytes> expected;
  };
  const Row rows[] = {
      {"parts of one message are joined",
       {{{0xF0, 0x01, 0x02}}, {{0x03, 0x04}}, {{0x05, 0xF7}}},
       {{0xF0, 0x01, 0x02, 0x03, 0x04, 0x05, 0xF7}}},
      {"a status byte cuts a message short",
       {{{0xF0, 0x01, 0x02}}, {{0x90, 0x3C, 0x40}}},
       {{0xF0, 0x01, 0x02}, {0x90, 0x3C, 0x40}}},
      {"a short message cuts a message short",
       {{{0xF0, 0x01}}, {{0x90, 0x3C, 0x40}, true}, {{0x02, 0xF7}}},
       {{0xF0, 0x01}, {0x90, 0x3C, 0x40}}},
      {"real time inside a message goes out at once",
       {{{0xF0, 0x01, 0xF8, 0x02}}, {{0xFE}, true}, {{0xF7}}},
       {{0xF8}, {0xFE}, {0xF0, 0x01, 0x02, 0xF7}}},
      {"a stream with running status is cut into messages",
       {{{0x90, 0x3C, 0x40, 0x3E, 0x41, 0xC2, 0x07, 0x08, 0xF6}}},
       {{0x90, 0x3C, 0x40}, {0x90, 0x3E, 0x41}, {0xC2, 0x07}, {0xC2, 0x08}, {0xF6}}},
      {"two whole messages in one buffer stay two",
       {{{0xF0, 0x01, 0xF7, 0xF0, 0x02, 0xF7}}},
       {{0xF0, 0x01, 0xF7}, {0xF0, 0x02, 0xF7}}},
  };
  Peer peer("kvwhole");
  ASSERT_TRUE(peer.Ok());
  const int device = OutputNumber(*driver_, "Korvane Thru");
  ASSERT_GE(device, 0);
  Recorder recorder;
  MidiHandle h = 0;
  ASSERT_EQ(driver_->midiOutOpen(&h, static_cast<std::uint32_t>(device), Recorder::Callback,
                                 recorder.Instance(), CALLBACK_FUNCTION),
            kMidiOk);
  ASSERT_TRUE(Connect(JackPortEndingIn(":Korvane Thru"), peer.In()));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    peer.Clear();
    std::vector<std::unique_ptr<TestBuffer>> buffers;
    for (const Step& step : row.steps) {
      if (step.shortMessage) {
        std::uint32_t packed = 0;
        for (std::size_t i = 0; i < step.bytes.size(); ++i) packed |= step.bytes[i] << (8 * i);
        ASSERT_EQ(driver_->midiOutShortMsg(h, packed), kMidiOk);
        continue;
      }
      auto& buffer = buffers.emplace_back(
          std::make_unique<TestBuffer>(static_cast<std::uint32_t>(step.bytes.size())));
      std::copy(step.bytes.begin(), step.bytes.end(), buffer->data.begin());
      ASSERT_EQ(driver_->midiOutPrepareHeader(h, &buffer->header, kMidiHdrSize), kMidiOk);
      ASSERT_EQ(driver_->midiOutLongMsg(h, &buffer->header, kMidiHdrSize), kMidiOk);
    }
    PollUntil([&] { return peer.Received().size() >= row.expected.size(); }, 5s);
    std::this_thread::sleep_for(200ms);  // two periods: nothing more may come
    EXPECT_EQ(peer.Received(), row.expected);
    recorder.WaitFor(
        [&](const auto& r) { return testing::CountOf(r, MOM_DONE) >= buffers.size(); });
    recorder.Clear();
  }
  ASSERT_EQ(driver_->midiOutClose(h), kMidiOk);
}

// JACK's MIDI buffers hold 32 KB whatever the period: at 1,024 frames a
// 10,000-byte dump still leaves as one event, and only a larger one leaves
// in pieces, one per period, that join up to the message. Stamps are as
// accurate as with long periods.
TEST_F(JackOwnServerTest, OnShortPeriodsStampsHoldAndOnlyOverlongDumpsLeaveInPieces) {
  // About timing: the asynchronous mode, as users run it.
  testing::JackServer server("korvane-short", {.period = 1024, .synchronous = false});
  ASSERT_TRUE(server.Start()) << server.Failure();
  auto driver = CreateMidiDriver();
  ExpectFrameAccurateStamps(*driver);

  Peer peer("kvpieces");
  ASSERT_TRUE(peer.Ok());
  std::cout << "MIDI buffer at 1,024 frames: " << peer.MidiBufferSize() << " bytes\n";
  TMidiOutput thru(*driver);
  thru.SetProductName("Korvane Thru");
  ASSERT_TRUE(thru.Open());
  ASSERT_TRUE(Connect(JackPortEndingIn(":Korvane Thru"), peer.In()));
  for (const std::size_t size : {std::size_t{10'000}, peer.MidiBufferSize() + 5'000}) {
    SCOPED_TRACE(size);
    const Bytes dump = SysexOf(size);
    // A period in which a client overran is lost as a whole (on a loaded
    // machine, or under a sanitizer): a dump that came incomplete is sent
    // again, twice at most. What arrives must be intact.
    Bytes joined;
    std::string sizes;
    for (int attempt = 0; attempt < 3 && joined != dump; ++attempt) {
      peer.Clear();
      thru.SendLong(dump.data(), static_cast<std::uint16_t>(dump.size()));
      PollUntil(
          [&] {
            joined.clear();
            for (const Bytes& piece : peer.Received())
              joined.insert(joined.end(), piece.begin(), piece.end());
            return joined.size() >= dump.size();
          },
          5s);
      sizes.clear();
      for (const Bytes& piece : peer.Received()) sizes += std::to_string(piece.size()) + " ";
    }
    EXPECT_EQ(joined, dump) << "pieces of " << sizes;
    EXPECT_EQ(peer.Received().size(), size < peer.MidiBufferSize() ? 1u : 2u) << sizes;
  }
  thru.Close();
}

// An output closed right after its last message: the port goes a little
// later, and the periods in between must not carry that message again (a
// port's buffer keeps what was written into it until it is cleared). Short
// periods put several of them between the close and the port's end.
TEST_F(JackOwnServerTest, AMessageSentJustBeforeTheCloseLeavesOnce) {
  testing::JackServer server("korvane-close", {.period = 64});
  ASSERT_TRUE(server.Start()) << server.Failure();
  auto driver = CreateMidiDriver();
  Peer peer("kvclose");
  ASSERT_TRUE(peer.Ok());
  ASSERT_TRUE(
      PollUntil([&] { return OutputNumber(*driver, peer.In()) >= 0; }, testing::kJackWaitLimit));
  Recorder recorder;
  std::vector<Bytes> sent;
  for (std::uint8_t round = 1; round <= 8; ++round) {
    MidiHandle h = 0;
    ASSERT_EQ(driver->midiOutOpen(&h, static_cast<std::uint32_t>(OutputNumber(*driver, peer.In())),
                                  Recorder::Callback, recorder.Instance(), CALLBACK_FUNCTION),
              kMidiOk);
    ASSERT_TRUE(WaitConnected(peer.In()));
    ASSERT_EQ(driver->midiOutShortMsg(h, 0x90u | 60u << 8 | std::uint32_t{round} << 16), kMidiOk);
    ASSERT_EQ(driver->midiOutClose(h), kMidiOk);
    sent.push_back(Bytes{0x90, 60, round});
  }
  PollUntil([&] { return peer.Received().size() >= sent.size(); }, testing::kJackWaitLimit);
  // A message carried again would show within a few periods.
  PollUntil([&] { return peer.Received().size() > sent.size(); }, 300ms);
  EXPECT_EQ(peer.Received(), sent);
}

// A port that appears or vanishes changes the generation, and the lists
// show it; an open device on a vanished port says it is gone. How soon is
// the server's affair: on a loaded machine it may take seconds.
TEST_F(JackTest, PortsThatComeAndGoShowInTheGenerationAndTheLists) {
  const std::uint64_t before = driver_->DeviceListGeneration();
  auto sequencer = std::make_unique<Child>(
      std::vector<std::string>{"jack_midiseq", "kvhot", "4800", "0", "60", "2400"});
  auto dump = std::make_unique<Child>(std::vector<std::string>{"jack_midi_dump", "kvhot2"});
  std::uint64_t seen = before;
  auto listed = [&] {
    const std::uint64_t now = driver_->DeviceListGeneration();
    if (now == seen) return false;
    seen = now;
    return InputNumber(*driver_, "kvhot:out") >= 0 && OutputNumber(*driver_, "kvhot2:input") >= 0;
  };
  ASSERT_TRUE(PollUntil(listed, testing::kJackWaitLimit)) << "not listed";
  EXPECT_GT(seen, before);

  Recorder recorder;
  MidiHandle in = 0, out = 0;
  ASSERT_EQ(driver_->midiInOpen(&in, static_cast<std::uint32_t>(InputNumber(*driver_, "kvhot:out")),
                                Recorder::Callback, recorder.Instance(), CALLBACK_FUNCTION),
            kMidiOk);
  ASSERT_EQ(
      driver_->midiOutOpen(&out, static_cast<std::uint32_t>(OutputNumber(*driver_, "kvhot2:input")),
                           Recorder::Callback, recorder.Instance(), CALLBACK_FUNCTION),
      kMidiOk);
  EXPECT_FALSE(driver_->midiInIsGone(in));
  EXPECT_FALSE(driver_->midiOutIsGone(out));

  seen = driver_->DeviceListGeneration();
  sequencer.reset();
  dump.reset();
  auto unlisted = [&] {
    const std::uint64_t now = driver_->DeviceListGeneration();
    if (now == seen) return false;
    seen = now;
    return InputNumber(*driver_, "kvhot:out") < 0 && OutputNumber(*driver_, "kvhot2:input") < 0;
  };
  ASSERT_TRUE(PollUntil(unlisted, testing::kJackWaitLimit)) << "still listed";
  EXPECT_TRUE(driver_->midiInIsGone(in));
  EXPECT_TRUE(driver_->midiOutIsGone(out));
  EXPECT_EQ(driver_->midiInClose(in), kMidiOk);
  EXPECT_EQ(driver_->midiOutClose(out), kMidiOk);
}

// The server is stopped and started again: open devices on it say they are
// gone, the lists keep only our virtual ports, and once the server is back
// the virtual ports are there again and carry notes.
TEST_F(JackOwnServerTest, AServerThatStopsAndStartsAgainIsFoundAgain) {
  testing::JackServer server("korvane-restart", {.period = 1024});
  ASSERT_TRUE(server.Start()) << server.Failure();
  auto driver = CreateMidiDriver();
  Recorder recorder;
  const int virtualIn = InputNumber(*driver, "Korvane In");
  ASSERT_GE(virtualIn, 0);
  MidiHandle h = 0;
  ASSERT_EQ(driver->midiInOpen(&h, static_cast<std::uint32_t>(virtualIn), Recorder::Callback,
                               recorder.Instance(), CALLBACK_FUNCTION),
            kMidiOk);
  ASSERT_NE(JackPortEndingIn(":Korvane In"), "");
  const std::uint64_t before = driver->DeviceListGeneration();

  server.Stop();
  ASSERT_TRUE(PollUntil([&] { return driver->DeviceListGeneration() != before; }, 2s));
  EXPECT_TRUE(driver->midiInIsGone(h));
  EXPECT_EQ(InputNumber(*driver, "Korvane In"), virtualIn) << "the virtual port stays listed";
  EXPECT_EQ(driver->midiInClose(h), kMidiOk);
  const std::uint64_t away = driver->DeviceListGeneration();

  ASSERT_TRUE(server.Start()) << server.Failure();
  ASSERT_TRUE(PollUntil([&] { return driver->DeviceListGeneration() != away; }, 30s));
  ASSERT_NE(JackPortEndingIn(":Korvane In", 2s), "");
  ASSERT_NE(JackPortEndingIn(":Korvane Thru", 2s), "");
  recorder.Clear();
  ASSERT_EQ(driver->midiInOpen(&h, static_cast<std::uint32_t>(InputNumber(*driver, "Korvane In")),
                               Recorder::Callback, recorder.Instance(), CALLBACK_FUNCTION),
            kMidiOk);
  ASSERT_EQ(driver->midiInStart(h), kMidiOk);
  Child sequencer({"jack_midiseq", "kvback", "4800", "0", "62", "2400"});
  ASSERT_NE(JackPortEndingIn("kvback:out"), "");
  RunToEnd({"jack_connect", "kvback:out", JackPortEndingIn(":Korvane In")});
  recorder.WaitFor([](const auto& r) { return testing::CountOf(r, MIM_DATA) >= 2; }, 10s);
  EXPECT_GE(recorder.Of(MIM_DATA).size(), 2u);
  EXPECT_FALSE(driver->midiInIsGone(h));
  EXPECT_EQ(driver->midiInReset(h), kMidiOk);
  EXPECT_EQ(driver->midiInClose(h), kMidiOk);
}

// Each restart of the server leaves a dead client behind (libjack's
// memory and, with PipeWire's libjack, threads too) unless it is closed:
// many restarts must cost no more than one.
TEST_F(JackOwnServerTest, ServerRestartsLeaveNoDeadClientsBehind) {
  testing::JackServer server("korvane-restarts", {.period = 1024});
  ASSERT_TRUE(server.Start()) << server.Failure();
  auto driver = CreateMidiDriver();
  ASSERT_TRUE(PollUntil([&] { return !driver->MidiSystemMissing(); }, 30s));
  std::size_t heapAfterFirst = 0;
  for (int restart = 1; restart <= 8; ++restart) {
    SCOPED_TRACE(::testing::Message() << "restart " << restart);
    server.Stop();
    ASSERT_TRUE(PollUntil([&] { return driver->MidiSystemMissing(); }, 30s));
    ASSERT_TRUE(server.Start()) << server.Failure();
    ASSERT_TRUE(PollUntil([&] { return !driver->MidiSystemMissing(); }, 30s));
    if (restart == 1) heapAfterFirst = ::mallinfo2().uordblks;
  }
  // A kept client costs about 400 bytes of jackd's libjack a restart.
  EXPECT_LE(::mallinfo2().uordblks, heapAfterFirst + 1024) << "memory grows with every restart";
}

}  // namespace
}  // namespace korvane
