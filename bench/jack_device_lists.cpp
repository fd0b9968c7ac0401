// What one refresh of the device lists costs the UI thread with the JACK
// back-end: the generation poll, the count and the name of every input and
// output (through the process's composite driver, built-in devices
// included), with a given number of other programs' MIDI ports on the
// server. Also the poll alone, which the UI makes on every timer tick.
//
// Starts its own JACK server (dummy back-end, no real time, a private name)
// and stops it at the end; needs jackd on the PATH.
#include <benchmark/benchmark.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/mididriver.h"

namespace korvane {
namespace {

std::unique_ptr<MidiDriver> gDriver;
jack_client_t* gPorts = nullptr;
std::vector<jack_port_t*> gPortList;

// Other programs' ports: `pairs` inputs and as many outputs, on one client.
void SetPortCount(int pairs) {
  while (static_cast<int>(gPortList.size()) > 2 * pairs) {
    jack_port_unregister(gPorts, gPortList.back());
    gPortList.pop_back();
  }
  while (static_cast<int>(gPortList.size()) < 2 * pairs) {
    const std::size_t n = gPortList.size();
    const std::string name = (n % 2 == 0 ? "out " : "in ") + std::to_string(n / 2);
    gPortList.push_back(jack_port_register(gPorts, name.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                           n % 2 == 0 ? JackPortIsOutput : JackPortIsInput, 0));
  }
  gDriver->DeviceListGeneration();
}

void BM_RefreshDeviceLists(benchmark::State& state) {
  SetPortCount(static_cast<int>(state.range(0)));
  std::uint32_t devices = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(gDriver->DeviceListGeneration());
    devices = gDriver->midiInGetNumDevs();
    for (std::uint32_t d = 0; d < devices; ++d) {
      MIDIINCAPS caps{};
      gDriver->midiInGetDevCaps(d, &caps, sizeof caps);
      benchmark::DoNotOptimize(caps);
    }
    const std::uint32_t outputs = gDriver->midiOutGetNumDevs();
    for (std::uint32_t d = 0; d < outputs; ++d) {
      MIDIOUTCAPS caps{};
      gDriver->midiOutGetDevCaps(d, &caps, sizeof caps);
      benchmark::DoNotOptimize(caps);
    }
  }
  state.counters["inputs"] = devices;
}
BENCHMARK(BM_RefreshDeviceLists)->Arg(0)->Arg(16)->Arg(128)->Unit(benchmark::kMicrosecond);

void BM_PollGeneration(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(gDriver->DeviceListGeneration());
}
BENCHMARK(BM_PollGeneration);

}  // namespace
}  // namespace korvane

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  const std::string name = "korvane-lists-" + std::to_string(::getpid());
  ::setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
  ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
  ::setenv("KORVANE_MIDI_API", "jack", 1);
  const pid_t server = ::fork();
  if (server == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    ::execlp("jackd", "jackd", "--no-realtime", "-n", name.c_str(), "-d", "dummy", "-r", "48000",
             "-p", "1024", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  for (int i = 0; i < 150 && korvane::gPorts == nullptr; ++i) {
    std::this_thread::sleep_for(100ms);
    korvane::gPorts = jack_client_open("kvbench", JackNoStartServer, nullptr);
  }
  int result = 1;
  if (korvane::gPorts == nullptr) {
    std::fprintf(stderr, "jackd did not start\n");
  } else {
    korvane::gDriver = korvane::CreateMidiDriver();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    korvane::gDriver.reset();
    jack_client_close(korvane::gPorts);
    result = 0;
  }
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  return result;
}
