// Throughput of the real main window: a driver thread plays short messages
// at a fixed rate into the input port; the window logs each one in the memo
// and forwards it to the built-in loopback output. Per rate it reports what
// arrived, what the ring dropped, the UI thread's CPU time per event, the
// longest stall of the event loop and how much the process grew. Two more
// runs: the log with a history of 1,000,000 events (memory), and the time
// from the driver's callback to the line painted (latency). "Seeing" runs the
// throughput with the log's filter and decoded column on; "Recording" with
// File > Record MIDI File... recording every message into a file.
//
//   window_throughput [--benchmark_filter=...]   KORVANE_BENCH_SECONDS (default 10)
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "monitor/core/monitorstate.h"
#include "monitor/ui/korvanep.h"  // first: see the note on `slots` in it
#include "monitor/ui/messagepump.h"
#include "monitor/ui/window_probe.h"
#include "platform/builtin/driver.h"

namespace korvane {
namespace {

// One input device, "Bench Generator", fed by Emit from the generator
// thread; output goes to the built-in devices (the loopback), counted.
class BenchDriver final : public MidiDriver {
 public:
  // Driver thread.
  void Emit(std::uint32_t packed, std::uint32_t timeStamp) {
    if (!started_.load(std::memory_order_acquire)) return;
    callback_(handle_, MIM_DATA, instance_, packed, timeStamp);
  }
  std::uint64_t Forwarded() const { return forwarded_.load(std::memory_order_relaxed); }

  std::uint32_t midiInGetNumDevs() override { return 1; }
  MidiResult midiInGetDevCaps(std::uint32_t device, MIDIINCAPS* caps, std::uint32_t) override {
    if (device != 0) return kMidiErrBadDeviceId;
    *caps = MIDIINCAPS{};
    std::strcpy(caps->szPname, "Bench Generator");
    return kMidiOk;
  }
  MidiResult midiInOpen(MidiHandle* handle, std::uint32_t device, MidiCallback callback,
                        std::uintptr_t instance, std::uint32_t) override {
    if (device != 0) return kMidiErrBadDeviceId;
    callback_ = callback;
    instance_ = instance;
    *handle = handle_;
    return kMidiOk;
  }
  MidiResult midiInPrepareHeader(MidiHandle, MIDIHDR*, std::uint32_t) override { return kMidiOk; }
  MidiResult midiInAddBuffer(MidiHandle, MIDIHDR*, std::uint32_t) override { return kMidiOk; }
  MidiResult midiInStart(MidiHandle) override {
    started_.store(true, std::memory_order_release);
    return kMidiOk;
  }
  MidiResult midiInReset(MidiHandle) override {
    started_.store(false, std::memory_order_release);
    return kMidiOk;
  }
  MidiResult midiInUnprepareHeader(MidiHandle, MIDIHDR*, std::uint32_t) override { return kMidiOk; }
  MidiResult midiInClose(MidiHandle) override { return kMidiOk; }

  std::uint32_t midiOutGetNumDevs() override { return builtin_->midiOutGetNumDevs(); }
  MidiResult midiOutGetDevCaps(std::uint32_t device, MIDIOUTCAPS* caps,
                               std::uint32_t size) override {
    if (device == MIDI_MAPPER) {
      *caps = MIDIOUTCAPS{};
      std::strcpy(caps->szPname, "MIDI Mapper");
      return kMidiOk;
    }
    return builtin_->midiOutGetDevCaps(device, caps, size);
  }
  MidiResult midiOutOpen(MidiHandle* handle, std::uint32_t device, MidiCallback callback,
                         std::uintptr_t instance, std::uint32_t flags) override {
    return builtin_->midiOutOpen(handle, device, callback, instance, flags);
  }
  MidiResult midiOutClose(MidiHandle handle) override { return builtin_->midiOutClose(handle); }
  MidiResult midiOutShortMsg(MidiHandle handle, std::uint32_t packed) override {
    forwarded_.fetch_add(1, std::memory_order_relaxed);
    return builtin_->midiOutShortMsg(handle, packed);
  }
  MidiResult midiOutPrepareHeader(MidiHandle handle, MIDIHDR* header, std::uint32_t size) override {
    return builtin_->midiOutPrepareHeader(handle, header, size);
  }
  MidiResult midiOutLongMsg(MidiHandle handle, MIDIHDR* header, std::uint32_t size) override {
    return builtin_->midiOutLongMsg(handle, header, size);
  }
  MidiResult midiOutUnprepareHeader(MidiHandle handle, MIDIHDR* header,
                                    std::uint32_t size) override {
    return builtin_->midiOutUnprepareHeader(handle, header, size);
  }

