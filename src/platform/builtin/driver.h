// The built-in devices, there on every machine so that the monitor always
// has something live to show: the input "Korvane Demo", which plays
// realistic traffic from a thread of its own once started, and "Korvane
// Loopback", an output whose messages come back on the input of that name.
#pragma once

#include <memory>

#include "platform/mididriver.h"

namespace korvane {

inline constexpr char kDemoInputName[] = "Korvane Demo";
inline constexpr char kLoopbackName[] = "Korvane Loopback";

// What the demo plays, so that tests and readers need not guess: MIDI Time
// Code quarter frames at 25 fps from 01:00:00:00, Active Sensing every
// 300 ms, notes, controllers, program changes and pitch bend on channels 1,
// 2 and 10, an Identity Reply every 4 s from 1 s on and a dump of
// kDemoDumpSize bytes every 5 s from 2 s on.
inline constexpr int kDemoDumpSize = 5000;

// The built-in devices, on their own; CreateMidiDriver adds them after the
// real MIDI system's.
std::unique_ptr<MidiDriver> CreateBuiltinDriver();

}  // namespace korvane
