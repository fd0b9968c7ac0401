/*
 * Carries each MIDI event taken from an input port through measuring, the timecode display, dump
 * capture, the log and thru, and reports every finding to a TLiveSink instead of drawing it.
 * TakeFrom drains the port and hands each event to Handle. Handle records the event and lets
 * Measure feed the tempo meter and the MTC status. It then passes the event to capture, the sink's
 * log and Forward, in that order. TempoText and RateText read back what Measure stored. TTextLog
 * is a sink that turns each logged event into one text line.
 */
#include "monitor/core/liveinput.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "midi/midiin.h"
#include "midi/midiout.h"
#include "monitor/core/shownlines.h"
#include "monitor/core/timecode.h"

namespace korvane {

namespace {
// MIDI status bytes: MTC quarter frame, timing clock and Active Sensing.
constexpr std::uint8_t kQuarterFrame = 0xF1;
constexpr std::uint8_t kClock = 0xF8;
constexpr std::uint8_t kActiveSensing = 0xFE;
}  // namespace

// Only the difference between two calls means anything, as in TempoText.
std::int64_t SteadyMilliseconds() noexcept {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TLiveInput::TLiveInput(TInputFlags& flags, TQuarterFrames& timecode, TDumpBuffer* dump,
                       TLiveSink& sink)
    : flags_(flags), timecode_(timecode), dump_(dump), sink_(sink) {}

void TLiveInput::TakeFrom(TMidiInput& port, const std::function<bool()>& stop) {
  // EventCount is asked again on each pass, so events that arrive meanwhile are taken in this same
  // turn unless stop ends it.
  while (port.EventCount() > 0) {
    std::unique_ptr<TMyMidiEvent> event;
    try {
      event = port.TakeEvent();
    } catch (const std::exception& e) {
      // The slot stays in the ring; the next notification tries it again.
      sink_.Failure(TLiveFailure::Take, e.what());
      return;
    }
    // A null event or Handle's false (a quarter frame that ends the turn) ends this turn.
    if (!event) return;
    if (!Handle(*event)) return;
    // Input that keeps coming faster than it is taken would hold the caller
    // here for good: it says when the rest waits for a later turn.
    if (stop && stop()) return;
  }
}

bool TLiveInput::Handle(const TMyMidiEvent& event) {
  ++counts_.Messages;
  // Recording comes first, so a quarter frame that ends the turn, or a message that fails further
  // down, is still recorded.
  if (recording_ != nullptr) recording_->Add(event);
  // Measure runs before the quarter-frame check, so tempo, rate and Full Frames see every message.
  Measure(event);
  if (event.StatusByte == kQuarterFrame) {
    if (TakeQuarterFrame(timecode_, event.DataByte1)) sink_.TimecodeChanged();
    // The quarter frame stops here: no capture, no log, and only ThruAll forwards it; false makes
    // TakeFrom return.
    if (QuarterFramesEndTurn) {
      if (ThruAll) Forward(event);
      return false;
    }
  }
  try {
    // While a reception runs (Receiving 1), nothing reaches the log, because the log step below
    // needs Receiving 0.
    if (flags_.Receiving == 1 && dump_ != nullptr) {
      const TDumpCapture::TResult result = capture_.Append(*dump_, event);
      if (result.Took) {
        // Each message for which capture reports LeftOut adds one DumpOverflow loss.
        if (result.LeftOut) loss_.Add(TLossKind::DumpOverflow);
        sink_.DumpTook(dump_->DumpCount);
        // The rest of this reception does not fit: told once, and thru goes on.
        if (result.TellFull) sink_.DumpFull();
      }
    }
    if (event.StatusByte == kActiveSensing) {
      sink_.ActiveSensing();
      // Hidden Active Sensing still lights the lamp, but it returns before the log and the plain
      // Forward, so only ThruAll forwards it.
      if (flags_.ShowActiveSensing == 0) {
        if (ThruAll) Forward(event);
        return true;
      }
    }
    if (flags_.Receiving == 0) {
      const bool hidden = filter_.Hides(event);
      // Each logged message counts once, as Hidden or as Logged; messages during a reception count
      // in neither.
      ++(hidden ? counts_.Hidden : counts_.Logged);
      sink_.LogEvent(event, hidden);
    }
    // A message received into the dump is still passed through; Forward makes its own checks.
    Forward(event);
  } catch (const std::exception& e) {
    // This message is done with; the ones behind it go their road as usual.
    sink_.Failure(TLiveFailure::Take, e.what());
  }
  // True even after a caught failure, so TakeFrom moves on to the next event.
  return true;
}

void TLiveInput::Forward(const TMyMidiEvent& event) {
  // Thru needs ThruEnabled to be exactly 1 and a port to be set; a send failure is reported and
  // not rethrown.
  if (flags_.ThruEnabled != 1 || thru_ == nullptr) return;
  try {
    thru_->SendEvent(event);
  } catch (const std::exception& e) {
    sink_.Failure(TLiveFailure::Thru, e.what());
  }
}

void TLiveInput::Measure(const TMyMidiEvent& event) {
  const std::uint8_t status = event.StatusByte;
  // Clock (0xF8) and Start, Continue and Stop (0xFA to 0xFC) feed the tempo meter; only the last
  // three tell the sink of a transport change.
  if (status == kClock || (status >= 0xFA && status <= 0xFC)) {
    tempo_.Feed(event);
    if (status == kClock) {
      clockSeen_ = true;
      // The clock's own stamp and the steady time are kept in pairs, so TempoText can carry the
      // clock's time base on by the wall time since.
      lastClockStamp_ = event.TimeStamp;
      lastClockWallMs_ = SteadyMilliseconds();
    } else {
      sink_.TransportChanged();
    }
  } else if (status == kQuarterFrame) {
    mtc_.Feed(event);
    sink_.RateChanged();
  } else if (status == 0xF0 && event.SysexData != nullptr &&
             TakeFullFrameMessage(timecode_, mtc_, event, FollowFullFrame)) {
    sink_.TimecodeChanged();
    sink_.RateChanged();
  }
}

void TLiveInput::BeginReception() noexcept {
  // Without a dump buffer Receiving is never set, so the log keeps running.
  if (dump_ == nullptr) return;
  flags_.Receiving = 1;
  capture_.Begin(*dump_);
}

void TLiveInput::TakeLossCounts(const TMidiInput& port) {
  const TMidiInput::TLossCounts counts = port.LossCounts();
  loss_.Update(TLossKind::RingOverflow, counts.RingOverflows);
  loss_.Update(TLossKind::NoticeNotPosted, counts.NoticesNotPosted);
  loss_.Update(TLossKind::BufferKept, counts.BuffersKept);
  loss_.Update(TLossKind::DriverDrop, counts.DriverDrops);
}

std::string TLiveInput::TempoText(std::int64_t nowMs) const {
  if (!clockSeen_) return {};
  // The wait since the last clock is clamped to 0..2×kStaleAfterMs, so a long silence counts as
  // exactly twice the limit, and the value fits the uint32 cast.
  const auto since = static_cast<std::uint32_t>(std::clamp<std::int64_t>(
      nowMs - lastClockWallMs_, 0, std::int64_t{TTempoMeter::kStaleAfterMs} * 2));
  return tempo_.BpmText(lastClockStamp_ + since);
}

std::string TLiveInput::RateText() const {
  std::string text = mtc_.RateText();
  // Direction is added only to a rate text that exists and only when it is known: "25 fps" becomes
  // "25 fps, forward".
  if (!text.empty() && mtc_.Direction() != TMtcDirection::Unknown)
    text.append(", ").append(mtc_.DirectionText());
  return text;
}

TTextLog::TTextLog(LineHandler onLine, bool decoded, bool fullSysex, TDecodeOptions options)
    : onLine_(std::move(onLine)),
      decoded_(decoded),
      fullSysex_(fullSysex),
      options_(options),
      join_(fullSysex) {}

void TTextLog::LogEvent(const TMyMidiEvent& event, bool hidden) {
  TSysexJoin::TResult joined;
  const bool sysex = event.StatusByte == 0xF0 && event.SysexData != nullptr;
  // The joiner takes every block before the hidden check, so a message's total length stays whole
  // when some of its blocks are hidden.
  if (sysex) joined = join_.Take(event.SysexData, event.SysexSize);
  if (hidden) return;
  if (fullSysex_ && event.StatusByte == 0xF0) {
    // One line for the whole message, once its last block is in.
    if (!joined.Ends) return;
    onLine_(WholeSysexShownLine(join_.Bytes(), decoded_, options_));
    return;
  }
  last_.Append(event);
  // last_ keeps one record, so End() - 1 is the line just appended.
  const std::uint64_t line = last_.End() - 1;
  std::string decoding;
  if (decoded_) {
    decoding = last_.DecodedText(line, options_);
    // The history of one line cannot look back to the first block.
    if (joined.Ends && joined.Continued)
      decoding += (decoding.empty() ? "" : "; ") + WholeSysexLengthText(joined.Length);
  }
  onLine_(WithDecodedColumn(last_.LineText(line), decoding));
}

std::string LiveSummaryText(const TLiveCounts& counts, std::uint64_t lost, bool filtered) {
  std::string text =
      std::to_string(counts.Messages) + " messages, " + std::to_string(lost) + " lost";
  // For example, "12 messages, 0 lost, 3 hidden".
  if (filtered) text += ", " + std::to_string(counts.Hidden) + " hidden";
  return text;
}

}  // namespace korvane
