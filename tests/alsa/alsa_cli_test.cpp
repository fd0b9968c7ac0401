// korvane-cli on a real ALSA sequencer (run inside the test machine, see
// vm.sh): amidi writes bytes into a VirMIDI port, korvane-cli reads its
// sequencer port and forwards to "Midi Through", and a small client of ours
// (alsa_peer) prints what comes out.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_process.h"

namespace korvane::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string PeerPath() {
  return KORVANE_ALSA_PEER_PATH;
}

// Every hex byte printed by `alsa_peer listen`, in order, read as the
// lines come: each call reads only the lines added since the last, so that
// the test keeps up with a long message instead of holding up its sender.
class Heard {
 public:
  explicit Heard(const std::string& text) : text_(text) {}
  const Bytes& Get() {
    const std::size_t end = text_.rfind('\n');
    if (end == std::string::npos || end < read_) return bytes_;
    std::istringstream words(text_.substr(read_, end - read_));
    read_ = end + 1;
    for (std::string word; words >> word;) {
      if (word.size() == 2 && std::isxdigit(word[0]) && std::isxdigit(word[1]))
        bytes_.push_back(static_cast<std::uint8_t>(std::stoi(word, nullptr, 16)));
    }
    return bytes_;
  }

 private:
  const std::string& text_;
  std::size_t read_ = 0;
  Bytes bytes_;
};

std::string Hex(const Bytes& bytes) {
  std::string text;
  char two[4];
  for (auto b : bytes) {
    std::snprintf(two, sizeof two, "%02X ", b);
    text += two;
  }
  return text;
}

// A system-exclusive message of `length` bytes with a body that differs
// from byte to byte.
Bytes Sysex(std::size_t length, int seed) {
  Bytes m(length);
  for (std::size_t i = 0; i < length; ++i)
    m[i] = static_cast<std::uint8_t>((i * 7 + i / 128 + static_cast<std::size_t>(seed)) & 0x7F);
  m.front() = 0xF0;
  m.back() = 0xF7;
  return m;
}

int RunTool(std::vector<std::string> argv) {
  Process p(std::move(argv));
  const int status = p.Finish(60s);
  if (status != 0) ADD_FAILURE() << p.err;
  return status;
}

// Writes bytes into VirMIDI 0-N from its raw MIDI side.
void Amidi(int card_device, const Bytes& bytes, const std::string& folder) {
  const std::string path = folder + "/amidi-" + std::to_string(card_device) + ".bin";
  WriteFileBytes(path, bytes);
  RunTool({"amidi", "-p", "hw:0," + std::to_string(card_device), "-s", path});
}

class AlsaCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::access("/dev/snd/seq", R_OK | W_OK), 0) << "no ALSA sequencer: run in vm.sh";
    ::setenv("KORVANE_MIDI_API", "alsa", 1);
  }
  TempFolder folder_;
};

