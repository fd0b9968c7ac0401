#include "cli/commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/eventloop.h"
#include "cli/inputkeeper.h"
#include "cli/output.h"
#include "midi/circbuf.h"
#include "midi/midiin.h"
#include "midi/midiout.h"
#include "monitor/core/csvlog.h"
#include "monitor/core/dumpfile.h"
#include "monitor/core/eventdecoder.h"
#include "monitor/core/eventfilter.h"
#include "monitor/core/liveinput.h"
#include "monitor/core/midifile.h"
#include "monitor/core/monitorstate.h"
#include "monitor/core/portlist.h"
#include "monitor/core/portwatch.h"
#include "monitor/core/sysexmessage.h"
#include "monitor/core/sysexsend.h"
#include "monitor/core/syxfile.h"
#include "platform/mididriver.h"

namespace korvane::cli {

namespace {

using Clock = TEventLoop::Clock;
using namespace std::chrono_literals;

constexpr char kLoopbackName[] = "Korvane Loopback";
constexpr int kStdout = 1;
constexpr int kStderr = 2;
// Input buffers for system-exclusive data: more than the window's 16, so a
// burst of dump messages never finds the driver without one.
constexpr std::uint16_t kSysexBufferCount = 64;

// Rows of CSV end in CR LF; on Windows the runtime's text mode makes the
// line feed that ends every line one already.
#ifdef _WIN32
constexpr char kCsvLineTail[] = "";
#else
constexpr char kCsvLineTail[] = "\r";
#endif

std::string Quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

void Note(const std::string& line) {
  std::fprintf(stderr, "korvane-cli: %s\n", line.c_str());
}

// The event loop first: the signals are blocked before the driver makes any
// thread. The driver names the virtual input as this program's.
class TSession {
 public:
  TSession() {
    MidiDriverOptions options;
    options.VirtualInputName = kCliInputName;
    options.ClientName = kCliClientName;
    driver_ = CreateMidiDriver(options);
    inputs_ = InputDevices(*driver_).listed;
    outputs_ = OutputDevices(*driver_).listed;
    // A forced MIDI system that is not there leaves only the built-in
    // devices; the user asked for that system, so it is an error.
    const char* forced = std::getenv("KORVANE_MIDI_API");
    const std::string_view api = forced == nullptr ? "" : forced;
    if ((api == "alsa" || api == "jack") && !VirtualInputThere())
      throw std::runtime_error(
          "no MIDI system: KORVANE_MIDI_API=" + std::string(api) + ", but " +
          (api == "alsa" ? "there is no ALSA sequencer" : "no JACK server is running"));
  }

  TEventLoop& Loop() { return loop_; }
  MidiDriver& Driver() { return *driver_; }
  const std::vector<std::string>& Inputs() const { return inputs_; }
  const std::vector<std::string>& Outputs() const { return outputs_; }
  bool VirtualInputThere() const {
    return std::find(inputs_.begin(), inputs_.end(), kCliInputName) != inputs_.end();
  }

  // The index of the input to use: --in, else the program's virtual input.
  std::uint32_t ChooseInput(const std::optional<std::string>& wanted) const {
    if (!wanted) {
      auto found = std::find(inputs_.begin(), inputs_.end(), kCliInputName);
      if (found == inputs_.end())
        throw std::runtime_error(
            std::string("no MIDI system for the virtual input ") + Quoted(kCliInputName) +
            " (neither ALSA nor JACK is there, or KORVANE_MIDI_API=none): choose an input "
            "with --in (see korvane-cli list)");
      return static_cast<std::uint32_t>(found - inputs_.begin());
    }
    TPortChoice choice = FindPort(inputs_, *wanted, "input");
    if (!choice.Index) throw std::runtime_error(choice.Error);
    return *choice.Index;
  }

  std::uint32_t ChooseOutput(const std::string& wanted) const {
    TPortChoice choice = FindPort(outputs_, wanted, "output");
    if (!choice.Index) throw std::runtime_error(choice.Error);
    return *choice.Index;
  }

