// What the log's filter and decoded column add per message, against the log
// line alone: the same mixed stream through EventLineText, then through the
// filter, EventLineText and DecodeEvent joined as the window shows them.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "monitor/core/eventdecoder.h"
#include "monitor/core/eventfilter.h"
#include "monitor/core/monprocs.h"
#include "monitor/core/mtcstatus.h"
#include "monitor/core/tempo.h"

namespace korvane {
namespace {

std::unique_ptr<TMyMidiEvent> Short(std::uint8_t status, std::uint8_t d1 = 0, std::uint8_t d2 = 0) {
  auto event = std::make_unique<TMyMidiEvent>();
  event->StatusByte = status;
  event->DataByte1 = d1;
  event->DataByte2 = d2;
  event->TimeStamp = 0x0001E240;
  return event;
}

std::unique_ptr<TMyMidiEvent> Block(std::vector<std::uint8_t> bytes) {
  auto event = Short(0xF0);
  event->SysexSize = static_cast<std::uint16_t>(bytes.size());
  event->SysexData = new std::uint8_t[bytes.size()];
  std::memcpy(event->SysexData, bytes.data(), bytes.size());
  return event;
}

// A performance with a clock running: mostly notes and controllers, some
// bend and pressure, clocks, sensing, now and then a system-exclusive message.
std::vector<std::unique_ptr<TMyMidiEvent>> MixedStream() {
  std::vector<std::unique_ptr<TMyMidiEvent>> events;
  for (int i = 0; i < 8; ++i) {
    events.push_back(Short(0x90, static_cast<std::uint8_t>(60 + i), 100));
    events.push_back(Short(0xF8));
    events.push_back(Short(0x80, static_cast<std::uint8_t>(60 + i), 64));
    events.push_back(Short(0xB0, 7, static_cast<std::uint8_t>(i * 10)));
    events.push_back(Short(0xE1, 0x12, static_cast<std::uint8_t>(0x40 + i)));
    events.push_back(Short(0xF8));
    events.push_back(Short(0xD0, 0x40));
    events.push_back(Short(0xFE));
  }
  events.push_back(Block(
      {0xF0, 0x7E, 0x10, 0x06, 0x02, 0x41, 0x13, 0x01, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0xF7}));
  events.push_back(Block({0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}));
  return events;
}

void BM_Line(benchmark::State& state) {
  const auto events = MixedStream();
  for (auto _ : state) {
    for (const auto& event : events) benchmark::DoNotOptimize(EventLineText(*event));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(events.size()));
}
BENCHMARK(BM_Line);

// What the window does with both on: skip hidden events, append the decoded
// text after the columns. arg 0: nothing hidden; 1: clock and sensing hidden.
void BM_FilterLineDecode(benchmark::State& state) {
  const auto events = MixedStream();
  TEventFilter filter;
  filter.HideClockAndSensing(state.range(0) != 0);
  const TDecodeOptions options;
  for (auto _ : state) {
    for (const auto& event : events) {
      if (filter.Hides(*event)) continue;
      std::string line = EventLineText(*event);
      const std::string decoded = DecodeEvent(*event, options);
      if (!decoded.empty()) line.append("  ").append(decoded);
      benchmark::DoNotOptimize(line);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(events.size()));
}
BENCHMARK(BM_FilterLineDecode)->Arg(0)->Arg(1);

void BM_FilterOnly(benchmark::State& state) {
  const auto events = MixedStream();
  TEventFilter filter;
  filter.HideClockAndSensing(true);
  filter.SetChannelHidden(2, true);
  for (auto _ : state) {
    int shown = 0;
    for (const auto& event : events) shown += filter.Hides(*event) ? 0 : 1;
    benchmark::DoNotOptimize(shown);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(events.size()));
}
BENCHMARK(BM_FilterOnly);

void BM_DecodeOnly(benchmark::State& state) {
  const auto events = MixedStream();
  for (auto _ : state) {
    for (const auto& event : events) benchmark::DoNotOptimize(DecodeEvent(*event));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(events.size()));
}
BENCHMARK(BM_DecodeOnly);

// The status units fed with every event, as the window would.
void BM_TempoAndTimecodeFeed(benchmark::State& state) {
  const auto events = MixedStream();
  TTempoMeter tempo;
  TMtcStatus timecode;
  std::uint32_t now = 0;
  for (auto _ : state) {
    for (const auto& event : events) {
      event->TimeStamp = now += 5;  // a clock at 250 BPM
      tempo.Feed(*event);
      timecode.Feed(*event);
    }
    benchmark::DoNotOptimize(tempo.Bpm(now));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(events.size()));
}
BENCHMARK(BM_TempoAndTimecodeFeed);

}  // namespace
}  // namespace korvane

BENCHMARK_MAIN();
