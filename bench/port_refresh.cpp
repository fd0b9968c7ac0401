// What one look at the MIDI system costs the UI thread: both port lists read
// through the driver (count, then each device's record), as the window does
// once a second. Over the built-in devices alone, over the JACK back-end
// with a server of the benchmark's own and a few peer ports, and over the
// ALSA sequencer where there is one (bench/cli_vs_aseqdump.sh runs it in
// the sequencer test machine).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "monitor/core/portwatch.h"
#include "platform/mididriver.h"
#include "support/jack_server.h"

namespace korvane {
namespace {

void Refresh(benchmark::State& state, MidiDriver& driver) {
  std::size_t ports = 0;
  for (auto _ : state) {
    auto inputs = InputDevices(driver).listed;
    auto outputs = OutputDevices(driver).listed;
    ports = inputs.size() + outputs.size();
    benchmark::DoNotOptimize(inputs.data());
    benchmark::DoNotOptimize(outputs.data());
  }
  state.counters["ports"] = static_cast<double>(ports);
}

void BM_RefreshBuiltin(benchmark::State& state) {
  ::setenv("KORVANE_MIDI_API", "none", 1);
  auto driver = CreateMidiDriver();
  Refresh(state, *driver);
}
BENCHMARK(BM_RefreshBuiltin)->Unit(benchmark::kMicrosecond);

// state.range(0) peer clients, one port each.
void BM_RefreshJack(benchmark::State& state) {
  ::setenv("KORVANE_MIDI_API", "jack", 1);
  testing::JackServer server("korvane-refresh", {.period = 1024});
  if (!server.Start()) {
    state.SkipWithError(server.Failure().c_str());
    return;
  }
  std::vector<std::unique_ptr<testing::Child>> peers;
  for (int i = 0; i < state.range(0); ++i) {
    peers.push_back(std::make_unique<testing::Child>(
        std::vector<std::string>{"jack_midiseq", "peer" + std::to_string(i), "4800", "0", "60",
                                 "2400"},
        "/dev/null"));
  }
  auto driver = CreateMidiDriver();
  const std::size_t wanted = 3 + static_cast<std::size_t>(state.range(0));
  const auto until = std::chrono::steady_clock::now() + testing::kJackWaitLimit;
  while (InputDevices(*driver).listed.size() < wanted && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (InputDevices(*driver).listed.size() < wanted) {
    state.SkipWithError("the peer ports did not show");
  } else {
    Refresh(state, *driver);
  }
  // The driver's client goes before the server, the peers with it.
  driver.reset();
  peers.clear();
}
BENCHMARK(BM_RefreshJack)->Arg(0)->Arg(8)->Unit(benchmark::kMicrosecond);

// The sequencer as it is: the test machine has Midi Through and four
// VirMIDI ports.
void BM_RefreshSequencer(benchmark::State& state) {
  if (::access("/dev/snd/seq", R_OK | W_OK) != 0) {
    state.SkipWithError("no ALSA sequencer");
    return;
  }
  ::setenv("KORVANE_MIDI_API", "alsa", 1);
  auto driver = CreateMidiDriver();
  Refresh(state, *driver);
}
BENCHMARK(BM_RefreshSequencer)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvane

BENCHMARK_MAIN();