  std::unique_ptr<TMidiInput> OpenInput(std::uint32_t index, bool sysexOnly) {
    const std::string& name = inputs_[index];
    auto input = std::make_unique<TMidiInput>(*driver_);
    input->SetCapacity(kMaxRingSlots);
    input->SetSysexBufferCount(kSysexBufferCount);
    input->SetSysexOnly(sysexOnly);
    input->SetDeviceID(static_cast<std::uint16_t>(index));
    CheckSamePort(input->ProductName(), name);
    input->Open();
    if (input->State() != TPortState::stOpen)
      throw std::runtime_error("cannot open input port " + Quoted(name) + ": " +
                               OpenFailure(input->Error(), input->DriverErrorText(input->Error())));
    try {
      input->Start();
    } catch (const std::exception& e) {
      throw std::runtime_error("cannot start input port " + Quoted(name) + ": " + e.what());
    }
    return input;
  }

  // The input of that name from the lists read anew: a port that went away
  // and came back may stand elsewhere in them now.
  std::unique_ptr<TMidiInput> OpenInputNamed(const std::string& name, bool sysexOnly) {
    inputs_ = InputDevices(*driver_).listed;
    const int index = IndexOfName(inputs_, name);
    if (index < 0) throw std::runtime_error("no input port " + Quoted(name));
    return OpenInput(static_cast<std::uint32_t>(index), sysexOnly);
  }

  std::unique_ptr<TMidiOutput> OpenOutput(std::uint32_t index) {
    const std::string& name = outputs_[index];
    auto output = std::make_unique<TMidiOutput>(*driver_);
    output->SetDeviceID(static_cast<std::int32_t>(index));
    CheckSamePort(output->ProductName(), name);
    if (!output->Open())
      throw std::runtime_error(
          "cannot open output port " + Quoted(name) + ": " +
          OpenFailure(output->Error(), output->DriverErrorText(output->Error())));
    return output;
  }

 private:
  // The lists leave out a device that vanished while they were read, so an
  // index may have moved since: never open a port other than the one named.
  static void CheckSamePort(const std::string& found, const std::string& listed) {
    if (found != listed)
      throw std::runtime_error("the port list changed while it was read (" + Quoted(listed) +
                               "); try again");
  }

  static std::string OpenFailure(std::uint16_t code, const std::string& text) {
    return code == kMidiOk ? std::string("out of memory") : text;
  }

  TEventLoop loop_;
  std::unique_ptr<MidiDriver> driver_;
  std::vector<std::string> inputs_;
  std::vector<std::string> outputs_;
};

// A failure told once: with a closed thru port every message fails alike.
class TOnceReporter {
 public:
  void operator()(const std::string& text) {
    if (told_.insert(text).second) Note(text);
  }

 private:
  std::set<std::string> told_;
};

// The log's lines to standard output; a failure told once on standard error.
class TConsoleLog : public TTextLog {
 public:
  TConsoleLog(const LineHandler& onLine, bool decoded, bool fullSysex, bool csv,
              const TDecodeOptions& options, TOnceReporter& report)
      : TTextLog(onLine, decoded, fullSysex, options),
        onLine_(onLine),
        csv_(csv),
        options_(options),
        report_(report) {}

  // --csv: a row of fields per message in place of the log's line.
  void LogEvent(const TMyMidiEvent& event, bool hidden) override {
    if (!csv_) {
      TTextLog::LogEvent(event, hidden);
    } else if (!hidden) {
      onLine_(CsvRow(event, options_) + kCsvLineTail);
    }
  }

  void Failure(TLiveFailure where, const std::string& text) override {
    report_(where == TLiveFailure::Thru ? "thru: " + text : text);
  }

 private:
  LineHandler onLine_;
  bool csv_;
  TDecodeOptions options_;
  TOnceReporter& report_;
};

// What the road tells while it records: failures only, as the road hands
// every message to the recording itself.
class TRecordSink : public TLiveSink {
 public:
  explicit TRecordSink(TOnceReporter& report) : report_(report) {}

  // The road hands every message to the recording itself.
  void LogEvent(const TMyMidiEvent&, bool) override {}
  void Failure(TLiveFailure, const std::string& text) override { report_(text); }

