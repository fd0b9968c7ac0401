// What one look at the MIDI system costs the UI thread: both port lists read
// through the driver (count, then each device's record), as the window does
// once a second. Over the built-in devices alone, and over RtMidi's JACK
// client with a server of the benchmark's own and a few peer ports.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "monitor/core/portwatch.h"
#include "platform/mididriver.h"

namespace korvane {
namespace {

pid_t Spawn(std::vector<std::string> argv) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::FILE* sink = std::freopen("/dev/null", "w", stdout);
    static_cast<void>(sink);
    ::dup2(1, 2);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);  // never SIGKILL: jackd would leave its shared memory behind
  ::waitpid(pid, nullptr, 0);
}

void Refresh(benchmark::State& state, MidiDriver& driver) {
  std::size_t ports = 0;
  for (auto _ : state) {
    auto inputs = InputDeviceNames(driver);
    auto outputs = OutputDeviceNames(driver);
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
  const std::string server = "korvane-refresh-" + std::to_string(::getpid());
  ::setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
  ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
  ::setenv("KORVANE_MIDI_API", "jack", 1);
  const pid_t jackd =
      Spawn({"jackd", "--no-realtime", "-n", server, "-d", "dummy", "-r", "48000", "-p", "1024"});
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::system("jack_lsp >/dev/null 2>&1") != 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::vector<pid_t> peers;
  for (int i = 0; i < state.range(0); ++i)
    peers.push_back(Spawn({"jack_midiseq", "peer" + std::to_string(i), "4800", "0", "60", "2400"}));
  {
    auto driver = CreateMidiDriver();
    const std::size_t wanted = 3 + static_cast<std::size_t>(state.range(0));
    while (driver && InputDeviceNames(*driver).size() < wanted &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!driver || InputDeviceNames(*driver).size() < wanted) {
      state.SkipWithError("no JACK server with the peer ports");
    } else {
      Refresh(state, *driver);
    }
  }
  for (pid_t peer : peers) Stop(peer);
  Stop(jackd);
}
BENCHMARK(BM_RefreshJack)->Arg(0)->Arg(8)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvane

BENCHMARK_MAIN();
