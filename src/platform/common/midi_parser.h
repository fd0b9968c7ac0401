// Cuts a stream of MIDI bytes into its messages: short messages, running
// status and all; system-exclusive messages byte by byte; real-time bytes
// wherever they appear, even inside another message. What the input stream
// and the JACK output both need, one byte at a time, on any thread: it
// never allocates, locks or throws.
#pragma once

#include <cstdint>

namespace korvane {

class MidiParser {
 public:
  enum class Kind : std::uint8_t {
    kNothing,     // a byte that makes no message yet, or a stray one
    kShort,       // a whole short message: `packed`, `length` bytes
    kSysexStart,  // F0: a system-exclusive message begins
    kSysexByte,   // a data byte of that message
    kSysexEnd,    // its F7
  };
  struct Step {
    Kind kind = Kind::kNothing;
    // A system-exclusive message that had not ended was cut short by this
    // byte, before what `kind` says.
    bool cut = false;
    std::uint8_t length = 0;  // kShort: 1 to 3
    // kShort: status in bits 0-7, first data byte in 8-15, second in 16-23.
    std::uint32_t packed = 0;
  };

  // What `b` would make of the stream, without taking it: a caller that
  // cannot take the byte now leaves the parser as it was.
  Step Look(std::uint8_t b) const noexcept;
  // Takes `b`; returns what Look would have.
  Step Take(std::uint8_t b) noexcept;

  bool InSysex() const noexcept { return inSysex_; }
  // The system-exclusive message in progress is over: another message went
  // between, or it was given up.
  void EndSysex() noexcept { inSysex_ = false; }
  // Forgets everything: the next byte starts clean.
  void Reset() noexcept { *this = MidiParser(); }

 private:
  bool inSysex_ = false;
  std::uint8_t status_ = 0;   // status of the message being collected, 0 when none
  std::uint8_t running_ = 0;  // channel status for running status, 0 when none
  std::uint8_t need_ = 0;
  std::uint8_t have_ = 0;
  std::uint8_t data_[2] = {0, 0};
};

}  // namespace korvane