 private:
  TOnceReporter& report_;
};

// The dump a capture receives: the bytes taken and whether the buffer ran full.
class TCaptureSink : public TLiveSink {
 public:
  explicit TCaptureSink(TOnceReporter& report) : report_(report) {}

  void LogEvent(const TMyMidiEvent&, bool) override {}
  void DumpTook(std::int32_t) override { lastByte = Clock::now(); }
  void DumpFull() override { full = true; }
  void Failure(TLiveFailure, const std::string& text) override { report_(text); }

  Clock::time_point lastByte = Clock::now();
  bool full = false;

 private:
  TOnceReporter& report_;
};

// --hide names classes to leave out; --channels names the channels whose
// channel messages are shown, the others are left out.
TEventFilter LogFilter(const TOptions& options) {
  std::uint32_t classes = 0;
  std::uint16_t shown = kAllChannelsMask;
  std::string error;
  if (options.Hide && !ParseClassList(*options.Hide, classes, error))
    throw EUsage("--hide: " + error);
  if (options.Channels) {
    if (!ParseChannelList(*options.Channels, shown, error)) throw EUsage("--channels: " + error);
    if (shown == 0) throw EUsage("--channels: no channel given");
  }
  return TEventFilter(classes, static_cast<std::uint16_t>(~shown & kAllChannelsMask));
}

#ifndef _WIN32
// A named pipe or a device: written directly, never through a temporary file.
bool IsPipeOrDevice(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}
#endif

// Makes sure the dump can be saved before a reception starts, without
// changing anything: a wrong folder should show before the dump is played,
// not after it is lost. A file is saved through a temporary one beside it,
// so making (and dropping) one is the test. A pipe is not opened here: that
// would wait for a reader, and closing it would end the reader's input.
void CheckWritable(const std::string& path) {
#ifndef _WIN32
  if (IsPipeOrDevice(path)) {
    if (::access(path.c_str(), W_OK) != 0) throw EInOutError(InOutCodeFromErrno(errno));
    return;
  }
#endif
  SyxFile::Create(path);
}

#ifndef _WIN32
// A pipe or device written without ever blocking the one thread: the wait
// for a reader, or for one that reads slowly, watches the signals too, so
// Ctrl+C ends it.
void WriteDirectly(TEventLoop& loop, const std::string& path, const std::uint8_t* data,
                   std::size_t count) {
  bool told = false;
  auto tellWaiting = [&] {
    if (!told) Note("waiting for a program to read " + path + "; Ctrl+C ends");
    told = true;
  };
  int fd = -1;
  for (;;) {
    fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) break;
    // ENXIO: a pipe that nobody has open for reading yet. No event tells
    // when one comes, so the open is tried again now and then.
    if (errno != ENXIO) throw EInOutError(InOutCodeFromErrno(errno));
    tellWaiting();
    if (loop.WaitFor(-1, 0, Clock::now() + 100ms) == TEventLoop::TWait::Signal)
      throw std::runtime_error("ended before anyone read the pipe; nothing was written");
  }
  struct TCloser {
    int fd;
    ~TCloser() { ::close(fd); }
  } closer{fd};
  for (std::size_t done = 0; done < count;) {
    const ssize_t n = ::write(fd, data + done, count - done);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) throw EInOutError(InOutCodeFromErrno(errno));
    tellWaiting();
    if (loop.WaitFor(fd, POLLOUT, Clock::time_point::max()) == TEventLoop::TWait::Signal)
      throw std::runtime_error("ended with " + std::to_string(done) + " of " +
                               std::to_string(count) + " bytes written");
  }
}
#endif

std::string FormatSeconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

// "1 second", "1.5 seconds".
std::string SecondsText(double seconds) {
  return FormatSeconds(seconds) + (seconds == 1 ? " second" : " seconds");
}

// The file a user names is the one sent. The window's habit of adding
// ".syx" applies only where it cannot pick another file than the one named:
// when that name has no extension and no such file exists.
std::string SendFilePath(const std::string& name) {
  struct stat info {};
  if (::stat(name.c_str(), &info) == 0) return name;
  const std::size_t slash = name.find_last_of("/\\");
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  if (name.find('.', start) != std::string::npos) return name;
  return SyxFilePath(name);
}

