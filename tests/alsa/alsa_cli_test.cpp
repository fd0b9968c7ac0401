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

#include "alsa/alsa_support.h"
#include "cli/cli_process.h"

namespace korvane::testing {
namespace {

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
  ExpectSameBytes(heard, expected);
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
