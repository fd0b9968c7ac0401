// The MIDI system of Windows: every operation goes to winmm itself
// (midiInOpen, midiInAddBuffer, midiOutLongMsg, ...), its devices and names
// are the machine's, its error texts are winmm's own. The system's headers
// are included only inside this folder.
#pragma once

#include <memory>

#include "platform/mididriver.h"

namespace korvane {

// Never null: winmm is part of every Windows, even with no device installed.
std::unique_ptr<MidiDriver> CreateWinmmDriver();

}  // namespace korvane