std::string FileError(const std::string& path, const std::exception& e) {
  return path + ": " + e.what();
}

}  // namespace

int RunList(const TOptions&) {
  TSession session;
  TOutput out(kStdout);
  for (std::size_t i = 0; i < session.Inputs().size(); ++i)
    out.AppendLine("in\t" + std::to_string(i) + "\t" + session.Inputs()[i]);
  for (std::size_t i = 0; i < session.Outputs().size(); ++i)
    out.AppendLine("out\t" + std::to_string(i) + "\t" + session.Outputs()[i]);
  out.Flush();
  return 0;
}

int RunMonitor(const TOptions& options) {
  const TEventFilter filter = LogFilter(options);
  const TDecodeOptions decodeOptions;
  TSession session;
  const std::uint32_t inIndex = session.ChooseInput(options.In);
  std::optional<std::uint32_t> thruIndex;
  if (options.Thru) {
    thruIndex = session.ChooseOutput(*options.Thru);
    if (session.Inputs()[inIndex] == kLoopbackName &&
        session.Outputs()[*thruIndex] == kLoopbackName)
      throw EUsage(
          "thru from the loopback to the loopback would send every message round for "
          "good");
  }

  TOutput out(kStdout);
  std::unique_ptr<TMidiOutput> thru;
  if (thruIndex) thru = session.OpenOutput(*thruIndex);
  const std::string inName = session.Inputs()[inIndex];
  std::unique_ptr<TMidiInput> input = session.OpenInput(inIndex, false);
  std::string ends = "Ctrl+C ends";
  if (options.Count || options.DurationSeconds) {
    ends = "ends after ";
    if (options.Count) ends += std::to_string(*options.Count) + " lines";
    if (options.Count && options.DurationSeconds) ends += ", after ";
    if (options.DurationSeconds) ends += FormatSeconds(*options.DurationSeconds) + " s";
    ends += " or on Ctrl+C";
  }
  Note("monitoring " + Quoted(session.Inputs()[inIndex]) +
       (thru ? " with thru to " + Quoted(session.Outputs()[*thruIndex]) : std::string()) + "; " +
       ends);

  if (options.Csv) out.AppendLine(std::string(kCsvHeaderRow) + kCsvLineTail);
  // --count: once that many lines are logged, the rest stays unread.
  std::uint64_t shown = 0;
  auto countReached = [&] { return options.Count && shown >= *options.Count; };
  TOnceReporter report;
  // A reader that went away (a closed pipe) ends the monitor quietly, as it
  // ends `cat`; any other write error is one.
  bool readerGone = false;
  std::string writeError;
  auto writeFailed = [&](const std::system_error& e) {
    if (e.code() == std::errc::broken_pipe)
      readerGone = true;
    else if (writeError.empty())
      writeError = e.what();
  };
  auto writing = [&] { return !readerGone && writeError.empty(); };
  TConsoleLog sink(
      [&](const std::string& line) {
        ++shown;
        if (!writing()) return;
        try {
          out.AppendLine(line);
        } catch (const std::system_error& e) {
          writeFailed(e);
        }
      },
      options.Decoded, options.FullSysex, options.Csv, decodeOptions, report);
  // The console program logs and forwards every message, Active Sensing and
  // quarter frames included; the filter hides from the log only.
  TInputFlags flags;
  flags.ShowActiveSensing = 1;
  flags.ThruEnabled = thru ? 1 : 0;
  TQuarterFrames timecode;
  TLiveInput live(flags, timecode, nullptr, sink);
  live.SetFilter(filter);
  live.SetThru(thru.get());
  auto onInput = [&](TMidiInput& port) {
    if (!writing() || countReached()) return;
    live.TakeFrom(port, [&] { return !writing() || countReached(); });
  };
  input->OnMidiInput = onInput;
  // Every kind of loss the window counts: a full ring, a notification that
  // could not be posted, a buffer the driver kept; taken from each port
  // before it closes, a lost one included.
  TInputKeeper keeper(
      session.Driver(), inName, std::move(input),
      [&](const std::string& name) {
        auto reopened = session.OpenInputNamed(name, false);
        reopened->OnMidiInput = onInput;
        return reopened;
      },
      Note, [&](TMidiInput& port) { live.TakeLossCounts(port); });

  const auto end = options.DurationSeconds
                       ? Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(*options.DurationSeconds))
                       : Clock::time_point::max();
  while (!session.Loop().Stopped() && writing() && !countReached() && Clock::now() < end) {
    const bool timed = out.Pending() && !out.Interactive();
    session.Loop().Turn(std::min({end, timed ? out.Due() : Clock::now() + 60s, keeper.NextLook()}));
    if (Clock::now() >= keeper.NextLook()) keeper.Look(Clock::now());
    try {
      if (out.Pending() && (out.Interactive() || Clock::now() >= out.Due())) out.Flush();
    } catch (const std::system_error& e) {
      writeFailed(e);
    }
  }
  if (keeper.Input() != nullptr) keeper.Input()->OnMidiInput = nullptr;
  try {
    if (writing()) out.Flush();
  } catch (const std::system_error& e) {
    writeFailed(e);
  }
  const std::string away = keeper.AwayText(Clock::now());
  keeper.Close();
  Note(LiveSummaryText(live.Counts(), live.Loss().Total(), !filter.IsEmpty()) +
       (away.empty() ? std::string() : ", " + away));
  if (thru) thru->Close();
  if (!writeError.empty()) throw std::runtime_error(writeError);
  return 0;
}

