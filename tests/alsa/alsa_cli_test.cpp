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
  // lost something. Ten seconds without a byte while some are missing is
  // such a loss (amidi has written them all by now), not slowness.
  std::size_t lastSize = 0;
  auto lastGrowth = Clock::now();
  const auto done = [&] {
    const std::size_t size = heardSoFar.Get().size();
    if (size != lastSize) {
      lastSize = size;
      lastGrowth = Clock::now();
    }
    return size >= expected.size() || overran() || Clock::now() - lastGrowth > 10s;
  };
  for (const auto until = Clock::now() + 60s; !done() && Clock::now() < until;)
    listener.ReadUntil(done, 500ms);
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

// korvane-cli stopped while 3,000 notes arrive: the kernel's pool for it
// overflows, and the kernel empties it when the program reads again. What
// the pool held is counted as lost; what found it full never entered it
// and cannot be counted, so heard and counted stay below what was played,
// but not by much more than that.
TEST_F(AlsaCliTest, WhatTheKernelThrowsAwayIsCountedAsLost) {
  Process cli({CliPath(), "monitor", "--in", "VirMIDI 0-3"});
  ASSERT_TRUE(cli.ErrContains("monitoring")) << cli.err;
  const auto notes = [](int count, int from) {
    Bytes bytes;
    for (int i = from; i < from + count; ++i)
      bytes.insert(bytes.end(), {0x90, static_cast<std::uint8_t>(i % 128), 0x40});
    return bytes;
  };
  const auto heard = [&] {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = cli.out.find("Note On", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  // What came before tells the program what the pool's cells hold.
  Amidi(3, notes(100, 0), folder_ / "");
  ASSERT_TRUE(cli.ReadUntil([&] { return heard() >= 100; }, 30s)) << cli.out;
  cli.Signal(SIGSTOP);
  int played = 3000;
  Amidi(3, notes(played, 100), folder_ / "");
  cli.Signal(SIGCONT);
  // A note at a time until one is heard: by then the program has read
  // again (one that comes while the pool is still full is lost too).
  bool again = false;
  for (int i = 0; i < 20 && !again; ++i, ++played) {
    Amidi(3, notes(1, i), folder_ / "");
    again = cli.ReadUntil([&] { return heard() > 100; }, 2s);
  }
  ASSERT_TRUE(again) << cli.out;
  cli.Signal(SIGINT);
  ASSERT_EQ(cli.Finish(60s), 0) << cli.err;
  const std::size_t at = cli.err.find(" messages, ");
  ASSERT_NE(at, std::string::npos) << cli.err;
  const std::size_t lost = std::stoul(cli.err.substr(at + 11));
  const std::size_t after = heard() - 100;
  // The pool holds 2,000 cells, one note each.
  std::cout << after << " heard, " << lost << " counted as lost, of " << played << "\n";
  EXPECT_GE(lost, 1500u) << cli.err;
  EXPECT_LE(after + lost, static_cast<std::size_t>(played)) << cli.err;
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

// A 60,000-byte message to a reader that is slow to take each piece and has
// room for a quarter of it: the pieces wait for room, and every byte comes.
TEST_F(AlsaCliTest, ALongMessageWaitsForASlowReader) {
  Process listener({PeerPath(), "listen", "kvslow", "500", "5"});
  ASSERT_TRUE(listener.OutContains("ready")) << listener.err;
  const Bytes file = Sysex(60000, 5);
  WriteFileBytes(folder_ / "long.syx", file);
  const Result r = RunCli({"send", folder_ / "long.syx", "--out", "kvslow-in"}, {}, 60s);
  EXPECT_EQ(r.status, 0) << r.err;
  Heard heard(listener.out);
  const auto overran = [&] { return listener.out.find("overrun") != std::string::npos; };
  listener.ReadUntil([&] { return heard.Get().size() >= file.size() || overran(); }, 30s);
  EXPECT_FALSE(overran());
  ExpectSameBytes(heard.Get(), file);
}

}  // namespace
}  // namespace korvane::testing
