// A readable decoding of one received message (channel, note names,
// controller names, signed pitch bend, system-exclusive maker and the common
// universal messages), shown after the fixed columns of the log line. No
// state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "midi/miditype.h"

namespace korvane {

struct TDecodeOptions {
  // Makers disagree on octave numbers: with this set, note 60 is "C3"
  // instead of "C4".
  bool MiddleCIsC3 = false;
};

// The decoded text of one event, e.g. "ch 1, C4, velocity 100" or
// "Identity Request, all devices"; empty when the message name says it all
// (Timing Clock, Start, ...). Plain ASCII. Reads at most SysexSize bytes of
// a system-exclusive block, whatever they hold.
std::string DecodeEvent(const TMyMidiEvent& event, const TDecodeOptions& options = {});

// "C4", "C#4", "C-1" (note 0), "G9" (note 127); with MiddleCIsC3 one octave less.
std::string NoteName(std::uint8_t note, const TDecodeOptions& options = {});

// "Bank Select", "Modulation LSB", "Sustain", "All Notes Off", ...; null for
// a controller number without a standard name.
const char* ControllerName(std::uint8_t controller) noexcept;

// The maker named by the ID that follows F0: one byte, or 00 and two more.
// Null for an ID not in the table (or a block too short to hold the ID).
// `data` starts at the F0.
const char* ManufacturerName(const std::uint8_t* data, std::size_t size) noexcept;

}  // namespace korvane