int RunRecord(const TOptions& options) {
  const std::string& path = options.File;
  TSession session;
  const std::uint32_t inIndex = session.ChooseInput(options.In);
  // Made before the input starts: a wrong folder shows before anything is
  // played. The input's time stamps start with it, so they count from 0.
  TMidiFileRecorder recorder(path, 0);
  std::unique_ptr<TMidiInput> input = session.OpenInput(inIndex, false);
  std::string ends = "Ctrl+C ends";
  if (options.Count || options.DurationSeconds) {
    ends = "ends after ";
    if (options.Count) ends += std::to_string(*options.Count) + " messages";
    if (options.Count && options.DurationSeconds) ends += ", after ";
    if (options.DurationSeconds) ends += FormatSeconds(*options.DurationSeconds) + " s";
    ends += " or on Ctrl+C";
  }
  Note("recording " + Quoted(session.Inputs()[inIndex]) + " into " + path + "; " + ends);

  auto countReached = [&] { return options.Count && recorder.Messages() >= *options.Count; };
  TOnceReporter report;
  // Every message goes into the file, Active Sensing and quarter frames too.
  // With --count, the rest of a system-exclusive message still belongs to
  // the last one counted.
  TRecordSink sink(report);
  TInputFlags flags;
  TQuarterFrames timecode;
  TLiveInput live(flags, timecode, nullptr, sink);
  live.SetRecording(&recorder);
  input->OnMidiInput = [&](TMidiInput& port) {
    if (countReached() || recorder.Failed()) return;
    live.TakeFrom(port, [&] { return countReached() || recorder.Failed(); });
  };

  const auto end = options.DurationSeconds
                       ? Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(*options.DurationSeconds))
                       : Clock::time_point::max();
  // What is written reaches the disk at least once a second, so a crash or
  // a power cut loses little.
  while (!session.Loop().Stopped() && !countReached() && !recorder.Failed() && Clock::now() < end) {
    session.Loop().Turn(std::min(end, Clock::now() + 1s));
    recorder.Flush();
  }
  input->OnMidiInput = nullptr;
  live.TakeLossCounts(*input);
  const std::uint64_t lost = live.Loss().Total();
  input->Close();
  const bool finished = recorder.Finish();
  Note(std::to_string(recorder.Messages()) + " messages, " + std::to_string(lost) + " lost");
  if (!finished) throw std::runtime_error(recorder.Failure());
  // A recording with a hole in it is no faithful copy: the file is kept, but
  // the run does not count as done.
  if (lost > 0)
    throw std::runtime_error("the input overflowed and " + std::to_string(lost) +
                             " messages were lost: " + path + " is not all that arrived");
  Note(std::to_string(recorder.EventsWritten()) + " events written to " + path);
  return 0;
}

