// The log's history: the last events received, kept as compact records so
// that a long history costs little memory and no text. The text of a line is
// made from its record only when the line is shown, copied or saved, by the
// same EventLineText as ever. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "midi/miditype.h"
#include "monitor/core/eventdecoder.h"
#include "monitor/core/inifile.h"
#include "monitor/core/sysexmessage.h"

namespace korvane {

// The line a log shows before anything has arrived.
inline constexpr const char* kNoMessageText = "No message yet.";

// One line of the history. A system-exclusive event keeps only the bytes its
// line shows (at most SysexTextLimit); SysexSize is the size it arrived with.
struct TEventRecord {
  // EndsSysex: a system-exclusive block that ends a message begun in an
  // earlier block; its decoded column tells the whole message's length.
  enum class TKind : std::uint8_t { Event, NoMessage, EndsSysex };
  std::uint32_t TimeStamp = 0;
  std::uint8_t StatusByte = 0;
  std::uint8_t DataByte1 = 0;
  std::uint8_t DataByte2 = 0;
  TKind Kind = TKind::Event;
  std::uint16_t SysexSize = 0;
  std::uint16_t SysexStored = 0;  // bytes of it in the history's byte store
  // Where they start in the store, counted modulo 2^32: the store never
  // holds more than kMaxCapacity * SysexTextLimit bytes, far below that.
  std::uint32_t SysexOffset = 0;
};

// Lines are numbered from the first ever appended: numbers never repeat, so
// a line keeps its number while older ones leave at the top, and a view or a
// selection can hold on to it. The lines kept are [First(), End()).
class TEventHistory {
 public:
  static constexpr std::size_t kDefaultCapacity = 255;
  static constexpr std::size_t kMaxCapacity = 1'000'000;

  explicit TEventHistory(std::size_t capacity = kDefaultCapacity);

  std::size_t Capacity() const noexcept { return capacity_; }
  // Clamped to [1, kMaxCapacity]; a smaller capacity drops the oldest lines.
  void SetCapacity(std::size_t capacity);

  // Appends one line, dropping the oldest once the capacity is reached.
  void Append(const TMyMidiEvent& event);
  void AppendNoMessage();
  // Drops every line; the numbering goes on.
  void Clear() noexcept;

  std::uint64_t First() const noexcept { return first_; }
  std::uint64_t End() const noexcept { return first_ + records_.size(); }
  std::size_t Size() const noexcept { return records_.size(); }
  bool Contains(std::uint64_t line) const noexcept { return line >= First() && line < End(); }

  const TEventRecord& Record(std::uint64_t line) const { return records_[Index(line)]; }
  // The line's text as EventLineText makes it; empty for a line not kept.
  std::string LineText(std::uint64_t line) const;
  // The line's decoded column (DecodeEvent); empty for a line not kept and
  // for the "No message yet." line. The block that ends a long message adds
  // the whole message's length while its first block is still kept.
  std::string DecodedText(std::uint64_t line, const TDecodeOptions& options) const;
  // The message's bytes as kept, status first (a short message as many as its
  // status carries; a system-exclusive one the bytes its line shows), at most
  // `capacity`; returns how many were written. 0 for a line not kept.
  std::size_t MessageBytes(std::uint64_t line, std::uint8_t* out, std::size_t capacity) const;

 private:
  std::size_t Index(std::uint64_t line) const noexcept {
    return static_cast<std::size_t>(line - first_);
  }
  template <class F>
  auto WithEvent(const TEventRecord& record, F&& use) const;
  void Push(const TEventRecord& record);
  void DropOldest();

  std::size_t capacity_;
  std::uint64_t first_ = 0;
  std::deque<TEventRecord> records_;
  // The shown bytes of the system-exclusive lines, in line order, so the
  // oldest line's bytes are always at the front.
  std::deque<std::uint8_t> sysexBytes_;
  std::uint32_t sysexBase_ = 0;  // store offset of sysexBytes_.front()
  TSysexJoin join_;
};

// The history size as the settings file keeps it: key "History" of section
// "Korvane"; missing, unreadable or out-of-range values give the default.
std::size_t ReadHistorySize(const TIniText& ini);
void WriteHistorySize(TIniText& ini, std::size_t size);

}  // namespace korvane
