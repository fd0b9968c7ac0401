#include "monitor/core/dumpcapture.h"

#include <cstdio>

namespace korvane {

void TDumpCapture::Begin(TDumpBuffer& state) noexcept {
  state.DumpCount = 0;
  fullReported_ = false;
}

TDumpCapture::TResult TDumpCapture::Append(TDumpBuffer& state, const TMyMidiEvent& event) noexcept {
  TResult result;
  if (event.SysexData == nullptr || event.SysexSize == 0) return result;
  result.Took = true;
  std::uint16_t stored = 0;
  for (; stored < event.SysexSize; ++stored) {
    if (state.DumpCount < 0 || state.DumpCount > kDumpBufferLast) break;
    state.DumpBuffer[static_cast<std::size_t>(state.DumpCount)] = event.SysexData[stored];
    ++state.DumpCount;
  }
  // The count is set back to 0 from outside too; a byte stored means the
  // buffer has room again, so a later overflow is a new one.
  if (stored > 0) fullReported_ = false;
  result.LeftOut = stored < event.SysexSize;
  if (stored < event.SysexSize && !fullReported_) {
    fullReported_ = true;
    result.TellFull = true;
  }
  return result;
}

std::string DumpCountText(std::int32_t count) {
  char text[32];
  std::snprintf(text, sizeof text, "%6.2d", count);
  return text;
}

}  // namespace korvane
