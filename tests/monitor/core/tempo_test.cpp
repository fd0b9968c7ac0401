#include "monitor/core/tempo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace korvane {
namespace {

// Feeds `count` clocks at `bpm` from time `start` (ms, exact), each stamp
// rounded down to whole milliseconds as a port gives them, plus a random
// jitter of up to +-jitterMs. Returns the exact time of the next clock.
double FeedClocks(TTempoMeter& meter, double bpm, int count, double start, int jitterMs = 0,
                  unsigned seed = 1) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> jitter(-jitterMs, jitterMs);
  const double period = 60000.0 / bpm / 24;
  double t = start;
  for (int i = 0; i < count; ++i, t += period) {
    const double stamp = std::floor(t) + jitter(random);
    meter.Feed(0xF8, static_cast<std::uint32_t>(stamp < 0 ? 0 : stamp));
  }
  return t;
}

std::uint32_t Last(double nextClock, double bpm) {
  return static_cast<std::uint32_t>(nextClock - 60000.0 / bpm / 24);
}

TEST(Tempo, SteadyAndJitteredClocksWithinATenthOfABeat) {
  // Among them periods of (nearly) whole milliseconds, whose rounding errors
  // don't average out: 2500/12, 2500/10, 2500/9 BPM.
  const double bpms[] = {30,  45.5,   60,  90,     99.9,   120,   128,   140, 174,
                         200, 208.33, 240, 250.02, 277.79, 277.8, 299.9, 300};
  for (const double bpm : bpms) {
    for (const int jitter : {0, 1}) {
      for (const double start : {1000.0, 4294960000.0}) {  // the second wraps the stamps
        SCOPED_TRACE(testing::Message() << bpm << " BPM, jitter " << jitter << ", start " << start);
        TTempoMeter meter;
        // The window's worth of clock; the figure is read after every further
        // clock of one more quarter note, so no lucky phase passes alone.
        const int clocks = static_cast<int>(TTempoMeter::kWindowMs / 1000.0 * bpm / 60 * 24);
        double next = FeedClocks(meter, bpm, clocks, start, jitter);
        for (int i = 0; i < 24; ++i) {
          next = FeedClocks(meter, bpm, 1, next, jitter, 100 + i);
          const auto measured = meter.Bpm(Last(next, bpm));
          ASSERT_TRUE(measured.has_value());
          EXPECT_NEAR(*measured, bpm, 0.1);
        }
      }
    }
  }
}

TEST(Tempo, NeedsAQuarterNoteOfClocks) {
  TTempoMeter meter;
  EXPECT_EQ(meter.Bpm(0), std::nullopt);
  EXPECT_EQ(meter.BpmText(0), "");
  double next = FeedClocks(meter, 120, 24, 0);  // 23 intervals
  EXPECT_EQ(meter.Bpm(Last(next, 120)), std::nullopt);
  next = FeedClocks(meter, 120, 1, next);
  ASSERT_TRUE(meter.Bpm(Last(next, 120)).has_value());
  EXPECT_NEAR(*meter.Bpm(Last(next, 120)), 120, 0.5);
  EXPECT_EQ(meter.BpmText(Last(next, 120)), "120.0 BPM");
}

TEST(Tempo, GoneAfterAGapAndMeasuredAfresh) {
  TTempoMeter meter;
  const double next = FeedClocks(meter, 120, 100, 0);
  const std::uint32_t last = Last(next, 120);
  EXPECT_TRUE(meter.Bpm(last + TTempoMeter::kStaleAfterMs).has_value());
  EXPECT_FALSE(meter.Bpm(last + TTempoMeter::kStaleAfterMs + 1).has_value());
  // A caller whose clock is a little behind the last stamp still gets it.
  EXPECT_TRUE(meter.Bpm(last - 5).has_value());

  // The clock comes back at another tempo after a pause: nothing until a
  // whole quarter note of the new clock, then the new tempo alone.
  double again = next + 5000;
  again = FeedClocks(meter, 90, 24, again);
  EXPECT_FALSE(meter.Bpm(Last(again, 90)).has_value());
  again = FeedClocks(meter, 90, 1, again);
  EXPECT_NEAR(*meter.Bpm(Last(again, 90)), 90, 0.2);

  // Stamps that start again from zero (the port was opened anew) are a gap too.
  FeedClocks(meter, 90, 10, 0);
  EXPECT_FALSE(meter.Bpm(100).has_value());
}

TEST(Tempo, FollowsATempoChange) {
  struct Row {
    double from, to;
    int clocksAfter;  // clocks of the new tempo before the check
    double within;
  };
  const Row rows[] = {
      // A jump is caught within a quarter note; two give a fair figure.
      {120, 140, 48, 0.25},
      {140, 120, 48, 0.25},
      {300, 150, 48, 0.25},
      {30, 300, 48, 1.0},
      // A drift too small to tell from jitter is followed by the window.
      {60, 61, 4 * 61 / 60 * 24 + 2, 0.1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.from << " -> " << row.to);
    TTempoMeter meter;
    double next = FeedClocks(meter, row.from, 24 * 8, 0);
    next = FeedClocks(meter, row.to, row.clocksAfter, next);
    EXPECT_NEAR(*meter.Bpm(Last(next, row.to)), row.to, row.within);
  }
}

TEST(Tempo, TransportAndOtherMessages) {
  TTempoMeter meter;
  EXPECT_EQ(meter.Transport(), TTransportState::Unknown);
  EXPECT_STREQ(meter.TransportText(), "");
  meter.Feed(0xFA, 0);
  EXPECT_EQ(meter.Transport(), TTransportState::Playing);
  EXPECT_STREQ(meter.TransportText(), "playing");
  meter.Feed(0xFC, 1);
  EXPECT_STREQ(meter.TransportText(), "stopped");
  meter.Feed(0xFB, 2);
  EXPECT_STREQ(meter.TransportText(), "playing");

  // Other messages between the clocks neither count as clocks nor disturb them.
  TMyMidiEvent note;
  note.StatusByte = 0x90;
  for (int i = 0; i < 25; ++i) {
    note.TimeStamp = static_cast<std::uint32_t>(i * 20 + 3);
    meter.Feed(note);
    meter.Feed(0xF8, static_cast<std::uint32_t>(i * 20));
  }
  EXPECT_NEAR(*meter.Bpm(480), 125, 0.01);
  meter.Reset();
  EXPECT_FALSE(meter.Bpm(480).has_value());
  EXPECT_EQ(meter.Transport(), TTransportState::Unknown);
}

}  // namespace
}  // namespace korvane
