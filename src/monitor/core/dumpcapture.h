// The capture of a system-exclusive dump into the dump buffer while a
// reception runs. The buffer holds 500,001 bytes; what does not fit is not
// captured, and the overflow is to be told once per reception, not once per
// event. UI thread.
#pragma once

#include <cstdint>
#include <string>

#include "midi/miditype.h"
#include "monitor/core/monitorstate.h"

namespace korvane {

// Shown when a dump outgrows the buffer.
inline constexpr const char* kDumpFullText =
    "Dump buffer full: the first 500001 bytes are kept, the rest is not captured";

class TDumpCapture {
 public:
  struct TResult {
    bool Took = false;      // the event carried system-exclusive bytes
    bool TellFull = false;  // bytes were left out, and this reception has not said so yet
    bool LeftOut = false;   // some or all of this event's bytes did not fit
  };

  // A new reception: the count starts from 0 and an overflow may be told again.
  void Begin(TDumpBuffer& state) noexcept;

  // Appends the event's system-exclusive bytes at DumpCount, as far as they fit.
  TResult Append(TDumpBuffer& state, const TMyMidiEvent& event) noexcept;

 private:
  bool fullReported_ = false;
};

// The reception dialog's count: right-aligned in six places, at least two digits.
std::string DumpCountText(std::int32_t count);

}  // namespace korvane
