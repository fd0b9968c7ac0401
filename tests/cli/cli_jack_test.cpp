// korvane-cli against a JACK server that the suite starts under a name of its
// own: JACK's example clients (jack_midiseq plays notes, jack_midi_dump
// prints what reaches it) and a small RtMidi client in Python for
// system-exclusive input play the other side.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_process.h"
#include "support/jack_server.h"
#include "support/midi_recording.h"

namespace korvane::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The JACK port list, or "" when the server does not answer.
std::string JackPorts(const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {"jack_lsp"};
  args.insert(args.end(), extra.begin(), extra.end());
  Process lsp(args);
  return lsp.Finish(10s) == 0 ? lsp.out : "";
}

// The full name of the port whose name ends in `suffix`, once there is one;
// "" when none came in time.
std::string WaitForPortEndingIn(const std::string& suffix, std::chrono::milliseconds limit = 10s) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    std::istringstream ports(JackPorts());
    for (std::string line; std::getline(ports, line);) {
      if (line.size() >= suffix.size() &&
          line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0)
        return line;
    }
  }
  return "";
}

bool WaitForPort(const std::string& port) {
  return WaitForPortEndingIn(port) == port;
}

// One server for the suite. Periods of 4,096 frames: MIDI buffers of 16 KB
// at the least, room for the long message of the capture test.
class SuiteServer : public ::testing::Environment {
 public:
  static bool Running() { return running_; }
  static std::string Failure() { return failure_; }

  void SetUp() override {
    if (!JackServer::Installed()) return;
    ::setenv("KORVANE_MIDI_API", "jack", 1);
    server_ = std::make_unique<JackServer>("korvane-cli-test");
    running_ = server_->Start();
    if (!running_) failure_ = server_->Failure();
  }
  void TearDown() override { server_.reset(); }

 private:
  static inline bool running_ = false;
  static inline std::string failure_;
  std::unique_ptr<JackServer> server_;
};

const auto* const kServer = ::testing::AddGlobalTestEnvironment(new SuiteServer);

class CliJackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!JackServer::Installed()) GTEST_SKIP() << "jackd is not installed";
    ASSERT_TRUE(SuiteServer::Running()) << SuiteServer::Failure();
  }

  // jack_midi_dump prints each event as "<frame>: <hex bytes>".
  static std::vector<Bytes> DumpedMessages(const std::string& text) {
    std::vector<Bytes> messages;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      Bytes bytes;
      std::istringstream words(line.substr(colon + 1));
      for (std::string word; words >> word;) {
        if (word.size() != 2 || !std::isxdigit(word[0]) || !std::isxdigit(word[1])) break;
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(word, nullptr, 16)));
      }
      if (!bytes.empty()) messages.push_back(bytes);
    }
    return messages;
  }

  TempFolder folder_;
};

TEST_F(CliJackTest, ListShowsJackPortsThenTheVirtualInputThenTheBuiltInDevices) {
  Process sequencer({"jack_midiseq", "kvlseq", "4800", "0", "60", "2400"});
  Process dump({"jack_midi_dump", "kvldump"});
  ASSERT_TRUE(WaitForPort("kvlseq:out"));
  ASSERT_TRUE(WaitForPort("kvldump:input"));
  const Result r = RunCli({"list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "in\t0\tkvlseq:out\nin\t1\tKorvane CLI In\nin\t2\tKorvane Demo\n"
            "in\t3\tKorvane Loopback\nout\t0\tkvldump:input\nout\t1\tKorvane Thru\n"
            "out\t2\tKorvane Loopback\n");
}

// A client's name is another program's choice: a line break or a tab in it
// shows as '?', so it cannot forge a line of the list.
TEST_F(CliJackTest, ListShowsControlCharactersInNamesAsQuestionMarks) {
  Process sequencer({"jack_midiseq", "kvl\nin\t0\tFAKE", "4800", "0", "60", "2400"});
  ASSERT_NE(WaitForPortEndingIn("FAKE:out"), "");
  const Result r = RunCli({"list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\tkvl?in?0?FAKE:out\n"), std::string::npos) << r.out;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);)
    EXPECT_TRUE(std::regex_match(line, std::regex("(in|out)\t[0-9]+\t[^\t]+"))) << line;
}

TEST_F(CliJackTest, MonitorListensOnItsOwnVirtualInput) {
  Process sequencer({"jack_midiseq", "kvvseq", "4800", "0", "60", "2400"});
  ASSERT_TRUE(WaitForPort("kvvseq:out"));
  Process cli({CliPath(), "monitor"});
  ASSERT_TRUE(cli.ErrContains("monitoring \"Korvane CLI In\"")) << cli.err;
  // Our client's name gets a number when the name is taken, as it is by the
  // client that lists the ports.
  const std::string port = WaitForPortEndingIn(":Korvane CLI In");
  ASSERT_NE(port, "");
  Process connect({"jack_connect", "kvvseq:out", port});
  EXPECT_EQ(connect.Finish(), 0) << connect.err;
  ASSERT_TRUE(cli.OutContains("   90     3C    40    Note On\n")) << cli.out << cli.err;
  cli.Signal(SIGINT);
  EXPECT_EQ(cli.Finish(), 0);
  EXPECT_NE(cli.err.find(" lost\n"), std::string::npos) << cli.err;
}