 private:
  std::unique_ptr<MidiDriver> builtin_ = CreateBuiltinDriver();
  const MidiHandle handle_ = 0xB0;
  MidiCallback callback_ = nullptr;
  std::uintptr_t instance_ = 0;
  std::atomic<bool> started_{false};
  std::atomic<std::uint64_t> forwarded_{0};
};

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Resident memory of the process in bytes.
double ResidentBytes() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

int Seconds() {
  const char* text = std::getenv("KORVANE_BENCH_SECONDS");
  const int seconds = text != nullptr ? std::atoi(text) : 10;
  return seconds > 0 ? seconds : 10;
}

// The window at `rate` messages per second for the benchmark's seconds, with
// a log history of `history` events. With `latency`, every message's time
// from the callback to the first paint that shows its line is measured.
void RunWindow(benchmark::State& state, std::uint64_t rate, int history, bool latency,
               std::uint16_t capacity = 1024, bool seeing = false, bool recording = false) {
  const int seconds = Seconds();
  QTemporaryDir folder;  // the window reads its settings from here
  const QString previous = QDir::currentPath();
  QDir::setCurrent(folder.path());
  std::destroy_at(&MonitorState);
  std::construct_at(&MonitorState);

  for (auto _ : state) {
    BenchDriver driver;
    TMessagePump pump;
    auto form = std::make_unique<TMonitorForm>(driver);
    form->show();
    QApplication::processEvents();
    if (MonitorState.InClosed != 0 || MonitorState.OutClosed != 0) {
      state.SkipWithError("the ports did not open");
      break;
    }
    std::atomic<std::uint64_t> overflow{0};
    form->MidiInput1->OnOverflow = [&](TMidiInput&) { overflow.fetch_add(1); };
    if (history != 255) form->SetHistorySize(history);
    if (seeing) {
      // A filter that hides something on every line's path, and the
      // decoded column made for every line painted.
      TEventFilter filter;
      filter.HideClockAndSensing(true);
      filter.SetChannelHidden(16, true);
      form->SetFilter(filter);
      form->SetDecoded(true);
    }
    if (capacity != form->MidiInput1->Capacity()) {
      // The ring is made at Open: closed, resized, opened again.
      form->BCloseClick();
      form->MidiInput1->SetCapacity(capacity);
      form->BOpenClick();
    }
    QApplication::processEvents();
    const std::string recordPath = QDir(folder.path()).filePath("take.mid").toStdString();
    if (recording) form->Recording->Start(recordPath);

    // Latency: the generator stamps each message just before the callback;
    // the log's line n is message n - 1 (line 0 is "No message yet."). The
    // first paint whose newest line reaches a message's line ends its time.
    const std::uint64_t total = rate * static_cast<std::uint64_t>(seconds);
    using Clock = std::chrono::steady_clock;
    std::vector<std::atomic<std::int64_t>> stamps(latency ? total : 0);
    std::vector<double> delays;
    std::uint64_t painted = 0;  // messages seen painted so far
    if (latency) {
      delays.reserve(total);
      Probe(*form).Memo1()->OnPainted = [&](std::uint64_t line) {
        const std::int64_t now = Clock::now().time_since_epoch().count();
        for (; painted < line && painted < total; ++painted) {
          const std::int64_t at = stamps[painted].load(std::memory_order_acquire);
          if (at != 0) delays.push_back(static_cast<double>(now - at) * 1e-6);
        }
      };
    }
    const double residentBefore = ResidentBytes();

    // The event loop's pulse: a 1 ms timer whose longest gap is the stall.
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0;
    qint64 longestGap = 0;
    // The UI thread's own CPU time within the longest gap: near the gap when
    // the window itself was busy, near 0 when the thread was not running.
    double lastTickCpu = 0;
    double longestGapCpu = 0;
    QTimer pulse;
    pulse.setTimerType(Qt::PreciseTimer);
    pulse.setInterval(1);
    QObject::connect(&pulse, &QTimer::timeout, [&] {
      const qint64 now = clock.nsecsElapsed();
      const double cpuNow = ThreadCpuSeconds();
      if (now - lastTick > longestGap) {
        longestGap = now - lastTick;
        longestGapCpu = cpuNow - lastTickCpu;
      }
      lastTick = now;
      lastTickCpu = cpuNow;
    });

    std::atomic<bool> done{false};
    std::chrono::steady_clock::duration generatorLate{};
    std::uint64_t sent = 0;
    const double cpuBefore = ThreadCpuSeconds();
    lastTick = clock.nsecsElapsed();
    lastTickCpu = cpuBefore;
    pulse.start();
    std::thread generator([&] {
      const auto start = Clock::now();
      std::uint8_t note = 0;
      for (int ms = 1; sent < total; ++ms) {
        // Spread evenly: by the end of each millisecond, rate * ms / 1000 sent.
        const std::uint64_t due = std::min<std::uint64_t>(total, rate * ms / 1000);
        for (; sent < due; ++sent) {
          const std::uint32_t status = (sent & 1) == 0 ? 0x90 : 0x80;
          // Published before the callback; pairs with the acquire in OnPainted.
          if (latency)
            stamps[sent].store(Clock::now().time_since_epoch().count(), std::memory_order_release);
          driver.Emit(status | (std::uint32_t{note} << 8) | (0x40u << 16), ms);
          if ((sent & 1) != 0) note = static_cast<std::uint8_t>((note + 1) & 0x7F);
        }
        const auto deadline = start + std::chrono::milliseconds(ms);
        std::this_thread::sleep_until(deadline);
        // A generator that wakes late sends the missed milliseconds at once:
        // a burst that no consumer could take if it exceeds the ring.
        const auto late = Clock::now() - deadline;
        generatorLate = std::max(generatorLate, late);
      }
      done.store(true);
    });
    // The real event loop, until the generator is done and what it sent has
    // arrived (or two more seconds have passed).
    QEventLoop loop;
    QTimer watch;
    int drainTicks = 0;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (!done.load()) return;
      if (driver.Forwarded() + overflow.load() >= sent || ++drainTicks > 200) loop.quit();
    });
    watch.start(10);
    loop.exec();
    generator.join();
    pulse.stop();
    const double cpu = ThreadCpuSeconds() - cpuBefore;
    const double wall = static_cast<double>(clock.nsecsElapsed()) * 1e-9;

