/*
 * Reads and writes the main window's extra choices in section "Korvane" of a settings file, and
 * decides which status bytes thru passes on. Each flag is stored as an integer and counts as on
 * only when it is exactly 1. Width and height are kept or dropped as a pair.
 */
#include "monitor/core/viewextras.h"

namespace korvane {

namespace {
constexpr char kSection[] = "Korvane";
constexpr char kTempoAndRateKey[] = "TempoAndTimecodeRate";
constexpr char kThruAllKey[] = "ThruTimecodeAndSensing";
constexpr char kWidthKey[] = "WindowWidth";
constexpr char kHeightKey[] = "WindowHeight";
constexpr char kSaveWholeSysexKey[] = "SaveLogWholeSysex";

// Both bounds apply to both values. 100 x 50 passes, but 99 x 50 and 100 x 10001 do not.
bool SizeValid(std::int32_t width, std::int32_t height) {
  return width >= 100 && height >= 50 && width <= 10000 && height <= 10000;
}
}  // namespace

TViewExtras ReadViewExtras(const TIniText& ini) {
  TViewExtras extras;
  extras.TempoAndRate = ini.ReadInteger(kSection, kTempoAndRateKey, 0) == 1;
  extras.ThruAll = ini.ReadInteger(kSection, kThruAllKey, 0) == 1;
  extras.SaveWholeSysex = ini.ReadInteger(kSection, kSaveWholeSysexKey, 0) == 1;
  const std::int32_t width = ini.ReadInteger(kSection, kWidthKey, 0);
  const std::int32_t height = ini.ReadInteger(kSection, kHeightKey, 0);
  // One bad dimension drops both, so the result stays 0 x 0 rather than half a size.
  if (SizeValid(width, height)) {
    extras.Width = width;
    extras.Height = height;
  }
  return extras;
}

void WriteViewExtras(TIniText& ini, const TViewExtras& extras) {
  const TViewExtras stored = ReadViewExtras(ini);
  // A stored 2 reads as off, so saving off leaves that 2 in place, and it still reads as off.
  if (extras.TempoAndRate != stored.TempoAndRate)
    ini.WriteInteger(kSection, kTempoAndRateKey, extras.TempoAndRate ? 1 : 0);
  if (extras.ThruAll != stored.ThruAll)
    ini.WriteInteger(kSection, kThruAllKey, extras.ThruAll ? 1 : 0);
  if (extras.SaveWholeSysex != stored.SaveWholeSysex)
    ini.WriteInteger(kSection, kSaveWholeSysexKey, extras.SaveWholeSysex ? 1 : 0);
  // An unset 0 x 0 fails SizeValid, so it never overwrites a size already stored.
  if ((extras.Width != stored.Width || extras.Height != stored.Height) &&
      SizeValid(extras.Width, extras.Height)) {
    ini.WriteInteger(kSection, kWidthKey, extras.Width);
    ini.WriteInteger(kSection, kHeightKey, extras.Height);
  }
}

bool ThruForwards(std::uint8_t status, bool showActiveSensing, bool thruAll) noexcept {
  if (thruAll) return true;
  if (status == 0xF1) return false;
  if (status == 0xFE) return showActiveSensing;
  // Every other status passes, clock 0xF8 included.
  return true;
}

}  // namespace korvane
