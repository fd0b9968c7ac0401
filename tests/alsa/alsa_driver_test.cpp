// The ALSA back-end on a real sequencer (inside the test machine, see
// vm.sh), with small clients of our own (alsa_peer) and amidi on the other
// side: ports coming and going, a port reopened by name under another
// client number, time stamps against a sender's own queue, and a port read
// while others listen to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "alsa/alsa_support.h"
#include "cli/cli_process.h"
#include "platform/alsa/driver.h"
#include "platform/recorder.h"

namespace korvane::testing {
namespace {

// The inputs by their whole names.
std::vector<std::string> Inputs(MidiDriver& driver) {
  std::vector<std::string> names;
  const std::uint32_t count = driver.midiInGetNumDevs();
  for (std::uint32_t i = 0; i < count; ++i) names.push_back(driver.midiInGetFullName(i));
  return names;
}

int IndexOf(const std::vector<std::string>& names, const std::string& name) {
  auto it = std::find(names.begin(), names.end(), name);
  return it == names.end() ? -1 : static_cast<int>(it - names.begin());
}

// Waits, as the window does, for the generation to move and reads the list
// again each time it does; the time it took until `listed` held for `name`.
std::chrono::milliseconds WaitForListing(MidiDriver& driver, const std::string& name, bool listed,
                                         Clock::time_point since) {
  std::uint64_t seen = 0;
  const auto until = Clock::now() + 10s;
  while (Clock::now() < until) {
    const std::uint64_t now = driver.DeviceListGeneration();
    if (now != seen) {
      seen = now;
      if ((IndexOf(Inputs(driver), name) >= 0) == listed) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since);
}

// One open, started input, closed at the end.
class OpenInput {
 public:
  OpenInput(MidiDriver& driver, const std::string& name) : driver_(driver) {
    const int index = IndexOf(Inputs(driver), name);
    if (index < 0) {
      ADD_FAILURE() << name << " is not listed";
      return;
    }
    EXPECT_EQ(driver.midiInOpen(&handle_, static_cast<std::uint32_t>(index), Recorder::Callback,
                                recorder.Instance(), CALLBACK_FUNCTION),
              kMidiOk);
    EXPECT_EQ(driver.midiInStart(handle_), kMidiOk);
  }
  ~OpenInput() {
    if (handle_ == 0) return;
    driver_.midiInReset(handle_);
    driver_.midiInClose(handle_);
  }
  MidiHandle Handle() const { return handle_; }
  std::vector<Report> WaitForData(std::size_t count, std::chrono::milliseconds limit = 20s) {
    recorder.WaitFor([&](const auto& r) { return CountOf(r, MIM_DATA) >= count; }, limit);
    return recorder.Of(MIM_DATA);
  }
  Recorder recorder;

 private:
  static std::size_t CountOf(const std::vector<Report>& reports, std::uint32_t message) {
    return static_cast<std::size_t>(std::count_if(
        reports.begin(), reports.end(), [&](const Report& r) { return r.message == message; }));
  }
  MidiDriver& driver_;
  MidiHandle handle_ = 0;
};

class AlsaDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::access("/dev/snd/seq", R_OK | W_OK), 0) << "no ALSA sequencer: run in vm.sh";
    driver_ = CreateAlsaDriver();
    ASSERT_NE(driver_, nullptr);
  }
  std::unique_ptr<MidiDriver> driver_;
};

