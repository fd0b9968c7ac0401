// Real MIDI through RtMidi: the ALSA sequencer (or, when asked for, a JACK
// server that is already running; jack/ is the JACK back-end we choose).
// Devices are the ports RtMidi lists, with their names, followed by
// Korvane's own virtual ports: the input "Korvane In" (or the name chosen in
// MidiDriverOptions), into which other programs send, and the output
// "Korvane Thru", to which they listen. RtMidi's headers are included only
// inside this folder.
#pragma once

#include <memory>

#include "platform/mididriver.h"

namespace korvane {

enum class RtMidiSystem { kAlsa, kJack };

// True when this machine has an ALSA sequencer we may open.
bool AlsaSequencerPresent() noexcept;
// True when a JACK server is running. Never starts one.
bool JackServerRunning() noexcept;

// The back-end for one MIDI system, or null when that system is not there.
std::unique_ptr<MidiDriver> CreateRtMidiDriver(RtMidiSystem system,
                                               const MidiDriverOptions& options = {});

}  // namespace korvane
