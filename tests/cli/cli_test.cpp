// korvane-cli as a user runs it: the real executable, without a MIDI system
// (KORVANE_MIDI_API=none), against the built-in "Korvane Demo" and
// "Korvane Loopback".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_process.h"

namespace korvane::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("KORVANE_MIDI_API", "none", 1); }
  TempFolder folder_;
};

// One line, ending in a newline, that starts with the program's name.
void ExpectOneLine(const std::string& err) {
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.rfind("korvane-cli: ", 0), 0u) << err;
  EXPECT_EQ(CountLines(err), 1u) << err;
  EXPECT_EQ(err.back(), '\n');
}

TEST_F(CliTest, ListShowsThePortsByIndexAndName) {
  const Result r = RunCli({"list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "in\t0\tKorvane Demo\nin\t1\tKorvane Loopback\nout\t0\tKorvane Loopback\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(CliTest, HelpAndVersionSucceedOnStandardOutput) {
  for (const char* arg : {"--help", "--version"}) {
    SCOPED_TRACE(arg);
    const Result r = RunCli({"monitor", arg});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("korvane-cli"), std::string::npos);
  }
}

TEST_F(CliTest, UsageErrorsExitWithTwoAndNameTheProblem) {
  struct Row {
    std::vector<std::string> args;
    const char* text;
  };
  const Row rows[] = {
      {{}, "no command given"},
      {{"play"}, "unknown command \"play\""},
      {{"list", "extra"}, "unexpected argument \"extra\""},
      {{"monitor", "--bogus"}, "unknown option --bogus for monitor"},
      {{"monitor", "-x"}, "unknown option -x"},
      {{"monitor", "--out", "0"}, "unknown option --out for monitor"},
      {{"monitor", "--in"}, "option --in needs a value"},
      {{"monitor", "--in", "0", "--in", "1"}, "option --in given twice"},
      {{"monitor", "--decoded=yes"}, "option --decoded takes no value"},
      {{"monitor", "--hide=clock,bogus"}, "--hide: "},
      {{"monitor", "--channels", "0-4"}, "--channels: "},
      {{"monitor", "--channels", ""}, "--channels: no channel given"},
      {{"monitor", "--in", "Korvane Loopback", "--thru", "Korvane Loopback"},
       "would send every message round"},
      {{"monitor", "--count", "0"}, "--count takes a whole number above 0"},
      {{"monitor", "--count", "-3"}, "--count takes a whole number above 0"},
      {{"monitor", "--count", "5x"}, "--count takes a whole number above 0"},
      {{"monitor", "--duration", "0"}, "--duration takes seconds above 0"},
      {{"capture", "x.syx", "--count", "5"}, "unknown option --count for capture"},
      {{"capture"}, "capture needs a FILE.syx"},
      {{"capture", "x.syx", "--timeout", "0"}, "--timeout takes seconds above 0"},
      {{"capture", "x.syx", "--timeout", "soon"}, "--timeout takes seconds above 0"},
      {{"send", "x.syx"}, "send needs --out"},
      {{"send", "x.syx", "--out", "0", "--delay", "2001"}, "--delay takes whole milliseconds"},
      {{"send", "x.syx", "--out", "0", "--delay", "-1"}, "--delay takes whole milliseconds"},
      {{"send", "x.syx", "y.syx", "--out", "0"}, "unexpected argument \"y.syx\""},
  };
  for (const auto& row : rows) {
    std::string joined;
    for (const auto& a : row.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const Result r = RunCli(row.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    ExpectOneLine(r.err);
    EXPECT_NE(r.err.find(row.text), std::string::npos) << r.err;
  }
}

TEST_F(CliTest, RuntimeErrorsExitWithOneAndNameTheProblem) {
  WriteFileBytes(folder_ / "empty.syx", {});
  WriteFileBytes(folder_ / "junk.syx", {0x01, 0x02, 0xF7});
  WriteFileBytes(folder_ / "cut.syx", {0xF0, 0x01, 0x02});
  struct Row {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string text;
  };
  const Row rows[] = {
      {{"monitor", "--in", "7"}, {}, "unknown input port \"7\": the input ports are 0 to 1"},
      {{"monitor", "--in", "Synth"}, {}, "unknown input port \"Synth\""},
      {{"monitor", "--in", "0", "--thru", "Synth"}, {}, "unknown output port \"Synth\""},
      {{"monitor"}, {}, "no MIDI system for the virtual input \"Korvane CLI In\""},
      {{"capture", folder_ / "x.syx"}, {}, "no MIDI system for the virtual input"},
      {{"list"},
       {"KORVANE_MIDI_API=jack", "JACK_DEFAULT_SERVER=korvane-no-such-server"},
       "no MIDI system: KORVANE_MIDI_API=jack, but no JACK server is running"},
      {{"send", folder_ / "none.syx", "--out", "0"}, {}, folder_ / "none.syx: File not found"},
      // A name without an extension that is no file gets ".syx".
      {{"send", folder_ / "none", "--out", "0"}, {}, folder_ / "none.syx: File not found"},
      // A name with an extension is never changed.
      {{"send", folder_ / "none.bin", "--out", "0"}, {}, folder_ / "none.bin: File not found"},
      {{"send", folder_ / "empty.syx", "--out", "0"}, {}, "There is no valid Sysex-Message"},
      {{"send", folder_ / "junk.syx", "--out", "0"}, {}, "There is no valid Sysex-Message"},
      {{"send", folder_ / "cut.syx", "--out", "0"}, {}, "There is no valid Sysex-Message"},
      {{"send", folder_ / "junk.syx", "--out", "3"}, {}, "unknown output port \"3\""},
      {{"capture", folder_ / "no/folder/x.syx", "--in", "0"},
       {},
       folder_ / "no/folder/x.syx: File not found"},
  };
  for (const auto& row : rows) {
    std::string joined;
    for (const auto& a : row.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const Result r = RunCli(row.args, row.env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    ExpectOneLine(r.err);
    EXPECT_NE(r.err.find(row.text), std::string::npos) << r.err;
  }
}

// The demo's traffic, one log line per message, until a signal ends it
// cleanly with the summary; also with thru to the loopback.
TEST_F(CliTest, MonitorPrintsEveryMessageUntilASignalEndsIt) {
  struct Row {
    int signal;
    std::vector<std::string> extra;
  };
  const Row rows[] = {{SIGINT, {}}, {SIGTERM, {"--thru", "Korvane Loopback"}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.signal);
    std::vector<std::string> args = {CliPath(), "monitor", "--in", "Korvane Demo"};
    args.insert(args.end(), row.extra.begin(), row.extra.end());
    Process cli(args);
    // Into a pipe the lines come in blocks, but never much later than made.
    ASSERT_TRUE(cli.OutContains("MTC Quarter Frame")) << cli.err;
    ASSERT_TRUE(cli.OutContains("Active Sensing")) << cli.err;
    cli.Signal(row.signal);
    EXPECT_EQ(cli.Finish(), 0) << cli.err;

    std::smatch summary;
    ASSERT_TRUE(std::regex_search(cli.err, summary,
                                  std::regex("\nkorvane-cli: ([0-9]+) messages, 0 lost\n$")))
        << cli.err;
    EXPECT_EQ(std::stoul(summary[1]), CountLines(cli.out));
    // The window's line layout: time stamp, status, data bytes, name.
    const std::regex line(
        "[0-9A-F]{8}   (F1     [0-9A-F]{2}    MTC Quarter Frame|FE     Active Sensing)");
    EXPECT_TRUE(std::regex_search(cli.out, line)) << cli.out.substr(0, 400);
  }
}

// The demo plays on channels 1, 2 and 10, with quarter frames and Active
// Sensing between: the filter leaves out what it is told to, and every line
// shown carries its decoded text.
TEST_F(CliTest, MonitorHidesWhatItIsToldToAndDecodesTheRest) {
  Process cli({CliPath(), "monitor", "--in", "Korvane Demo", "--decoded", "--hide", "mtc,sensing",
               "--channels", "10"});
  ASSERT_TRUE(cli.OutContains("ch 10")) << cli.err;
  ASSERT_TRUE(cli.ErrContains("monitoring"));
  cli.Signal(SIGINT);
  EXPECT_EQ(cli.Finish(), 0) << cli.err;
  EXPECT_TRUE(std::regex_search(cli.err, std::regex(" messages, 0 lost, [1-9][0-9]* hidden\n$")))
      << cli.err;
  std::istringstream lines(cli.out);
  for (std::string line; std::getline(lines, line);) {
    SCOPED_TRACE(line);
    ASSERT_GE(line.size(), 13u);
    const std::string status = line.substr(11, 2);
    EXPECT_NE(status, "F1");
    EXPECT_NE(status, "FE");
    if (status[0] >= '8' && status[0] <= 'E') {
      EXPECT_EQ(status[1], '9');
      EXPECT_NE(line.find("  ch 10"), std::string::npos);
    }
  }
}

// --count and --duration end the monitor by themselves, cleanly, with the
// summary: --count after exactly that many lines shown (hidden messages not
// counted), --duration after its time, whatever came meanwhile.
TEST_F(CliTest, MonitorEndsByItselfAfterItsCountOrDuration) {
  {
    const auto start = Clock::now();
    const Result r = RunCli({"monitor", "--in", "Korvane Demo", "--duration", "0.8"});
    const auto took = Clock::now() - start;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GE(took, 800ms);
    // Active Sensing every 300 ms, whatever else the demo plays.
    EXPECT_NE(r.out.find("FE     Active Sensing"), std::string::npos) << r.out.substr(0, 400);
    std::smatch summary;
    ASSERT_TRUE(std::regex_search(r.err, summary,
                                  std::regex("\nkorvane-cli: ([0-9]+) messages, 0 lost\n$")))
        << r.err;
    EXPECT_EQ(std::stoul(summary[1]), CountLines(r.out));
  }
  struct Row {
    std::vector<std::string> extra;
    std::size_t lines;
    const char* summary;
    const char* everyLine;  // what each line shows, or nothing
  };
  const Row rows[] = {
      {{"--count", "3"}, 3, "\nkorvane-cli: 3 messages, 0 lost\n$", ""},
      // Only Active Sensing shown, every 300 ms: a quarter frame every 10 ms
      // and the music are hidden meanwhile, and not counted.
      {{"--count=5", "--hide", "mtc,noteon,noteoff,cc,program,bend,sysex", "--duration", "60"},
       5,
       "\nkorvane-cli: [0-9]+ messages, 0 lost, [1-9][0-9]* hidden\n$",
       "FE     Active Sensing"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> args = {"monitor", "--in", "Korvane Demo"};
    args.insert(args.end(), row.extra.begin(), row.extra.end());
    SCOPED_TRACE(row.extra.front());
    const Result r = RunCli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::regex_search(r.err, std::regex(row.summary))) << r.err;
    EXPECT_EQ(CountLines(r.out), row.lines) << r.out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
      EXPECT_NE(line.find(row.everyLine), std::string::npos) << line;
  }
}

// `korvane-cli monitor | head`: the reader goes, the monitor ends quietly.
TEST_F(CliTest, MonitorEndsQuietlyWhenItsReaderGoes) {
  Process cli({CliPath(), "monitor", "--in", "Korvane Demo"});
  ASSERT_TRUE(cli.OutContains("\n")) << cli.err;
  cli.CloseOut();
  EXPECT_EQ(cli.Finish(), 0) << cli.err;
  EXPECT_TRUE(std::regex_search(cli.err, std::regex("\nkorvane-cli: [0-9]+ messages, 0 lost\n$")))
      << cli.err;
}

// The demo plays an Identity Reply at 1 s and a 5,000-byte dump at 2 s, then
// nothing for 3 s: a timeout of 1.5 s ends the capture with both in the file.
Bytes DemoCapture() {
  Bytes expected = {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x7D, 0x01, 0x00,
                    0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0xF7};
  Bytes dump(5000);
  dump[0] = 0xF0;
  dump[1] = 0x7D;
  for (std::size_t i = 2; i + 1 < dump.size(); ++i)
    dump[i] = static_cast<std::uint8_t>((i * 37) & 0x7F);
  dump.back() = 0xF7;
  expected.insert(expected.end(), dump.begin(), dump.end());
  return expected;
}

TEST_F(CliTest, CaptureWritesTheReceivedDumpByteForByte) {
  const Result r =
      RunCli({"capture", folder_ / "demo", "--in", "Korvane Demo", "--timeout", "1.5"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFileBytes(folder_ / "demo.syx"), DemoCapture());
  EXPECT_NE(r.err.find("5015 bytes written to " + folder_ / "demo.syx"), std::string::npos)
      << r.err;
}

// A disk that fills while the dump is written (a file-size limit stands in
// for it): the error is reported and the dump that was there stays whole,
// with nothing left beside it.
TEST_F(CliTest, CaptureOnAFullDiskKeepsTheOldFile) {
  const Bytes old(20000, 0x11);
  WriteFileBytes(folder_ / "kept.syx", old);
  Process cli({"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 4 && exec \"$0\" \"$@\"", CliPath(),
               "capture", folder_ / "kept.syx", "--in", "Korvane Demo", "--timeout", "1.5"});
  EXPECT_EQ(cli.Finish(), 1) << cli.err;
  EXPECT_NE(cli.err.find(folder_ / "kept.syx: Disk full"), std::string::npos) << cli.err;
  EXPECT_EQ(ReadFileBytes(folder_ / "kept.syx"), old);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder_ / ""))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"kept.syx"});
}

// A named pipe is written directly, and waiting on it never holds the
// program: not while nobody has it open for reading, nor while a reader
// leaves the pipe full. Ctrl+C ends either wait; a reader that reads gets
// the whole dump.
TEST_F(CliTest, CaptureIntoANamedPipe) {
  const std::string pipe = folder_ / "pipe.syx";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::vector<std::string> args = {CliPath(),      "capture",   pipe, "--in",
                                         "Korvane Demo", "--timeout", "1.5"};
  const std::string waiting = "korvane-cli: waiting for a program to read " + pipe;
  {
    SCOPED_TRACE("nobody reads");
    Process cli(args);
    ASSERT_TRUE(cli.ErrContains(waiting, 30s)) << cli.err;
    cli.Signal(SIGINT);
    EXPECT_EQ(cli.Finish(), 1);
    EXPECT_NE(cli.err.find("nothing was written"), std::string::npos) << cli.err;
  }
  // Each reader is opened before the writer, so it is there when the writer comes.
  {
    SCOPED_TRACE("a reader that does not read, on a pipe smaller than the dump");
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(::fcntl(reader, F_SETPIPE_SZ, 4096), 4096);
    Process cli(args);
    ASSERT_TRUE(cli.ErrContains(waiting, 30s)) << cli.err;
    cli.Signal(SIGINT);
    EXPECT_EQ(cli.Finish(), 1);
    EXPECT_NE(cli.err.find("ended with 4096 of 5015 bytes written"), std::string::npos) << cli.err;
    ::close(reader);
  }
  {
    SCOPED_TRACE("a reader that reads");
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    Process cli(args);
    Bytes got;
    const auto until = Clock::now() + 30s;
    while (got.size() < DemoCapture().size() && Clock::now() < until) {
      pollfd fd = {reader, POLLIN, 0};
      ::poll(&fd, 1, 100);
      std::uint8_t chunk[8192];
      const ssize_t n = ::read(reader, chunk, sizeof chunk);
      if (n > 0) got.insert(got.end(), chunk, chunk + n);
    }
    ::close(reader);
    EXPECT_EQ(cli.Finish(), 0) << cli.err;
    EXPECT_EQ(got, DemoCapture());
  }
}

// Nothing received: no file is written, and one that was there stays as it was.
TEST_F(CliTest, CaptureOfNothingLeavesTheFileAlone) {
  const Bytes old = {0xF0, 0x01, 0xF7};
  WriteFileBytes(folder_ / "old.syx", old);
  struct Row {
    const char* file;
    bool existed;
  };
  for (const Row row : {Row{"old.syx", true}, Row{"new.syx", false}}) {
    SCOPED_TRACE(row.file);
    Process cli({CliPath(), "capture", folder_ / row.file, "--in", "Korvane Loopback"});
    ASSERT_TRUE(cli.ErrContains("Ctrl+C ends"));
    cli.Signal(SIGINT);
    EXPECT_EQ(cli.Finish(), 1);
    EXPECT_NE(cli.err.find("korvane-cli: nothing received\n"), std::string::npos) << cli.err;
    struct stat info {};
    if (row.existed)
      EXPECT_EQ(ReadFileBytes(folder_ / row.file), old);
    else
      EXPECT_NE(::stat((folder_ / row.file).c_str(), &info), 0);
  }
}

// A timeout with nothing received is a failure, told in its own words.
TEST_F(CliTest, CaptureOfNothingWithinItsTimeoutFails) {
  struct Row {
    const char* timeout;
    const char* text;
  };
  for (const Row row : {Row{"1", "korvane-cli: nothing received in 1 second\n"},
                        Row{"0.5", "korvane-cli: nothing received in 0.5 seconds\n"}}) {
    SCOPED_TRACE(row.timeout);
    const Result r = RunCli(
        {"capture", folder_ / "none.syx", "--in", "Korvane Loopback", "--timeout", row.timeout});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(row.text), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(" 1 seconds"), std::string::npos) << r.err;
  }
}

// The file named is the file sent, with or without an extension; ".syx" is
// added only to a bare name that is no file.
TEST_F(CliTest, SendSendsTheFileNamed) {
  WriteFileBytes(folder_ / "mylog", {0xF0, 0x01, 0xF7});
  WriteFileBytes(folder_ / "mylog.syx", {0xF0, 0x02, 0x03, 0xF7});
  WriteFileBytes(folder_ / "dump.bin", {0xF0, 0x04, 0xF7});
  WriteFileBytes(folder_ / "bare.syx", {0xF0, 0x05, 0x06, 0x07, 0xF7});
  struct Row {
    const char* name;
    const char* summary;
  };
  for (const Row row : {Row{"mylog", "1 of 1 messages (3 of 3 bytes) sent"},
                        Row{"dump.bin", "1 of 1 messages (3 of 3 bytes) sent"},
                        Row{"bare", "1 of 1 messages (5 of 5 bytes) sent"}}) {
    SCOPED_TRACE(row.name);
    const Result r = RunCli({"send", folder_ / row.name, "--out", "Korvane Loopback"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(row.summary), std::string::npos) << r.err;
  }
}

// The demo's 5,000-byte dump comes in two input buffers: a line each with
// the decoded column telling the whole length at the end, or with
// --full-sysex one line holding every byte.
TEST_F(CliTest, MonitorShowsLongSysexWholeWhenAsked) {
  const std::vector<std::string> hide = {
      "--hide",
      "noteoff,noteon,keyat,cc,program,chanat,bend,mtc,songpos,songsel,tune,clock,transport,"
      "sensing,reset,undefined"};
  std::vector<std::string> args = {"monitor", "--in", "Korvane Demo", "--decoded", "--count", "3"};
  args.insert(args.end(), hide.begin(), hide.end());
  Result r = RunCli(args);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  {
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[1].rfind("Sysex (4096): F0 7D ", 0), 0u) << lines[1].substr(0, 80);
  EXPECT_EQ(lines[1].find("whole message"), std::string::npos);
  EXPECT_EQ(lines[2].rfind("Sysex (904): ", 0), 0u) << lines[2].substr(0, 80);
  EXPECT_NE(lines[2].find("(continued); whole message 5000 bytes"), std::string::npos) << lines[2];

  args = {"monitor", "--in", "Korvane Demo", "--full-sysex", "--count", "2"};
  args.insert(args.end(), hide.begin(), hide.end());
  r = RunCli(args);
  ASSERT_EQ(r.status, 0) << r.err;
  lines.clear();
  {
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 2u) << r.out.substr(0, 400);
  EXPECT_EQ(lines[0], "Sysex (15): F0 7E 00 06 02 7D 01 00 02 00 01 00 00 00 F7 ");
  const std::string prefix = "Sysex (5000): ";
  ASSERT_EQ(lines[1].size(), prefix.size() + 3 * 5000);
  EXPECT_EQ(lines[1].rfind(prefix + "F0 7D ", 0), 0u);
  EXPECT_EQ(lines[1].substr(lines[1].size() - 3), "F7 ");
}

// Three messages and a stray byte; the pause between them is kept.
TEST_F(CliTest, SendSendsEachMessageWithThePauseBetween) {
  WriteFileBytes(folder_ / "three.syx",
                 {0xF0, 0x01, 0xF7, 0x00, 0xF0, 0x02, 0x03, 0xF7, 0xF0, 0x04, 0xF7});
  const auto start = Clock::now();
  const Result r =
      RunCli({"send", folder_ / "three.syx", "--out", "Korvane Loopback", "--delay", "300"});
  const auto took = Clock::now() - start;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "korvane-cli: to \"Korvane Loopback\": 3 of 3 messages (10 of 10 bytes) sent; 1 "
            "byte outside complete messages was left out\n");
  EXPECT_GE(took, 600ms);
}

}  // namespace
}  // namespace korvane::testing