// A port is listed within a second of its client's start and leaves within
// a second of its end; opened by name, it is lost when its client exits
// and opens again by the same name when the client comes back under
// another number.
TEST_F(AlsaDriverTest, PortsFollowTheirClientsAndReopenByName) {
  const std::uint64_t before = driver_->DeviceListGeneration();
  EXPECT_NE(before, 0u);
  auto peer = std::make_unique<Process>(
      std::vector<std::string>{PeerPath(), "play", "kvhot", "90", "3c", "40"});
  ASSERT_TRUE(peer->OutContains("ready")) << peer->err;
  const std::string firstAddress = peer->out;
  EXPECT_LT(WaitForListing(*driver_, "kvhot-out", true, Clock::now()), 1000ms);
  EXPECT_GT(driver_->DeviceListGeneration(), before);
  {
    OpenInput input(*driver_, "kvhot-out");
    peer->Signal(SIGUSR1);
    const std::vector<Report> data = input.WaitForData(1);
    ASSERT_FALSE(data.empty());
    ASSERT_EQ(data[0].packed, 0x403C90u);
    EXPECT_FALSE(driver_->midiInIsGone(input.Handle()));
    // The client ends with its process; what the process does on its way
    // out is not the listing's time.
    peer->Signal(SIGTERM);
    EXPECT_EQ(peer->Finish(), 0) << peer->err;
    const auto ended = Clock::now();
    EXPECT_LT(WaitForListing(*driver_, "kvhot-out", false, ended), 1000ms);
    EXPECT_TRUE(driver_->midiInIsGone(input.Handle()));
  }
  // Another client takes the number the first one had.
  Process filler({PeerPath(), "hold", "kvfill"});
  ASSERT_TRUE(filler.OutContains("ready"));
  peer = std::make_unique<Process>(
      std::vector<std::string>{PeerPath(), "play", "kvhot", "90", "3e", "40"});
  ASSERT_TRUE(peer->OutContains("ready")) << peer->err;
  EXPECT_NE(peer->out, firstAddress);
  EXPECT_LT(WaitForListing(*driver_, "kvhot-out", true, Clock::now()), 1000ms);
  OpenInput again(*driver_, "kvhot-out");
  peer->Signal(SIGUSR1);
  const std::vector<Report> data = again.WaitForData(1);
  ASSERT_FALSE(data.empty());
  EXPECT_EQ(data[0].packed, 0x403E90u);
}

// A client schedules 20 notes on a queue of its own; the stamps differ by
// the scheduled differences within 2 ms. Measured against the median, so
// that one odd note does not shift all the others. On a loaded host the
// emulated test machine stalls now and then, for a few to tens of
// milliseconds, even between the deliveries of one note to its readers, one
// after another: a reader served after the stall rightly stamps the note
// late. So two more readers (witnesses) stamp every note too, one served
// before Korvane and one after; both start before the sender, whose queue's
// clock is moved on in the same timer pass as theirs. A note the later
// witness saw more than 2 ms late counts as on time when Korvane's stamp
// lies between the two witnesses' (within 2 ms); and a note more than
// 20 ms off must have been seen about as late by the later witness: a stamp
// wrong by more than a stall (a first note stamped at the start of input,
// or when it was read) still fails.
TEST_F(AlsaDriverTest, StampsFollowTheSendersSchedule) {
  std::vector<double> times;
  for (int i = 0; i < 20; ++i) times.push_back(i * 40 + (i % 3) * 13);
  Process before({PeerPath(), "listen", "kvbefore"});
  Process after({PeerPath(), "listen", "kvafter"});
  ASSERT_TRUE(before.OutContains("ready")) << before.err;
  ASSERT_TRUE(after.OutContains("ready")) << after.err;
  std::vector<std::string> args = {PeerPath(), "schedule", "kvtime", "3"};
  for (double t : times) args.push_back(std::to_string(static_cast<int>(t)));
  Process peer(args);
  ASSERT_TRUE(peer.OutContains("ready")) << peer.err;
  ASSERT_EQ(Process({"aconnect", "kvtime:0", "kvbefore:0"}).Finish(), 0);
  WaitForListing(*driver_, "kvtime-out", true, Clock::now());
  OpenInput input(*driver_, "kvtime-out");
  ASSERT_EQ(Process({"aconnect", "kvtime:0", "kvafter:0"}).Finish(), 0);
  const std::vector<Report> data = input.WaitForData(20);
  ASSERT_EQ(data.size(), 20u);
  // A witness's arrivals, in milliseconds on its own clock.
  const auto arrivals = [&](Process& witness) {
    std::vector<double> seen;
    EXPECT_TRUE(witness.ReadUntil(
        [&] {
          seen.clear();
          std::istringstream lines(witness.out);
          for (std::string line; std::getline(lines, line);) {
            if (line.size() > 1 && line[0] == '@' && line.find(" 90 ") != std::string::npos)
              seen.push_back(std::stod(line.substr(1)) / 1000.0);
          }
          return seen.size() >= times.size();
        },
        20s))
        << witness.out;
    seen.resize(times.size());
    return seen;
  };
  const std::vector<double> seenBefore = arrivals(before);
  const std::vector<double> seenAfter = arrivals(after);
  ASSERT_FALSE(HasFailure());
  // Each note's distance from its scheduled time, against the usual one.
  const auto deviations = [&](auto stamp) {
    std::vector<double> offsets;
    for (std::size_t i = 0; i < times.size(); ++i) offsets.push_back(stamp(i) - times[i]);
    std::vector<double> sorted = offsets;
    std::nth_element(sorted.begin(), sorted.begin() + 10, sorted.end());
    for (double& offset : offsets) offset -= sorted[10];
    return offsets;
  };
  const std::vector<double> ours =
      deviations([&](std::size_t i) { return static_cast<double>(data[i].stamp); });
  const std::vector<double> earlier = deviations([&](std::size_t i) { return seenBefore[i]; });
  const std::vector<double> later = deviations([&](std::size_t i) { return seenAfter[i]; });
  int close = 0;
  for (std::size_t i = 0; i < times.size(); ++i) {
    const double low = std::min(earlier[i], later[i]) - 2.0;
    const double high = std::max(earlier[i], later[i]) + 2.0;
    const bool between = later[i] > 2.0 && low <= ours[i] && ours[i] <= high;
    if (std::abs(ours[i]) <= 2.0 || between) ++close;
    if (std::abs(ours[i]) >= 20.0) {
      EXPECT_LT(std::abs(ours[i] - later[i]), 50.0) << "note " << i;
    }
  }
  EXPECT_GE(close, 16) << "notes within 2 ms of their time, or between the witnesses' stamps";
  if (HasFailure()) {
    for (std::size_t i = 0; i < times.size(); ++i)
      std::cout << "note " << i << ": " << ours[i] << " ms off, the witnesses " << earlier[i]
                << " and " << later[i] << "\n";
  }
}