TEST_F(AlsaCliTest, ListShowsPortNamesWithoutClientNumbers) {
  const Result r = RunCli({"list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "in\t0\tMidi Through Port-0\nin\t1\tVirMIDI 0-0\nin\t2\tVirMIDI 0-1\n"
            "in\t3\tVirMIDI 0-2\nin\t4\tVirMIDI 0-3\nin\t5\tKorvane CLI In\n"
            "in\t6\tKorvane Demo\nin\t7\tKorvane Loopback\n"
            "out\t0\tMidi Through Port-0\nout\t1\tVirMIDI 0-0\nout\t2\tVirMIDI 0-1\n"
            "out\t3\tVirMIDI 0-2\nout\t4\tVirMIDI 0-3\nout\t5\tKorvane Thru\n"
            "out\t6\tKorvane Loopback\n");
}

// One round of korvane-cli monitoring VirMIDI 0-0 with thru to Midi Through
// and a listener of ours on Midi Through: `played` goes in with amidi and
// `expected` must come out. False when a reader fell behind: the
// sequencer has no flow control between clients, and a reader that lags
// by more than its pool loses what the pool held, which the test machine
// on a loaded host does now and then. korvane-cli counts such a loss (and
// says so at its end); the listener says "overrun". Such a round says
// nothing of the forwarding.
bool ThruRound(const Bytes& played, const Bytes& expected, const std::string& folder) {
  Process listener({PeerPath(), "listen", "kvthru"});
  EXPECT_TRUE(listener.OutContains("ready")) << listener.err;
  EXPECT_EQ(RunTool({"aconnect", "Midi Through:0", "kvthru:0"}), 0);
  Process cli({CliPath(), "monitor", "--in", "VirMIDI 0-0", "--thru", "Midi Through Port-0"});
  EXPECT_TRUE(cli.ErrContains("monitoring \"VirMIDI 0-0\" with thru to \"Midi Through Port-0\""))
      << cli.err;

  Process clients({"cat", "/proc/asound/seq/clients"});
  clients.Finish();
  std::size_t ours = 0;
  for (std::size_t at = 0; (at = clients.out.find("\"Korvane CLI\"", at)) != std::string::npos;
       ++at)
    ++ours;
  EXPECT_EQ(ours, 1u) << clients.out;

  Amidi(0, played, folder);
  Heard heardSoFar(listener.out);
  const auto overran = [&] { return listener.out.find("overrun") != std::string::npos; };
  // Whether all came is told below, once korvane-cli has said whether it
  // lost something.
  listener.ReadUntil([&] { return heardSoFar.Get().size() >= expected.size() || overran(); }, 60s);
  cli.Signal(SIGINT);
  EXPECT_EQ(cli.Finish(), 0);
  if (cli.err.find(" 0 lost") == std::string::npos) {
    std::cout << "korvane-cli fell behind: " << cli.err;
    return false;
  }
  if (overran()) {
    std::cout << "the listener fell behind\n";
    return false;
  }
  const Bytes heard = heardSoFar.Get();
  EXPECT_EQ(heard.size(), expected.size());
  const auto differ = std::mismatch(heard.begin(), heard.end(), expected.begin(), expected.end());
  if (differ.first != heard.end()) {
    const auto at = differ.first - heard.begin();
    const auto from = std::max<std::ptrdiff_t>(0, at - 8);
    const auto to = std::min<std::ptrdiff_t>(std::ssize(heard), at + 16);
    ADD_FAILURE() << "byte " << at << " differs; heard from byte " << from << ": "
                  << Hex(Bytes(heard.begin() + from, heard.begin() + to));
  }
  EXPECT_TRUE(cli.OutContains("   90     3C    40    Note On\n")) << cli.out;
  return true;
}

// Notes with running status, real-time bytes inside a system-exclusive
// message, and a 64 KiB message: all of it reaches the thru's listener
// byte for byte, and korvane-cli is one client with its ports.
TEST_F(AlsaCliTest, MonitorForwardsEveryByteToTheThruPort) {
  const Bytes notes = {0x90, 0x3C, 0x40, 0x3C, 0x00, 0x80, 0x3C, 0x00, 0xC0, 0x05};
  const Bytes realtimeInside = {0xF0, 0x7D, 0x01, 0xF8, 0x02, 0xFE, 0x03, 0xF7};
  const Bytes big = Sysex(65536, 3);
  Bytes played = notes;
  played.insert(played.end(), realtimeInside.begin(), realtimeInside.end());
  played.insert(played.end(), big.begin(), big.end());
  // Running status comes out written in full; the real-time bytes go at
  // once, ahead of the message they came in.
  Bytes expected = {0x90, 0x3C, 0x40, 0x90, 0x3C, 0x00, 0x80, 0x3C, 0x00, 0xC0,
                    0x05, 0xF8, 0xFE, 0xF0, 0x7D, 0x01, 0x02, 0x03, 0xF7};
  expected.insert(expected.end(), big.begin(), big.end());
  bool heardWhole = false;
  for (int round = 0; round < 3 && !heardWhole; ++round)
    heardWhole = ThruRound(played, expected, folder_ / "");
  EXPECT_TRUE(heardWhole) << "a reader fell behind in every round";
}

TEST_F(AlsaCliTest, CaptureWritesWhatArrivesByteForByte) {
  Process cli({CliPath(), "capture", folder_ / "in.syx", "--in", "VirMIDI 0-1", "--timeout", "3"});
  ASSERT_TRUE(cli.ErrContains("waiting for system-exclusive data")) << cli.err;
  Bytes played = Sysex(4104, 1);
  const Bytes small = {0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7};
  played.insert(played.end(), small.begin(), small.end());
  Amidi(1, played, folder_ / "");
  EXPECT_EQ(cli.Finish(60s), 0) << cli.err;
  EXPECT_EQ(ReadFileBytes(folder_ / "in.syx"), played);
}

TEST_F(AlsaCliTest, SendDeliversEveryMessageByteForByte) {
  Process listener({PeerPath(), "listen", "kvsend"});
  ASSERT_TRUE(listener.OutContains("ready")) << listener.err;
  Bytes file = Sysex(3000, 2);
  const Bytes small = {0xF0, 0x7D, 0x01, 0x02, 0x03, 0xF7};
  file.insert(file.end(), small.begin(), small.end());
  WriteFileBytes(folder_ / "out.syx", file);
  const Result r =
      RunCli({"send", folder_ / "out.syx", "--out", "kvsend-in", "--delay", "20"}, {}, 60s);
  EXPECT_EQ(r.status, 0) << r.err;
  Heard heard(listener.out);
  ASSERT_TRUE(listener.ReadUntil([&] { return heard.Get().size() >= file.size(); }, 30s));
  EXPECT_EQ(heard.Get(), file);
}

}  // namespace
}  // namespace korvane::testing
