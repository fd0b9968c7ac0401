// MIDI over the ALSA sequencer, through alsa-lib directly. One sequencer
// client per program ("Korvane", or the name chosen in MidiDriverOptions)
// with four ports: "Korvane In" (or the chosen name), into which other
// programs send; "Korvane Thru", to which they listen; and "Monitor In" and
// "Monitor Out", which we subscribe to the ports the user opens. Reading a
// port is one more subscription to it: its other listeners keep everything.
//
// Devices are the MIDI ports of other clients under names that stay the
// same while the clients come and go (the port's name when no other port
// has it, "client: port" where two do), followed by the virtual port.
//
// Threads: one input thread polls the client's descriptors and a wake-up
// descriptor; it feeds every open input's stream and counts the
// announcements of clients and ports (the device list generation). It
// never locks, allocates or waits on the UI thread. Output goes out on the
// caller's thread. alsa-lib's headers are included only inside this folder.
#pragma once

#include <memory>

#include "platform/mididriver.h"

namespace korvane {

// True when this machine has an ALSA sequencer device we may open.
bool AlsaSequencerPresent() noexcept;

// The ALSA sequencer back-end, or null when no sequencer can be opened.
std::unique_ptr<MidiDriver> CreateAlsaDriver(const MidiDriverOptions& options = {});

}  // namespace korvane
