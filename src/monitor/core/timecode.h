// MIDI Time Code quarter frames assembled into the time the large display
// shows. Each quarter frame carries one nibble of the time; the display is
// rebuilt from all eight stored nibbles after every piece, so it moves on
// with each frame instead of once per two frames. UI thread.
#pragma once

#include <cstdint>
#include <string>

#include "monitor/core/monitorstate.h"
#include "monitor/core/mtcstatus.h"

namespace korvane {

// Stores the nibble of one quarter frame (data byte: piece << 4 | nibble) in
// the state's quarter-frame store. A data byte of 0x80 or more is no quarter
// frame any stream carries: it is ignored and false returned.
bool TakeQuarterFrame(TQuarterFrames& state, std::uint8_t data) noexcept;

// A Full Frame message sets the whole time at once: the eight pieces are
// stored as the quarter frames of that time would store them (piece 7 with
// its rate bits), so the quarter frames that follow carry on from it.
void TakeFullFrame(TQuarterFrames& state, const TMtcTime& time) noexcept;

// What a Full Frame message (a locate) does to the display and the timecode's
// rate and direction. By default the display changes with quarter frames
// alone and the stored pieces are never reset, so a Full Frame does nothing;
// only while the user has the timecode's rate shown (`followFullFrame`) does
// it set the time and the rate. Any other message is passed over. Returns
// true when the display's time changed.
bool TakeFullFrameMessage(TQuarterFrames& state, TMtcStatus& status, const TMyMidiEvent& event,
                          bool followFullFrame) noexcept;

// "hh:mm:ss:ff" when the state shows frames, else "hh:mm:ss". The pieces
// count whole: a high nibble is not masked, so a corrupt stream shows
// "00:00:00:255" rather than a plausible wrong time. Of piece 7 only bit 0
// (hours bit 4) counts; its frame-rate bits are not part of the time.
std::string TimecodeText(const TQuarterFrames& state);

}  // namespace korvane
