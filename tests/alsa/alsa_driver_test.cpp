// The ALSA back-end on a real sequencer (inside the test machine, see
// vm.sh), with a small client of our own (alsa_peer) and amidi on the other
// side: a port read while others listen to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli_process.h"
#include "platform/alsa/driver.h"
#include "platform/recorder.h"

namespace korvane::testing {
namespace {

std::string PeerPath() {
  return KORVANE_ALSA_PEER_PATH;
}

std::vector<std::string> Inputs(MidiDriver& driver) {
  std::vector<std::string> names;
  const std::uint32_t count = driver.midiInGetNumDevs();
  for (std::uint32_t i = 0; i < count; ++i) {
    MIDIINCAPS caps{};
    if (driver.midiInGetDevCaps(i, &caps, sizeof caps) == kMidiOk) names.emplace_back(caps.szPname);
  }
  return names;
}

int IndexOf(const std::vector<std::string>& names, const std::string& name) {
  auto it = std::find(names.begin(), names.end(), name);
  return it == names.end() ? -1 : static_cast<int>(it - names.begin());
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
