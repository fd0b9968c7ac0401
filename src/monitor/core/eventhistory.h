// The log's history: the last events received, kept as compact records so
// that a long history costs little memory and no text. The text of a line is
// made from its record only when the line is shown, copied or saved, by the
// same EventLineText as ever. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "midi/miditype.h"
#include "monitor/core/eventdecoder.h"
#include "monitor/core/inifile.h"
#include "monitor/core/sysexmessage.h"

namespace korvane {

// The line a log shows before anything has arrived.
inline constexpr const char* kNoMessageText = "No message yet.";

// One line of the history. A system-exclusive event keeps here the bytes its
// line shows (at most SysexTextLimit); SysexSize is the size it arrived with.
// The rest of a longer block is kept beside the records, within a bound (see
// TEventHistory).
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
  std::uint8_t SysexStored = 0;  // bytes of it in the history's byte store
  bool SysexEnds = false;        // the block's last byte is F7
  // Where they start in the store, counted modulo 2^32: the store never
  // holds more than kMaxCapacity * SysexTextLimit bytes, far below that.
  std::uint32_t SysexOffset = 0;
};

// A system-exclusive message as the history holds it: the lines of its first
// and last blocks kept, its bytes in them, and whether it is whole (it begins
// with F0, ends with F7, and every byte of every block is kept).
struct TKeptSysex {
  std::uint64_t First = 0;
  std::uint64_t Last = 0;
  std::uint64_t Length = 0;
  bool Whole = false;
};

// Lines are numbered from the first ever appended: numbers never repeat, so
// a line keeps its number while older ones leave at the top, and a view or a
// selection can hold on to it. The lines kept are [First(), End()).
class TEventHistory {
 public:
  static constexpr std::size_t kDefaultCapacity = 255;
  static constexpr std::size_t kMaxCapacity = 1'000'000;
  // The bytes past the first SysexTextLimit of each block, kept so a whole
  // message can be saved, are bounded by this many in all. Past it the
  // oldest such bytes go first: their lines still show as ever, but their
  // message is no longer whole (KeptSysex says so), so it is never saved as
  // if it were.
  static constexpr std::size_t kDefaultWholeSysexBytes = 32u << 20;

  explicit TEventHistory(std::size_t capacity = kDefaultCapacity,
                         std::size_t wholeSysexBytes = kDefaultWholeSysexBytes);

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

  // The message whose block is line `line`: from the block with F0 (or the
  // first one kept after an ended message) to the block with F7 (or the last
  // one kept before a new F0 or the end of the history). nullopt for a line
  // that is no system-exclusive block. Its cost grows with the message's
  // blocks and the lines between them.
  std::optional<TKeptSysex> KeptSysex(std::uint64_t line) const;
  // Every kept byte of the span's blocks, in order (all of the message's
  // bytes when it is whole).
  std::vector<std::uint8_t> KeptSysexBytes(const TKeptSysex& span) const;
  // Bytes kept past the first SysexTextLimit of the blocks, now.
  std::size_t WholeSysexBytes() const noexcept { return tailBytes_; }

 private:
  // The bytes of one block past its first SysexTextLimit.
  struct TTail {
    std::uint64_t Line;
    std::vector<std::uint8_t> Bytes;
  };
  std::size_t Index(std::uint64_t line) const noexcept {
    return static_cast<std::size_t>(line - first_);
  }
  template <class F>
  auto WithEvent(const TEventRecord& record, F&& use) const;
  void Push(const TEventRecord& record);
  void DropOldest();
  const TTail* FindTail(std::uint64_t line) const noexcept;
  bool KeptWhole(std::uint64_t line, const TEventRecord& record) const noexcept;
  bool Begins(const TEventRecord& record) const noexcept;

  std::size_t capacity_;
  std::uint64_t first_ = 0;
  std::deque<TEventRecord> records_;
  // The shown bytes of the system-exclusive lines, in line order, so the
  // oldest line's bytes are always at the front.
  std::deque<std::uint8_t> sysexBytes_;
  std::uint32_t sysexBase_ = 0;  // store offset of sysexBytes_.front()
  // In line order, only for blocks longer than SysexTextLimit.
  std::deque<TTail> tails_;
  std::size_t tailBytes_ = 0;
  std::size_t tailLimit_;
  TSysexJoin join_;
};

// The history size as the settings file keeps it: key "History" of section
// "Korvane"; missing, unreadable or out-of-range values give the default.
std::size_t ReadHistorySize(const TIniText& ini);
void WriteHistorySize(TIniText& ini, std::size_t size);

}  // namespace korvane
