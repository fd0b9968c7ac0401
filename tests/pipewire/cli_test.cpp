// korvane-cli on PipeWire: two of them talking to each other, and an input
// or a server that goes away and comes back while one runs. Each case
// starts its own server; JACK's example clients play the other side.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_process.h"
#include "support/pipewire_server.h"

namespace korvane::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A program's ports show before it is active, and only active clients can
// be connected: a port that has just appeared is tried again for a while.
bool Connect(const std::string& from, const std::string& to) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    Process connect({"jack_connect", from, to});
    if (connect.Finish() == 0) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class PipeWireCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PipeWireInstalled()) GTEST_SKIP() << "PipeWire is not installed";
    PassOverPipeWireJackLeaks(folder_ / "leaks.supp");
    ASSERT_TRUE(server_.Ready()) << "no session bus";
    ASSERT_TRUE(server_.Start()) << "pipewire did not start";
  }

  PipeWireServer server_;
  TempFolder folder_;
};

// The capturing program's own input is another program's output: only
// each program's own ports are left out of its lists.
TEST_F(PipeWireCliTest, ADumpSentFromOneKorvaneIntoAnotherArrivesByteForByte) {
  Bytes dump(10'000);
  for (std::size_t i = 0; i < dump.size(); ++i)
    dump[i] = static_cast<std::uint8_t>((i * 7 + i / 128) & 0x7F);
  dump.front() = 0xF0;
  dump.back() = 0xF7;
  dump.insert(dump.end(), {0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7});
  WriteFileBytes(folder_ / "sent.syx", dump);

  Process capture({CliPath(), "capture", folder_ / "got.syx", "--timeout", "3"});
  ASSERT_TRUE(capture.ErrContains("waiting for system-exclusive data")) << capture.err;
  const std::string port = JackPortEndingIn(":Korvane CLI In");
  ASSERT_NE(port, "");
  const Result listed = RunCli({"list"});
  EXPECT_NE(listed.out.find("out\t0\t" + port + "\n"), std::string::npos) << listed.out;

  const Result sent = RunCli({"send", folder_ / "sent.syx", "--out", port});
  EXPECT_EQ(sent.status, 0) << sent.err;
  EXPECT_EQ(capture.Finish(), 0) << capture.err;
  EXPECT_EQ(ReadFileBytes(folder_ / "got.syx"), dump);
}

// What goes away while korvane-cli monitors: the input's own program, or
// the whole server. Either way it is told of, opened again by name once it
// is back, notes flow again, and the summary says how long it was away.
TEST_F(PipeWireCliTest, MonitorTellsOfALostInputAndReopensItByName) {
  struct Case {
    const char* name;
    bool viaVirtualInput;  // listen on our own port, to which the player is connected
    bool restartServer;    // otherwise only the player ends and starts again
  };
  const Case cases[] = {{"the player's port", false, false}, {"the server", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto player = std::make_unique<Process>(
        std::vector<std::string>{"jack_midiseq", "kvmon", "4800", "0", "60", "2400"});
    ASSERT_NE(JackPortEndingIn("kvmon:out"), "");
    std::vector<std::string> args{CliPath(), "monitor"};
    if (!c.viaVirtualInput) args.insert(args.end(), {"--in", "kvmon:out"});
    Process cli(args);
    ASSERT_TRUE(cli.ErrContains("monitoring")) << cli.err;
    const std::string input = c.viaVirtualInput ? "Korvane CLI In" : "kvmon:out";
    auto connect = [&] {
      return !c.viaVirtualInput || (JackPortEndingIn("kvmon:out") != "" &&
                                    Connect("kvmon:out", JackPortEndingIn(":Korvane CLI In")));
    };
    ASSERT_TRUE(connect());
    ASSERT_TRUE(cli.OutContains("Note On\n")) << cli.err;

    player.reset();
    if (c.restartServer) server_.Stop();
    ASSERT_TRUE(cli.ErrContains("korvane-cli: input \"" + input + "\" disconnected\n")) << cli.err;
    if (c.restartServer) {
      ASSERT_TRUE(server_.Start());
    }
    player = std::make_unique<Process>(
        std::vector<std::string>{"jack_midiseq", "kvmon", "4800", "0", "62", "2400"});
    ASSERT_TRUE(cli.ErrContains("korvane-cli: input \"" + input + "\" reconnected\n")) << cli.err;
    ASSERT_TRUE(connect());
    ASSERT_TRUE(cli.OutContains("   90     3E    40    Note On\n")) << cli.out << cli.err;
    cli.Signal(SIGINT);
    EXPECT_EQ(cli.Finish(), 0) << cli.err;
    EXPECT_EQ(Count(cli.err, "disconnected\n"), 1u) << cli.err;
    EXPECT_NE(cli.err.find(" lost, input disconnected for "), std::string::npos) << cli.err;
  }
}

// A dump whose output goes away half-way is no success: the message that
// could not go is named.
TEST_F(PipeWireCliTest, SendFailsNamingTheMessageWhenItsOutputGoes) {
  Bytes file;
  for (int i = 0; i < 20; ++i) file.insert(file.end(), {0xF0, 0x7D, 0x01, 0x02, 0xF7});
  WriteFileBytes(folder_ / "twenty.syx", file);
  auto dump = std::make_unique<Process>(
      std::vector<std::string>{"stdbuf", "-oL", "jack_midi_dump", "kvsd"});
  ASSERT_NE(JackPortEndingIn("kvsd:input"), "");
  Process send(
      {CliPath(), "send", folder_ / "twenty.syx", "--out", "kvsd:input", "--delay", "300"});
  ASSERT_TRUE(dump->OutContains("f0 7d 01 02 f7")) << dump->out;
  dump.reset();
  EXPECT_EQ(send.Finish(30s), 1) << send.err;
  EXPECT_NE(send.err.find("was not sent: output \"kvsd:input\" disconnected"), std::string::npos)
      << send.err;
}

}  // namespace
}  // namespace korvane::testing
