/*
 * Keeps the latest received events as compact records on consecutively numbered lines, so the log
 * can show, decode and copy any line still held. Line numbers keep rising across drops and Clear:
 * first_ counts the lines dropped so far, and Index maps a line to its slot in records_. Each
 * system-exclusive block keeps up to SysexTextLimit leading bytes in one shared vector, addressed
 * by offsets that also keep rising (sysexBase_ is the offset of its first byte). The rest of a
 * block goes to a list of tails bounded by a total byte count. DecodedText, KeptSysex and
 * KeptSysexBytes walk neighbouring records to piece together a message sent in several blocks.
 */
#include "monitor/core/eventhistory.h"

#include <algorithm>
#include <new>

#include "monitor/core/monprocs.h"

namespace korvane {

namespace {
constexpr const char* kSection = "Korvane";
constexpr const char* kHistoryKey = "History";
}  // namespace

// A long history is mostly records: they stay as small as they were.
static_assert(sizeof(TEventRecord) <= 16);
static_assert(SysexTextLimit <= 0xFF, "the shown bytes' count is one byte");

// A capacity of 0 becomes 1; wholeSysexBytes bounds the bytes of all tails together.
TEventHistory::TEventHistory(std::size_t capacity, std::size_t wholeSysexBytes)
    : capacity_(std::clamp<std::size_t>(capacity, 1, kMaxCapacity)), tailLimit_(wholeSysexBytes) {}

void TEventHistory::SetCapacity(std::size_t capacity) {
  capacity_ = std::clamp<std::size_t>(capacity, 1, kMaxCapacity);
  while (records_.size() > capacity_) DropOldest();
  records_.shrink_to_fit();
  sysexBytes_.shrink_to_fit();
  tails_.shrink_to_fit();
}

void TEventHistory::Append(const TMyMidiEvent& event) {
  TEventRecord record;
  record.TimeStamp = event.TimeStamp;
  record.StatusByte = event.StatusByte;
  record.DataByte1 = event.DataByte1;
  record.DataByte2 = event.DataByte2;
  if (event.SysexData != nullptr && event.SysexSize > 0) {
    record.SysexSize = event.SysexSize;
    record.SysexStored =
        static_cast<std::uint8_t>(std::min<std::uint16_t>(event.SysexSize, SysexTextLimit));
    // Judged from the block's own last byte, even beyond the kept prefix: a 300-byte block that
    // ends in F7 ends its message.
    record.SysexEnds = event.SysexData[event.SysexSize - 1] == 0xF7;
    // An offset in the ever-rising numbering, so dropping bytes from the front never changes it;
    // reads subtract sysexBase_.
    record.SysexOffset = sysexBase_ + static_cast<std::uint32_t>(sysexBytes_.size());
    sysexBytes_.insert(sysexBytes_.end(), event.SysexData, event.SysexData + record.SysexStored);
    // The join sees every block in arrival order. Only a block that closes a message begun in an
    // earlier block is marked, and DecodedText looks back only for those.
    const TSysexJoin::TResult joined = join_.Take(event.SysexData, event.SysexSize);
    if (joined.Ends && joined.Continued) record.Kind = TEventRecord::TKind::EndsSysex;
  }
  Push(record);
  // Short messages and blocks that fit within the prefix have no tail.
  if (record.SysexSize <= record.SysexStored) return;
  const std::size_t rest = record.SysexSize - record.SysexStored;
  // A block larger than the whole bound is shown as ever, never kept whole.
  if (rest > tailLimit_) return;
  try {
    // End() - 1 is the line just pushed. Tails therefore arrive in rising line order, which the
    // binary search in FindTail relies on.
    tails_.push_back(
        TTail{End() - 1, std::vector<std::uint8_t>(event.SysexData + record.SysexStored,
                                                   event.SysexData + event.SysexSize)});
  } catch (const std::bad_alloc&) {
    return;  // the line is kept all the same; its message just is not whole
  }
  tailBytes_ += rest;
  // The newest messages are the ones likeliest to be saved: the oldest
  // rests go first.
  while (tailBytes_ > tailLimit_) {
    tailBytes_ -= tails_.front().Bytes.size();
    tails_.pop_front();
  }
}

void TEventHistory::AppendNoMessage() {
  TEventRecord record;
  record.Kind = TEventRecord::TKind::NoMessage;
  Push(record);
}

void TEventHistory::Push(const TEventRecord& record) {
  // DropOldest may erase bytes from the front after this record's bytes were appended; its offset
  // stays valid because sysexBase_ rises by the same amount.
  if (records_.size() >= capacity_) DropOldest();
  try {
    records_.push_back(record);
  } catch (...) {
    // The bytes stored above belong to no line: take them back.
    sysexBytes_.resize(sysexBytes_.size() - record.SysexStored);
    throw;
  }
}

void TEventHistory::DropOldest() {
  const std::uint16_t stored = records_.front().SysexStored;
  records_.pop_front();
  ++first_;
  if (stored > 0) {
    // The oldest record's bytes are always at the front of the vector, because bytes are appended
    // in line order.
    sysexBytes_.erase(sysexBytes_.begin(), sysexBytes_.begin() + stored);
    sysexBase_ += stored;
  }
  // At most one tail can belong to the dropped line, and because tails are kept in line order it
  // can only be the front one.
  if (!tails_.empty() && tails_.front().Line < first_) {
    tailBytes_ -= tails_.front().Bytes.size();
    tails_.pop_front();
  }
}

void TEventHistory::Clear() noexcept {
  // Line numbers and offsets keep rising past a Clear, so a line number a caller still holds
  // cannot name a newer event.
  first_ += records_.size();
  records_.clear();
  sysexBase_ += static_cast<std::uint32_t>(sysexBytes_.size());
  sysexBytes_.clear();
  tails_.clear();
  tailBytes_ = 0;
}

template <class F>
auto TEventHistory::WithEvent(const TEventRecord& record, F&& use) const {
  // The stored prefix is copied here so the event can point at contiguous bytes that stay alive
  // for the whole call to use.
  std::uint8_t bytes[SysexTextLimit];
  if (record.SysexStored > 0) {
    const auto start = static_cast<std::size_t>(record.SysexOffset - sysexBase_);
    std::copy_n(sysexBytes_.begin() + static_cast<std::ptrdiff_t>(start), record.SysexStored,
                bytes);
  }
  TMyMidiEvent event;
  event.TimeStamp = record.TimeStamp;
  event.StatusByte = record.StatusByte;
  event.DataByte1 = record.DataByte1;
  event.DataByte2 = record.DataByte2;
  // The full size for the count in the line; the text reads no further than
  // SysexTextLimit bytes, which is all that is kept.
  event.SysexSize = record.SysexSize;
  event.SysexData = record.SysexStored > 0 ? bytes : nullptr;
  // Declared after event, so it is destroyed first: the pointer to the stack buffer is cleared
  // before event is destroyed, even when use throws.
  struct Unlend {
    TMyMidiEvent& event;
    ~Unlend() { event.SysexData = nullptr; }  // not the event's to free
  } unlend{event};
  return use(static_cast<const TMyMidiEvent&>(event));
}

std::string TEventHistory::LineText(std::uint64_t line) const {
  if (!Contains(line)) return {};
  const TEventRecord& record = records_[Index(line)];
  if (record.Kind == TEventRecord::TKind::NoMessage) return kNoMessageText;
  return WithEvent(record, [](const TMyMidiEvent& event) { return EventLineText(event); });
}

std::string TEventHistory::DecodedText(std::uint64_t line, const TDecodeOptions& options) const {
  if (!Contains(line)) return {};
  const TEventRecord& record = records_[Index(line)];
  if (record.Kind == TEventRecord::TKind::NoMessage) return {};
  std::string text = WithEvent(
      record, [&options](const TMyMidiEvent& event) { return DecodeEvent(event, options); });
  if (record.Kind != TEventRecord::TKind::EndsSysex) return text;
  // Back through the blocks to the one with F0; short messages (real-time
  // ones may come between blocks) are passed over. Only shown lines pay.
  std::uint64_t length = record.SysexSize;
  // Walks back from this line, adding each block's full size until the block whose first stored
  // byte is F0: blocks of 256, 256 and 100 bytes give 612.
  for (std::uint64_t at = line; at > First();) {
    const TEventRecord& block = records_[Index(--at)];
    if (block.SysexStored == 0) continue;
    length += block.SysexSize;
    if (sysexBytes_[static_cast<std::size_t>(block.SysexOffset - sysexBase_)] == 0xF0) {
      if (!text.empty()) text += "; ";
      return text + WholeSysexLengthText(length);
    }
  }
  return text;  // its first block has left the history: the length is not known
}

namespace {
// Bytes a short message of this status carries, status included; what the
// record holds beyond them is no part of the message.
std::size_t ShortMessageSize(std::uint8_t status) noexcept {
  if (status < 0x80) return 1;
  // 0xC0-0xDF (Program Change and Channel Aftertouch) carry one data byte; the other channel
  // messages carry two.
  if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 2 : 3;
  // F1 (MTC Quarter Frame) and F3 (Song Select) carry one data byte, and F2 (Song Position)
  // carries two.
  if (status == 0xF1 || status == 0xF3) return 2;
  if (status == 0xF2) return 3;
  return 1;
}
}  // namespace

std::size_t TEventHistory::MessageBytes(std::uint64_t line, std::uint8_t* out,
                                        std::size_t capacity) const {
  if (!Contains(line)) return 0;
  const TEventRecord& record = records_[Index(line)];
  if (record.Kind == TEventRecord::TKind::NoMessage) return 0;
  if (record.SysexStored > 0) {
    // Only the kept prefix is copied, never the tail, and capacity can shorten it further.
    const std::size_t n = std::min<std::size_t>(record.SysexStored, capacity);
    const auto start = static_cast<std::size_t>(record.SysexOffset - sysexBase_);
    std::copy_n(sysexBytes_.begin() + static_cast<std::ptrdiff_t>(start), n, out);
    return n;
  }
  const std::uint8_t bytes[3] = {record.StatusByte, record.DataByte1, record.DataByte2};
  // A Program Change gives 2 bytes even though the record also holds DataByte2.
  const std::size_t n = std::min(ShortMessageSize(record.StatusByte), capacity);
  std::copy_n(bytes, n, out);
  return n;
}

const TEventHistory::TTail* TEventHistory::FindTail(std::uint64_t line) const noexcept {
  const auto at =
      std::lower_bound(tails_.begin(), tails_.end(), line,
                       [](const TTail& tail, std::uint64_t l) { return tail.Line < l; });
  // Only an exact line match counts, because lower_bound may land on a later line's tail.
  return at != tails_.end() && at->Line == line ? &*at : nullptr;
}

bool TEventHistory::KeptWhole(std::uint64_t line, const TEventRecord& record) const noexcept {
  // A block is whole when its prefix held all of it, or when its rest sits in a tail that has not
  // been evicted.
  return record.SysexSize <= record.SysexStored || FindTail(line) != nullptr;
}

bool TEventHistory::Begins(const TEventRecord& record) const noexcept {
  return record.SysexStored > 0 &&
         sysexBytes_[static_cast<std::size_t>(record.SysexOffset - sysexBase_)] == 0xF0;
}

std::optional<TKeptSysex> TEventHistory::KeptSysex(std::uint64_t line) const {
  if (!Contains(line)) return std::nullopt;
  const TEventRecord& record = records_[Index(line)];
  if (record.SysexStored == 0) return std::nullopt;
  TKeptSysex span;
  span.First = span.Last = line;
  // Short messages (real-time ones may come between blocks) are passed over.
  if (!Begins(record)) {
    for (std::uint64_t at = line; at > First();) {
      const TEventRecord& block = records_[Index(--at)];
      if (block.SysexStored == 0) continue;
      if (block.SysexEnds) break;  // a message before this one
      span.First = at;
      if (Begins(block)) break;
    }
  }
  // Looks forward from a block that does not end the message, up to the block that does.
  if (!record.SysexEnds) {
    for (std::uint64_t at = line + 1; at < End(); ++at) {
      const TEventRecord& block = records_[Index(at)];
      if (block.SysexStored == 0) continue;
      if (Begins(block)) break;  // this message was abandoned for a new one
      span.Last = at;
      if (block.SysexEnds) break;
    }
  }
  // Whole needs the F0 block, the ending block and the full bytes of every block. A message whose
  // first block has left the history, or whose tail was evicted, is not whole.
  span.Whole = Begins(records_[Index(span.First)]) && records_[Index(span.Last)].SysexEnds;
  for (std::uint64_t at = span.First; at <= span.Last; ++at) {
    const TEventRecord& block = records_[Index(at)];
    if (block.SysexStored == 0) continue;
    // Length counts each block's full size, whether or not its tail is kept.
    span.Length += block.SysexSize;
    span.Whole = span.Whole && KeptWhole(at, block);
  }
  return span;
}

std::vector<std::uint8_t> TEventHistory::KeptSysexBytes(const TKeptSysex& span) const {
  std::vector<std::uint8_t> bytes;
  // The loop stops at the first line no longer held; if span.First has already left the history,
  // the result is empty.
  for (std::uint64_t at = span.First; at <= span.Last && Contains(at); ++at) {
    const TEventRecord& block = records_[Index(at)];
    if (block.SysexStored == 0) continue;
    const auto start =
        sysexBytes_.begin() + static_cast<std::ptrdiff_t>(block.SysexOffset - sysexBase_);
    bytes.insert(bytes.end(), start, start + block.SysexStored);
    // Each block adds its prefix and then its tail, which rebuilds the block's bytes in order when
    // it was kept whole.
    if (const TTail* tail = FindTail(at))
      bytes.insert(bytes.end(), tail->Bytes.begin(), tail->Bytes.end());
  }
  return bytes;
}

std::size_t ReadHistorySize(const TIniText& ini) {
  // A missing key gives 0. That value, like any value below the default or above the maximum,
  // falls back to the default.
  const std::int32_t value = ini.ReadInteger(kSection, kHistoryKey, 0);
  if (value < static_cast<std::int32_t>(TEventHistory::kDefaultCapacity) ||
      value > static_cast<std::int32_t>(TEventHistory::kMaxCapacity))
    return TEventHistory::kDefaultCapacity;
  return static_cast<std::size_t>(value);
}

void WriteHistorySize(TIniText& ini, std::size_t size) {
  ini.WriteInteger(kSection, kHistoryKey, static_cast<std::int32_t>(size));
}

}  // namespace korvane
