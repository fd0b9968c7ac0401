// Opening and closing a settings file that other programs have grown large:
// the window reads its keys at start-up and writes them at close, and the
// cost should grow with the file once, not once per key.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "monitor/core/eventhistory.h"
#include "monitor/core/inifile.h"
#include "monitor/core/monitorstate.h"
#include "monitor/core/shownlines.h"
#include "monitor/core/sysexsend.h"

namespace korvane {
namespace {

// A file of `megabytes` MB of other programs' lines, ours in the middle.
std::string MakeSettingsFile(std::size_t megabytes) {
  const std::string folder =
      (std::filesystem::temp_directory_path() / ("korvane-bench-ini-" + std::to_string(::getpid())))
          .string();
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/Korvane.ini";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string half;
  half += "[Other]\r\n";
  for (int i = 0; half.size() < megabytes * 512 * 1024; ++i)
    half +=
        "Key" + std::to_string(i) + "=some value of another program " + std::to_string(i) + "\r\n";
  out << half << "[MidiSet]\r\nMidi_In1=1\r\nLeft=10\r\nTop=20\r\n[Korvane]\r\nInName=x\r\n"
      << half;
  return path;
}

void BM_SettingsOpenAndClose(benchmark::State& state) {
  const std::string path = MakeSettingsFile(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // Start-up: every key the window reads.
    {
      const TIniFile ini(path);
      ReadSettings(ini, MonitorState);
      ReadPortNames(ini, MonitorState);
      benchmark::DoNotOptimize(ReadLogViewSettings(ini));
      benchmark::DoNotOptimize(ReadHistorySize(ini));
      benchmark::DoNotOptimize(ReadSendDelay(ini));
    }
    // Close: every key written, two of them new, and the file replaced.
    TIniFile ini(path);
    MonitorState.WinLeft ^= 1;
    WriteSettings(ini, MonitorState);
    WritePortNames(ini, MonitorState);
    ini.UpdateFile();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(std::filesystem::file_size(path)) * 2);
  std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}
BENCHMARK(BM_SettingsOpenAndClose)->Arg(1)->Arg(30)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvane

BENCHMARK_MAIN();