int RunCapture(const TOptions& options) {
  const std::string path = SyxFilePath(options.File);
  TSession session;
  const std::uint32_t inIndex = session.ChooseInput(options.In);
  try {
    CheckWritable(path);
  } catch (const std::exception& e) {
    throw std::runtime_error(FileError(path, e));
  }
  const std::string inName = session.Inputs()[inIndex];
  std::unique_ptr<TMidiInput> input = session.OpenInput(inIndex, true);
  Note("waiting for system-exclusive data on " + Quoted(session.Inputs()[inIndex]) +
       "; Ctrl+C ends" +
       (options.TimeoutSeconds
            ? ", as do " + SecondsText(*options.TimeoutSeconds) + " without new bytes"
            : std::string()));

  // The window's capture into a dump buffer of the same size, with its limit;
  // only the dump part of the window's state is made.
  auto dump = std::make_unique<TDumpBuffer>();
  TOnceReporter report;
  TCaptureSink sink(report);
  TInputFlags flags;  // no thru, nothing logged while receiving
  TQuarterFrames timecode;
  TLiveInput live(flags, timecode, dump.get(), sink);
  live.BeginReception();
  auto onInput = [&](TMidiInput& port) {
    if (!sink.full) live.TakeFrom(port, [&] { return sink.full; });
  };
  input->OnMidiInput = onInput;
  TInputKeeper keeper(
      session.Driver(), inName, std::move(input),
      [&](const std::string& name) {
        auto reopened = session.OpenInputNamed(name, true);
        reopened->OnMidiInput = onInput;
        return reopened;
      },
      Note, [&](TMidiInput& port) { live.TakeLossCounts(port); });
  // An input that goes away after the dump began may have cut it short.
  bool cut = false;

  const auto timeout = options.TimeoutSeconds
                           ? std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(*options.TimeoutSeconds))
                           : Clock::duration::max();
  while (!session.Loop().Stopped() && !sink.full) {
    const auto until =
        timeout == Clock::duration::max() ? Clock::now() + 60s : sink.lastByte + timeout;
    session.Loop().Turn(std::min(until, keeper.NextLook()));
    if (Clock::now() >= keeper.NextLook()) {
      keeper.Look(Clock::now());
      if (keeper.Away() && dump->DumpCount > 0) cut = true;
    }
    if (timeout != Clock::duration::max() && Clock::now() >= sink.lastByte + timeout) break;
  }
  const std::string away = keeper.AwayText(Clock::now());
  keeper.Close();
  // A dropped buffer or message leaves a hole in the dump: the file is still
  // written, but the capture does not count as done. Bytes beyond the
  // buffer's end are told as the full buffer, not as a hole.
  const std::uint64_t lost = live.Loss().Total() - live.Loss().Of(TLossKind::DumpOverflow);

  // Nothing at all is a failed capture in its own words (a script that
  // waited for a dump must see it failed); bytes that are no dump are told
  // with the window's Save SYX rule: a dump starts with the system-exclusive
  // status.
  if (dump->DumpCount == 0)
    throw std::runtime_error(options.TimeoutSeconds
                                 ? "nothing received in " + SecondsText(*options.TimeoutSeconds)
                                 : std::string("nothing received"));
  if (dump->DumpBuffer[0] != 0xF0) throw std::runtime_error(kNoValidSysexText);
  const auto count = static_cast<std::size_t>(std::clamp(dump->DumpCount, 0, kDumpBufferSize));
  try {
#ifndef _WIN32
    if (IsPipeOrDevice(path)) {
      WriteDirectly(session.Loop(), path, dump->DumpBuffer.data(), count);
    } else
#endif
    {
      // The old file stays whole until the new one is complete.
      SyxFile file = SyxFile::Create(path);
      file.Write(dump->DumpBuffer.data(), count);
      file.Close();
    }
  } catch (const std::exception& e) {
    throw std::runtime_error(FileError(path, e));
  }
  if (sink.full)
    throw std::runtime_error(std::string(kDumpFullText) + "; " + std::to_string(count) +
                             " bytes written to " + path);
  if (lost > 0)
    throw std::runtime_error("the input overflowed and " + std::to_string(lost) +
                             " messages were lost: the " + std::to_string(count) +
                             " bytes written to " + path + " are not the whole dump");
  if (cut)
    throw std::runtime_error("the input was disconnected during the dump (" + away + "): the " +
                             std::to_string(count) + " bytes written to " + path +
                             " may not be the whole dump");
  Note(std::to_string(count) + " bytes written to " + path +
       (away.empty() ? std::string() : "; " + away));
  return 0;
}