TEST_F(CliJackTest, MonitorForwardsWhatItShowsToTheThruPort) {
  Process sequencer({"jack_midiseq", "kvtseq", "4800", "0", "60", "2400"});
  Process dump({"stdbuf", "-oL", "jack_midi_dump", "kvtdump"});
  ASSERT_TRUE(WaitForPort("kvtseq:out"));
  ASSERT_TRUE(WaitForPort("kvtdump:input"));
  Process cli({CliPath(), "monitor", "--in", "kvtseq", "--thru", "kvtdump:input"});
  ASSERT_TRUE(cli.OutContains("Note On\n")) << cli.err;
  EXPECT_TRUE(dump.OutContains(": 90 3c 40")) << dump.out;
  EXPECT_TRUE(dump.OutContains(": 80 3c 40")) << dump.out;
  cli.Signal(SIGTERM);
  EXPECT_EQ(cli.Finish(), 0) << cli.err;
}

TEST_F(CliJackTest, SendDeliversEveryMessageByteForByte) {
  Process dump({"stdbuf", "-oL", "jack_midi_dump", "kvsdump"});
  ASSERT_TRUE(WaitForPort("kvsdump:input"));
  std::vector<Bytes> messages = {
      {0xF0, 0x7D, 0x01, 0x02, 0x03, 0xF7}, Bytes(3000), {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}};
  for (std::size_t i = 0; i < messages[1].size(); ++i)
    messages[1][i] = static_cast<std::uint8_t>((i * 7) & 0x7F);
  messages[1].front() = 0xF0;
  messages[1].back() = 0xF7;
  Bytes file;
  for (const auto& m : messages) file.insert(file.end(), m.begin(), m.end());
  WriteFileBytes(folder_ / "three.syx", file);

  const Result r =
      RunCli({"send", folder_ / "three.syx", "--out", "kvsdump:input", "--delay", "20"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("3 of 3 messages (3012 of 3012 bytes) sent"), std::string::npos) << r.err;
  ASSERT_TRUE(dump.ReadUntil([&] { return DumpedMessages(dump.out).size() >= 3; })) << dump.out;
  EXPECT_EQ(DumpedMessages(dump.out), messages);
}

// Sends a long message and a short one from "kvpy:out" once korvane-cli is
// connected to it, and stays until it is ended.
constexpr char kSysexSender[] = R"(
import subprocess, time, rtmidi
out = rtmidi.MidiOut(rtapi=rtmidi.API_UNIX_JACK, name="kvpy")
out.open_virtual_port("out")
print("ready", flush=True)
while len(subprocess.run(["jack_lsp", "-c", "kvpy:out"], capture_output=True,
                         text=True).stdout.splitlines()) < 2:
    time.sleep(0.05)
time.sleep(0.3)  # JACK takes a new connection into its graph from the next cycle on
body = [(i * 7 + i // 128) & 0x7F for i in range(10000)]
body[0], body[-1] = 0xF0, 0xF7
out.send_message(body)
out.send_message([0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7])
print("sent", flush=True)
time.sleep(60)
)";

TEST_F(CliJackTest, CaptureWritesWhatArrivesByteForByte) {
  Process sender({"/usr/bin/python3", "-c", kSysexSender});
  ASSERT_TRUE(sender.OutContains("ready")) << sender.err << " (python3-rtmidi missing?)";
  ASSERT_TRUE(WaitForPort("kvpy:out"));
  Process cli({CliPath(), "capture", folder_ / "long.syx", "--in", "kvpy:out", "--timeout", "3"});
  ASSERT_TRUE(sender.OutContains("sent")) << sender.err;
  EXPECT_EQ(cli.Finish(), 0) << cli.err;

  Bytes expected(10000);
  for (std::size_t i = 0; i < expected.size(); ++i)
    expected[i] = static_cast<std::uint8_t>((i * 7 + i / 128) & 0x7F);
  expected.front() = 0xF0;
  expected.back() = 0xF7;
  expected.insert(expected.end(), {0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7});
  EXPECT_EQ(ReadFileBytes(folder_ / "long.syx"), expected);
}

// Plays the recording script from "NAME:out" once something listens.
class TPlayer {
 public:
  TPlayer(const std::string& name, const std::string& script)
      : process_({KORVANE_JACK_MIDI_PLAY, name, script}) {}
  bool Ready() { return process_.OutContains("ready") && WaitForPortEndingIn("kvplay:out") != ""; }
  // Every event went out in its own period, at its time.
  void ExpectDone() {
    ASSERT_TRUE(process_.OutContains("done ", 30s)) << process_.out << process_.err;
    EXPECT_TRUE(process_.OutContains("done 0\n")) << "events late: " << process_.out;
  }

 private:
  Process process_;
};

TEST_F(CliJackTest, RecordWritesWhatArrivesWithItsTimes) {
  const std::vector<TScriptEvent> script = RecordingScript();
  WriteScript(folder_ / "script", script);
  TPlayer player("kvplay", folder_ / "script");
  ASSERT_TRUE(player.Ready());
  Process cli({CliPath(), "record", folder_ / "take.mid", "--in", "kvplay:out", "--count",
               std::to_string(script.size())});
  player.ExpectDone();
  EXPECT_EQ(cli.Finish(30s), 0) << cli.err;
  EXPECT_NE(cli.err.find(std::to_string(script.size()) + " messages, 0 lost\n"), std::string::npos)
      << cli.err;
  ExpectRecordingOf(script, ReadMidiFile(folder_ / "take.mid"));
}

// Ctrl+C ends a recording as it ends the monitor; the file holds what came.
TEST_F(CliJackTest, RecordEndsOnCtrlCWithTheFileWhole) {
  Process cli({CliPath(), "record", folder_ / "empty.mid"});
  ASSERT_TRUE(cli.ErrContains("recording \"Korvane CLI In\" into ")) << cli.err;
  cli.Signal(SIGINT);
  EXPECT_EQ(cli.Finish(), 0) << cli.err;
  const TReadBack back = ReadMidiFile(folder_ / "empty.mid");
  ASSERT_TRUE(back.Read) << back.Error;
  EXPECT_TRUE(back.Events.empty());

  const Result r = RunCli({"record", folder_ / "no/such/folder.mid"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("The recording could not be started in "), std::string::npos) << r.err;
}

// Python's csv module reads the rows back; the decoded text, full of commas,
// comes back whole.
constexpr char kCsvReader[] = R"(
import csv, sys
rows = list(csv.reader(open(sys.argv[1], newline="")))
for row in rows:
    print("|".join(row))
)";

TEST_F(CliJackTest, MonitorWritesCsvThatACsvReaderReadsBack) {
  const std::vector<TScriptEvent> script = RecordingScript();
  WriteScript(folder_ / "script", script);
  TPlayer player("kvplay", folder_ / "script");
  ASSERT_TRUE(player.Ready());
  // The clock hidden as in the log: the filter applies to the rows too.
  Process cli({CliPath(), "monitor", "--csv", "--in", "kvplay:out", "--hide", "clock", "--count",
               std::to_string(script.size() - 12)});
  player.ExpectDone();
  EXPECT_EQ(cli.Finish(30s), 0) << cli.err;
  std::ofstream(folder_ / "log.csv", std::ios::binary) << cli.out;
  Process reader({"/usr/bin/python3", "-c", kCsvReader, folder_ / "log.csv"});
  ASSERT_EQ(reader.Finish(), 0) << reader.err;
  std::istringstream rows(reader.out);
  std::string row;
  std::getline(rows, row);
  EXPECT_EQ(row, "Time (ms)|Status|Data|Description|Decoded");
  std::vector<std::string> got;
  for (; std::getline(rows, row);) got.push_back(row.substr(row.find('|')));
  ASSERT_EQ(got.size(), script.size() - 12);
  EXPECT_EQ(got[0], "|90|3C 64|Note On|ch 1, C4, velocity 100");
  EXPECT_EQ(got[1], "|90|3E 50|Note On|ch 1, D4, velocity 80");
  EXPECT_EQ(got[5].substr(0, 22), "|C9|05|Program Change|");
}

// Forty small dumps in one period, five periods in a row: more than the
// buffers lent at once, so some wait where the driver keeps them. Every one
// lands in the file, byte for byte, and nothing counts as lost.
TEST_F(CliJackTest, CaptureKeepsEveryDumpOfABurst) {
  Peer peer("kvburst");
  ASSERT_TRUE(peer.Ok());
  Process cli(
      {CliPath(), "capture", folder_ / "burst.syx", "--in", "kvburst:out", "--timeout", "5"});
  ASSERT_TRUE(cli.ErrContains("waiting for")) << cli.err;
  ASSERT_TRUE(WaitConnected(peer.Out()));
  Bytes expected;
  for (std::uint8_t period = 0; period < 5; ++period) {
    std::vector<Bytes> burst;
    for (std::uint8_t i = 0; i < 40; ++i) {
      burst.push_back({0xF0, 0x7D, period, i, 0x01, 0x02, 0x03, 0xF7});
      expected.insert(expected.end(), burst.back().begin(), burst.back().end());
    }
    peer.Send(burst);
  }
  const auto until = Clock::now() + 30s;
  while (!peer.Sent() && Clock::now() < until) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(peer.Sent());
  EXPECT_EQ(peer.Refused(), 0u);
  EXPECT_EQ(cli.Finish(60s), 0) << cli.err;
  const Bytes file = ReadFileBytes(folder_ / "burst.syx");
  EXPECT_EQ(file.size(), expected.size()) << "200 dumps of 8 bytes";
  EXPECT_EQ(file, expected);
}

}  // namespace
}  // namespace korvane::testing