    const auto forwarded = static_cast<double>(driver.Forwarded());
    state.counters["rate"] = static_cast<double>(rate);
    state.counters["sent"] = static_cast<double>(sent);
    state.counters["forwarded"] = forwarded;
    state.counters["overflow"] = static_cast<double>(overflow.load());
    state.counters["lost"] = static_cast<double>(sent) - forwarded;
    state.counters["ui_us_per_event"] = forwarded > 0 ? cpu / forwarded * 1e6 : 0;
    state.counters["ui_load"] = cpu / wall;
    state.counters["max_stall_ms"] = static_cast<double>(longestGap) * 1e-6;
    state.counters["max_stall_ui_cpu_ms"] = longestGapCpu * 1e3;
    state.counters["memo_lines"] = form->MemoLineCount();
    state.counters["history"] = history;
    state.counters["capacity"] = capacity;
    state.counters["rss_growth_mb"] = (ResidentBytes() - residentBefore) / (1024.0 * 1024.0);
    if (latency && !delays.empty()) {
      std::sort(delays.begin(), delays.end());
      auto at = [&](double q) {
        return delays[std::min(delays.size() - 1,
                               static_cast<std::size_t>(q * static_cast<double>(delays.size())))];
      };
      state.counters["latency_p50_ms"] = at(0.50);
      state.counters["latency_p99_ms"] = at(0.99);
      state.counters["latency_max_ms"] = delays.back();
      state.counters["latency_samples"] = static_cast<double>(delays.size());
    }
    Probe(*form).Memo1()->OnPainted = nullptr;
    if (recording) {
      // Resident memory before the file is finished: what the recording held
      // while it ran.
      state.counters["recorded"] = static_cast<double>(form->Recording->Messages());
      state.counters["record_lost"] = static_cast<double>(sent - form->Recording->Messages());
      form->Recording->Stop();
      std::error_code error;
      state.counters["file_mb"] =
          static_cast<double>(std::filesystem::file_size(recordPath, error)) / (1024.0 * 1024.0);
    }
    state.counters["generator_late_ms"] =
        std::chrono::duration<double, std::milli>(generatorLate).count();
    form.reset();
    QApplication::processEvents();
  }
  QDir::setCurrent(previous);
}

void BM_WindowThroughput(benchmark::State& state) {
  RunWindow(state, static_cast<std::uint64_t>(state.range(0)), 255, false);
}

// A million short messages into a history of a million events.
void BM_WindowHistory(benchmark::State& state) {
  RunWindow(state, static_cast<std::uint64_t>(state.range(0)), static_cast<int>(state.range(1)),
            false);
}

// The largest ring, to tell the window's own limit from the machine's pauses.
void BM_WindowCapacity(benchmark::State& state) {
  RunWindow(state, static_cast<std::uint64_t>(state.range(0)), 255, false,
            static_cast<std::uint16_t>(state.range(1)));
}

// The same with the filter and the decoded column on.
void BM_WindowSeeing(benchmark::State& state) {
  RunWindow(state, static_cast<std::uint64_t>(state.range(0)), 255, false, 1024, true);
}

// Recording every message into a MIDI file while the window logs them.
void BM_WindowRecording(benchmark::State& state) {
  RunWindow(state, static_cast<std::uint64_t>(state.range(0)), 255, false,
            static_cast<std::uint16_t>(state.range(1)), false, true);
}

void BM_WindowLatency(benchmark::State& state) {
  RunWindow(state, static_cast<std::uint64_t>(state.range(0)), 255, true);
}

BENCHMARK(BM_WindowThroughput)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(30000)
    ->Arg(40000)
    ->Arg(50000)
    ->Arg(60000)
    ->Arg(90000)
    ->Arg(100000)
    ->Arg(200000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_WindowSeeing)
    ->Arg(50000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_WindowHistory)
    ->Args({100000, 1000000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_WindowCapacity)
    ->Args({100000, 5461})
    ->Args({200000, 5461})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_WindowRecording)
    ->Args({100000, 1024})
    ->Args({100000, 5461})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_WindowLatency)->Arg(3125)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace korvane

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
