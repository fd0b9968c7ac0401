// Choices of the main window that are off (or as made) until the user turns
// them on, each kept in section "Korvane" of the settings file: the tempo
// and timecode-rate labels, thru of timecode and Active Sensing, the
// window's size, Save Log's whole messages. UI thread.
#pragma once

#include <cstdint>

#include "monitor/core/inifile.h"

namespace korvane {

struct TViewExtras {
  // View > Tempo and Timecode Rate: the rate, direction, tempo and transport
  // labels, and a Full Frame message setting the timecode display.
  bool TempoAndRate = false;
  // Midi > Thru Timecode and Active Sensing: thru forwards quarter frames,
  // and Active Sensing whether or not Show AS is on.
  bool ThruAll = false;
  // The main window's size (inside its frame) as the user left it; 0 while
  // the user has not changed it, so a first start is as the window is made.
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  // Save Log writes each system-exclusive message as one whole line.
  bool SaveWholeSysex = false;
  friend bool operator==(const TViewExtras&, const TViewExtras&) = default;
};

// Missing or unreadable values give the defaults; a size below 100 x 50 or
// above 10,000 is no size the user left, and counts as none.
TViewExtras ReadViewExtras(const TIniText& ini);
// Writes only the keys that differ from the file's reading, so an untouched
// choice adds no line to a file that never had it.
void WriteViewExtras(TIniText& ini, const TViewExtras& extras);

// Whether thru forwards a message with this status byte. By default quarter
// frames are never forwarded (they run the display) and Active Sensing only
// while Show AS is on; `thruAll` forwards both.
bool ThruForwards(std::uint8_t status, bool showActiveSensing, bool thruAll) noexcept;

}  // namespace korvane
