// What arrives, recorded as a Standard MIDI File: format 0, one track, 500
// ticks per quarter note at 500,000 µs per quarter, so one tick is one
// millisecond of the input's time stamps. The file is streamed to disk as the
// events come, so a recording of hours costs a buffer, not the file, in
// memory. UI thread only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "midi/miditype.h"
#include "monitor/core/eventhistory.h"

namespace korvane {

// A recording that could not be started; what() names the file and the cause.
class EMidiFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::uint16_t kMidiFileTicksPerQuarter = 500;
inline constexpr std::uint32_t kMidiFileTempo = 500'000;  // µs per quarter note

// Every message goes into the track, whatever it is:
// - a channel message as itself;
// - a system-exclusive message as one F0 event, its buffers joined, with the
//   time of its first buffer; messages that arrive while it is incomplete
//   (real-time bytes between its buffers) follow it. One that grows past
//   kMaxHeldSysex bytes is written in packets, an F0 event and F7
//   continuations, as the file format divides a long message;
// - everything a track cannot hold as an event of its own (real-time,
//   system common, quarter frames, a system-exclusive message cut off or
//   without its start) as an F7 escape event carrying its bytes as they came.
//
// The file lives under a temporary name beside `path` until Finish renames it
// into place. Every Flush leaves that file whole (header length patched, the
// end of the track written), so even a crash leaves a readable file behind.
// A write that fails stops the recording: the events written so far are kept
// in a whole file at `path` and Failure() says why; later events are dropped.
class TMidiFileRecorder {
 public:
  static constexpr std::size_t kFlushSize = 64 * 1024;
  static constexpr std::size_t kMaxHeldSysex = 1 << 20;

  // Times count from `origin` (an input time stamp in ms); without one, from
  // the first event's stamp. Throws EMidiFileError when no file can be made.
  explicit TMidiFileRecorder(const std::string& path,
                             std::optional<std::uint32_t> origin = std::nullopt);
  // An unfinished recording is finished; a failure then is lost.
  ~TMidiFileRecorder();
  TMidiFileRecorder(const TMidiFileRecorder&) = delete;
  TMidiFileRecorder& operator=(const TMidiFileRecorder&) = delete;

  // Never throws for a failing disk: that ends the recording (see Failure).
  void Add(const TMyMidiEvent& event);
  // Writes what is buffered; callers flush now and then so a crash loses
  // little.
  void Flush();
  // Ends the track, stores the file and renames it over `path`. Returns false
  // when the recording failed (now or earlier); Failure() says how.
  bool Finish();

  const std::string& Path() const noexcept { return path_; }
  // Messages taken so far (a system-exclusive message counts once).
  std::uint64_t Messages() const noexcept { return messages_; }
  // Track events in the file once finished (or kept at a failure).
  std::uint64_t EventsWritten() const noexcept { return eventsWritten_; }
  bool Failed() const noexcept { return !failure_.empty(); }
  // E.g. "Recording stopped: the disk is full; 1200 events kept in x.mid".
  const std::string& Failure() const noexcept { return failure_; }
  bool Finished() const noexcept { return finished_; }

 private:
  struct TShort {
    std::uint32_t Time;
    std::uint8_t Bytes[3];
    std::uint8_t Count;
  };
  void AddShort(const TShort& message);
  void AddSysexBuffer(const TMyMidiEvent& event);
  void WriteSysexPacket(bool last);
  void CloseUnfinishedSysex();
  void ReleaseQueued();
  void BeginEvent(std::uint32_t time);
  void EndEvent();
  void PutVarLen(std::uint32_t value);
  void PutEscape(std::uint32_t time, const std::uint8_t* bytes, std::size_t count);
  bool WriteAt(std::uint64_t offset, const void* bytes, std::size_t count, std::size_t& written);
  void Fail(const std::string& cause, std::size_t written);
  void Close(bool whole);

  std::string path_;
  std::string temp_;
  std::FILE* file_ = nullptr;
  std::optional<std::uint32_t> origin_;
  std::uint32_t lastTime_ = 0;  // ticks of the last event put in the track
  // Track events waiting to be written; eventEnds_ holds where each ends.
  std::vector<std::uint8_t> buffer_;
  std::vector<std::uint32_t> eventEnds_;
  std::uint64_t end_ = 0;  // file offset where the buffer goes (the end of the track)
  // A system-exclusive message not yet complete, and what came behind it.
  std::vector<std::uint8_t> sysex_;
  std::uint32_t sysexTime_ = 0;
  bool sysexOpen_ = false;
  bool sysexPacketWritten_ = false;
  std::vector<TShort> queued_;
  std::uint64_t messages_ = 0;
  std::uint64_t eventsWritten_ = 0;  // in the file, not counting the buffer
  std::string failure_;
  bool finished_ = false;
};

// The history's lines [first, end) as a file, written the recorder's way,
// times counted from the first line's. A system-exclusive buffer goes in
// whole while the history keeps the rest past its first SysexTextLimit
// bytes; one whose rest the history dropped goes in as kept, cut, and is
// counted in CutSysex. Throws EMidiFileError when the file cannot be written
// whole.
struct TSavedHistory {
  std::uint64_t Events = 0;
  std::uint64_t CutSysex = 0;
};
TSavedHistory WriteHistoryMidiFile(const std::string& path, const TEventHistory& history,
                                   std::uint64_t first, std::uint64_t end);

}  // namespace korvane