// A name longer than the caps hold is cut in the list and whole as the full
// name, on both sides; Korvane's own ports have theirs.
TEST_F(AlsaDriverTest, FullNamesAreWholeWhereTheListCutsThem) {
  const std::string client = "a-client-with-a-rather-long-name";
  Process peer({PeerPath(), "hold", client});
  ASSERT_TRUE(peer.OutContains("ready")) << peer.err;
  WaitForListing(*driver_, client + "-out", true, Clock::now());
  const std::string out = client + "-out";
  const std::string in = client + "-in";
  bool sawIn = false;
  bool sawOut = false;
  const std::uint32_t inputs = driver_->midiInGetNumDevs();
  for (std::uint32_t i = 0; i < inputs; ++i) {
    if (driver_->midiInGetFullName(i) != out) continue;
    sawIn = true;
    MIDIINCAPS caps{};
    ASSERT_EQ(driver_->midiInGetDevCaps(i, &caps, sizeof caps), kMidiOk);
    EXPECT_LT(std::string(caps.szPname).size(), out.size());
  }
  const std::uint32_t outputs = driver_->midiOutGetNumDevs();
  for (std::uint32_t i = 0; i < outputs; ++i)
    sawOut = sawOut || driver_->midiOutGetFullName(i) == in;
  EXPECT_TRUE(sawIn);
  EXPECT_TRUE(sawOut);
  EXPECT_EQ(driver_->midiInGetFullName(inputs - 1), "Korvane In");
  EXPECT_EQ(driver_->midiOutGetFullName(outputs - 1), "Korvane Thru");
  EXPECT_EQ(driver_->midiInGetFullName(inputs), "");
}

// Watching a port subscribes beside whoever already reads it: the other
// listener still gets every message.
TEST_F(AlsaDriverTest, ReadingAPortTakesNothingFromItsOtherListeners) {
  Process listener({PeerPath(), "listen", "kvother"});
  ASSERT_TRUE(listener.OutContains("ready")) << listener.err;
  ASSERT_EQ(Process({"aconnect", "Virtual Raw MIDI 0-2:0", "kvother:0"}).Finish(), 0);
  OpenInput input(*driver_, "VirMIDI 0-2");
  std::vector<std::uint8_t> notes;
  for (int i = 0; i < 100; ++i) {
    notes.insert(notes.end(), {0x90, static_cast<std::uint8_t>(i), 0x40});
  }
  TempFolder folder;
  WriteFileBytes(folder / "notes.bin", notes);
  ASSERT_EQ(Process({"amidi", "-p", "hw:0,2", "-s", folder / "notes.bin"}).Finish(), 0);
  const std::vector<Report> data = input.WaitForData(100);
  ASSERT_EQ(data.size(), 100u);
  for (std::uint32_t i = 0; i < 100; ++i) EXPECT_EQ(data[i].packed, 0x400090u | i << 8);
  EXPECT_TRUE(listener.ReadUntil([&] { return CountLines(listener.out) >= 101; }, 20s))
      << listener.out;
}

}  // namespace
}  // namespace korvane::testing
