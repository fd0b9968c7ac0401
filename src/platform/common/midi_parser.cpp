#include "platform/common/midi_parser.h"

#include "platform/mididriver.h"

namespace korvane {

MidiParser::Step MidiParser::Look(std::uint8_t b) const noexcept {
  MidiParser copy = *this;
  return copy.Take(b);
}

MidiParser::Step MidiParser::Take(std::uint8_t b) noexcept {
  Step step;
  if (b >= 0xF8) {  // real time: may appear anywhere, changes nothing
    step.kind = Kind::kShort;
    step.length = 1;
    step.packed = b;
    return step;
  }
  if (inSysex_) {
    if (b < 0x80) {
      step.kind = Kind::kSysexByte;
      return step;
    }
    if (b == 0xF7) {
      inSysex_ = false;
      step.kind = Kind::kSysexEnd;
      return step;
    }
    inSysex_ = false;  // any other status byte cuts the message short
    step.cut = true;
  }
  if (b == 0xF0) {
    inSysex_ = true;
    status_ = running_ = 0;
    step.kind = Kind::kSysexStart;
    return step;
  }
  if (b >= 0x80) {
    // Every system common byte ends running status, a lone F7 included.
    status_ = 0;
    running_ = b < 0xF0 ? b : 0;
    if (b == 0xF7) return step;  // an end without a start
    need_ = static_cast<std::uint8_t>(MidiDataByteCount(b));
    have_ = 0;
    if (need_ == 0) {
      step.kind = Kind::kShort;
      step.length = 1;
      step.packed = b;
    } else {
      status_ = b;
    }
    return step;
  }
  if (status_ == 0) {  // data byte: continues running status, or is stray
    if (running_ == 0) return step;
    status_ = running_;
    need_ = static_cast<std::uint8_t>(MidiDataByteCount(running_));
    have_ = 0;
  }
  data_[have_++] = b;
  if (have_ == need_) {
    step.kind = Kind::kShort;
    step.length = static_cast<std::uint8_t>(1 + need_);
    step.packed =
        status_ | std::uint32_t{data_[0]} << 8 | (need_ == 2 ? std::uint32_t{data_[1]} << 16 : 0u);
    status_ = 0;
  }
  return step;
}

}  // namespace korvane
