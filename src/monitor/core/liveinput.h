// The road of one incoming message, written once for the window and the
// console program: the timecode's quarter frames and Full Frames, the clock's
// tempo and transport, the timecode's rate, the Active Sensing lamp, the dump
// capture, the log (with what its filter hides), thru and the loss count.
// What the road finds is told to a sink; the window shows it in widgets, the
// console program writes lines. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "midi/miditype.h"
#include "monitor/core/dumpcapture.h"
#include "monitor/core/eventdecoder.h"
#include "monitor/core/eventfilter.h"
#include "monitor/core/eventhistory.h"
#include "monitor/core/losscount.h"
#include "monitor/core/midifile.h"
#include "monitor/core/monitorstate.h"
#include "monitor/core/mtcstatus.h"
#include "monitor/core/sysexmessage.h"
#include "monitor/core/tempo.h"

namespace korvane {

class TMidiInput;
class TMidiOutput;

// Where a message's road failed.
enum class TLiveFailure : std::uint8_t {
  Take,  // the event could not be taken from the port (it stays for the next try)
  Thru,  // forwarding it failed
};

// What the road tells. Every call runs on the UI thread inside TakeFrom or
// Handle; a sink should not throw (what it throws is told back to it as a
// failure of that message).
class TLiveSink {
 public:
  virtual ~TLiveSink() = default;
  // The message belongs in the log; `hidden` when the log's filter hides it.
  virtual void LogEvent(const TMyMidiEvent& event, bool hidden) = 0;
  // The quarter frames (or a Full Frame) changed the time on display.
  virtual void TimecodeChanged() {}
  // The timecode's rate or direction may read differently now.
  virtual void RateChanged() {}
  // Start, Continue or Stop came.
  virtual void TransportChanged() {}
  // Active Sensing came: the lamp lights.
  virtual void ActiveSensing() {}
  // A reception took this message's bytes; `count` bytes are in the buffer.
  virtual void DumpTook(std::int32_t /*count*/) {}
  // The reception's first bytes that did not fit the buffer.
  virtual void DumpFull() {}
  virtual void Failure(TLiveFailure /*where*/, const std::string& /*text*/) {}
};

// How many messages took the road since the start, and what the log did
// with them.
struct TLiveCounts {
  std::uint64_t Messages = 0;  // taken from the port
  std::uint64_t Logged = 0;    // handed to the log and not hidden by its filter
  std::uint64_t Hidden = 0;    // handed to the log and hidden by its filter
};

class TLiveInput {
 public:
  // The flags, the quarter frames and the dump buffer belong to the caller
  // and outlive this object. Without a dump buffer nothing is received.
  TLiveInput(TInputFlags& flags, TQuarterFrames& timecode, TDumpBuffer* dump, TLiveSink& sink);

  // The window takes a quarter frame into the display only: it is neither
  // logged nor forwarded, and the events behind it wait for their own
  // notifications. The console program logs and forwards it like any message.
  bool QuarterFramesEndTurn = false;
  // A Full Frame message sets the timecode display and its rate.
  bool FollowFullFrame = true;
  // Thru forwards what the window keeps back: the quarter frames that end a
  // turn, and Active Sensing while it is not logged.
  bool ThruAll = false;

  // Thru goes to this port while TInputFlags::ThruEnabled is 1; null: nowhere.
  void SetThru(TMidiOutput* output) noexcept { thru_ = output; }
  // What the log hides; thru forwards every message all the same.
  void SetFilter(const TEventFilter& filter) noexcept { filter_ = filter; }
  const TEventFilter& Filter() const noexcept { return filter_; }
  // Every message goes into this recording before anything else sees it,
  // whatever the log, a reception or the turn's end make of it; null: none.
  void SetRecording(TMidiFileRecorder* recording) noexcept { recording_ = recording; }

  // Takes the events waiting at `port`, each along its road, until none
  // waits, a quarter frame ended the turn, or `stop` (asked after each
  // event) says so. Exceptions other than std::exception (none expected)
  // reach the caller.
  void TakeFrom(TMidiInput& port, const std::function<bool()>& stop = {});
  // One message's road. False when it ends the turn (a quarter frame above).
  bool Handle(const TMyMidiEvent& event);

  // A new reception into the dump buffer: TInputFlags::Receiving is set.
  void BeginReception() noexcept;
  void EndReception() noexcept { flags_.Receiving = 0; }

  // Takes in a port's running loss totals.
  void TakeLossCounts(const TMidiInput& port);
  TLossCount& Loss() noexcept { return loss_; }
  const TLossCount& Loss() const noexcept { return loss_; }

  const TLiveCounts& Counts() const noexcept { return counts_; }
  const TTempoMeter& Tempo() const noexcept { return tempo_; }
  const TMtcStatus& Mtc() const noexcept { return mtc_; }
  // "120.0 BPM" while a clock runs at steady-clock time `nowMs`, else "":
  // the clock's own time base, carried on by the time passed since the last
  // clock came, so a clock that stops lets the tempo go.
  std::string TempoText(std::int64_t nowMs) const;
  // "25 fps, forward", "25 fps", or "" before a rate came.
  std::string RateText() const;
  const TInputFlags& Flags() const noexcept { return flags_; }

 private:
  void Measure(const TMyMidiEvent& event);
  void Forward(const TMyMidiEvent& event);

  TInputFlags& flags_;
  TQuarterFrames& timecode_;
  TDumpBuffer* dump_;
  TLiveSink& sink_;
  TMidiOutput* thru_ = nullptr;
  TMidiFileRecorder* recording_ = nullptr;
  TEventFilter filter_;
  TDumpCapture capture_;
  TLossCount loss_;
  TLiveCounts counts_;
  TTempoMeter tempo_;
  TMtcStatus mtc_;
  bool clockSeen_ = false;
  std::uint32_t lastClockStamp_ = 0;  // the clock's time base
  std::int64_t lastClockWallMs_ = 0;  // steady clock, when it came
};

// Milliseconds of the steady clock, the time base of TempoText.
std::int64_t SteadyMilliseconds() noexcept;

// The log as text, a line per message: the console program's sink. Each line
// is made from the same record and by the same code as the window's log line,
// decoded column included; the block that ends a long system-exclusive
// message tells the whole message's length in its decoded column.
// `fullSysex`: a system-exclusive message is one line of all its bytes,
// written once its last block is in.
class TTextLog : public TLiveSink {
 public:
  using LineHandler = std::function<void(const std::string& line)>;
  TTextLog(LineHandler onLine, bool decoded, bool fullSysex = false, TDecodeOptions options = {});

  void LogEvent(const TMyMidiEvent& event, bool hidden) override;

 private:
  LineHandler onLine_;
  bool decoded_;
  bool fullSysex_;
  TDecodeOptions options_;
  TEventHistory last_{1};  // the newest record only
  TSysexJoin join_;        // every block, hidden or not, so lengths stay whole
};

// The console program's closing line: "<n> messages, <l> lost" and, while
// a filter hides something, ", <h> hidden".
std::string LiveSummaryText(const TLiveCounts& counts, std::uint64_t lost, bool filtered);

}  // namespace korvane
