// The main window's global state, made of the parts the units need: the
// folders, the port choice, the view flags, the window's place, the timecode
// display's quarter frames and the dump buffer. A unit takes only its part
// (the timecode its quarter frames, the dump capture the dump buffer), so a
// program without a window makes only the parts it uses. UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace korvane {

// Indexes 0 to 500000: room for 500,001 bytes.
inline constexpr std::int32_t kDumpBufferLast = 500000;
inline constexpr std::int32_t kDumpBufferSize = kDumpBufferLast + 1;

// Where the program started and which settings file it uses.
struct TFolders {
  std::string StartFolder;   // working folder at start-up, with a trailing separator
  std::string SettingsFile;  // per-user settings file chosen at start-up; empty: StartFolder's
};

// The ports chosen and whether each counts as open.
struct TPortSelection {
  std::uint8_t InClosed = 0;  // 1 while the input port counts as closed
  std::uint8_t OutClosed = 0;
  std::int32_t InPortIndex = 0;
  std::int32_t InPort2Index = 0;  // carried from the settings file back to it
  std::int32_t OutPortIndex = 0;
  std::string InPortName;  // the chosen ports by name; empty: none chosen yet
  std::string OutPortName;
};

// What the road of an incoming message looks at besides the message.
struct TInputFlags {
  std::uint8_t Receiving = 0;          // 1 while a dump is received: captured, not logged
  std::uint8_t ShowActiveSensing = 0;  // 0: Active Sensing only lights the lamp
  std::uint8_t ThruEnabled = 0;        // 1: every message logged is forwarded
};

// The window's views and place.
struct TViewState {
  std::uint8_t SmallView = 0;
  std::uint8_t TcView = 0;
  std::int32_t WinLeft = 0;
  std::int32_t WinTop = 0;
};

// The timecode display: the eight quarter-frame nibbles and whether frames show.
struct TQuarterFrames {
  std::uint8_t ShowFrames = 0;
  std::uint8_t QfPiece = 0;
  std::uint8_t QfNibble = 0;
  std::array<std::uint8_t, 8> QfParts{};
};

// The dump buffer and the name of the last .syx file chosen for it.
struct TDumpBuffer {
  std::string SysexFileName;  // last .syx name chosen in a file dialog
  std::int32_t DumpCount = 0;
  std::array<std::uint8_t, kDumpBufferSize> DumpBuffer{};
};

// The window's whole state holds the parts under their own field names.
struct TMonitorState : TFolders,
                       TPortSelection,
                       TInputFlags,
                       TViewState,
                       TQuarterFrames,
                       TDumpBuffer {};

extern TMonitorState MonitorState;

}  // namespace korvane