int RunSend(const TOptions& options) {
  const std::string path = SendFilePath(options.File);
  TSession session;
  const std::uint32_t outIndex = session.ChooseOutput(*options.Out);

  std::vector<std::uint8_t> dump;
  try {
    dump = ReadDumpFile(path);
  } catch (const EDumpTooLarge& e) {
    throw std::runtime_error(FileError(
        path,
        std::runtime_error("the file " + DumpTooLargeText(e.Size()) + ". Nothing was sent.")));
  } catch (const std::exception& e) {
    throw std::runtime_error(FileError(path, e));
  }

  TSysexPacer pacer(dump, SplitSysex(dump), std::chrono::milliseconds(options.DelayMilliseconds));
  if (std::string refusal = pacer.Refusal(); !refusal.empty()) throw std::runtime_error(refusal);
  std::unique_ptr<TMidiOutput> output = session.OpenOutput(outIndex);
  output->Onmidioutput = [&](TMidiOutput& port) {
    if (port.LongMessagesInFlight() == 0) pacer.MessageDone(Clock::now());
  };

#ifdef _WIN32
  const bool showProgress = ::_isatty(kStderr) != 0;
#else
  const bool showProgress = ::isatty(kStderr) == 1;
#endif
  auto progress = [&] {
    if (!showProgress) return;
    std::fprintf(stderr, "\rkorvane-cli: %zu of %zu messages, %zu of %zu bytes sent",
                 pacer.MessagesSent(), pacer.MessageCount(), pacer.BytesSent(), pacer.ByteCount());
  };

  pacer.Start(Clock::now());
  while (pacer.Active()) {
    if (session.Loop().Stopped()) {
      pacer.Cancel();
      break;
    }
    const TSysexPacer::TAction action = pacer.Next(Clock::now());
    if (action.Kind == TSysexPacer::TAction::TKind::Send) {
      // A port that went away takes what is sent to it without a word.
      if (session.Driver().midiOutIsGone(output->Handle())) {
        pacer.Fail("output " + Quoted(session.Outputs()[outIndex]) + " disconnected");
        progress();
        continue;
      }
      try {
        output->SendLong(action.Bytes.data(), static_cast<std::uint16_t>(action.Bytes.size()));
        pacer.MessageSent(Clock::now());
        // A driver may report the message done before SendLong returns.
        if (output->LongMessagesInFlight() == 0) pacer.MessageDone(Clock::now());
      } catch (const std::exception& e) {
        pacer.Fail(e.what());
      }
      progress();
    } else if (action.Kind == TSysexPacer::TAction::TKind::Wait) {
      session.Loop().Turn(action.Until);
    }
  }
  if (showProgress) std::fputc('\n', stderr);
  // Closing with a message still in the driver's hands would cut it off; it
  // gets the time it is allowed to be reported done.
  const auto until = Clock::now() + TSysexPacer::DoneTimeout(kSysexSendLimit);
  while (output->LongMessagesInFlight() > 0 && Clock::now() < until)
    session.Loop().Turn(std::min(until, Clock::now() + 100ms));
  output->Close();

  switch (pacer.State()) {
    case TSysexPacer::TState::Finished:
      Note("to " + Quoted(session.Outputs()[outIndex]) + ": " + pacer.SummaryText());
      return 0;
    case TSysexPacer::TState::Cancelled:
      throw std::runtime_error("sending cancelled: " + pacer.SummaryText());
    default:
      throw std::runtime_error(pacer.FailureText() + " (" + pacer.SummaryText() + ")");
  }
}

}  // namespace korvane::cli
