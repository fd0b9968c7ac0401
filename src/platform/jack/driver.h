// MIDI over a JACK server, through libjack directly. One JACK client,
// "Korvane", with two ports that live as long as the connection to the
// server: "Korvane In" (or the name chosen in MidiDriverOptions), into which
// other programs send, and "Korvane Thru",
// to which they listen. Opening another program's port makes a port of ours
// ("Monitor In", "Monitor Out") connected to it.
//
// Devices are the MIDI ports of other clients, with their full JACK names,
// followed by the two virtual ports, which stay listed while the server is
// away (opening one then fails with kMidiErrNoDriver).
//
// Threads: JACK's process thread moves every event between the ports and
// lock-free ring buffers, and feeds each input's ring into its input stream
// (never locks, allocates or waits); JACK's notification thread only counts
// changes (the device list generation) and marks the server gone. libjack's
// headers are included only inside this folder.
#pragma once

#include <memory>

#include "platform/mididriver.h"

namespace korvane {

// True when a JACK server is running. Never starts one.
bool JackServerRunning() noexcept;

// The JACK back-end. It lists no device until it has found a server (it
// looks again at every hot-plug poll, at most every 500 ms), and it
// outlives its server: it connects again when the server is back.
std::unique_ptr<MidiDriver> CreateJackDriver(const MidiDriverOptions& options = {});

}  // namespace korvane
