/*
 * Maps the view's ever-growing line numbers onto history lines in two modes. Without a filter, a
 * fixed offset is added to the history's own numbering. With a filter, a deque holds the history
 * lines that pass, and its front is view line base_. SetFilter switches modes and continues
 * numbering past the old End(). While filtering, Sync must follow every change to the history to
 * keep the deque in step. The free functions build the shown text and read and write the view's
 * settings.
 */
#include "monitor/core/shownlines.h"

#include <algorithm>

namespace korvane {

namespace {
constexpr const char* kSection = "Korvane";
constexpr const char* kDecodedKey = "Decoded";
constexpr const char* kMiddleCKey = "MiddleCAsC3";
// The fixed columns of a short message fill at most this many characters;
// the decoding starts after them so that it lines up down the log.
constexpr std::size_t kDecodedColumn = 48;
}  // namespace

void TShownLines::SetFilter(const TEventFilter& filter) {
  // New numbers start past every number used so far.
  const std::uint64_t next = End() + 1;
  filter_ = filter;
  lines_.clear();
  if (filter_.IsEmpty()) {
    // The history's first kept line becomes view line `next`: 151 - 100 gives an offset of 51.
    offset_ = next - history_.First();
  } else {
    base_ = next;
    // The whole kept history is scanned again from its first line, under the new numbering.
    seen_ = history_.First();
    Sync();
  }
}

void TShownLines::Sync() {
  if (filter_.IsEmpty()) return;
  const std::uint64_t first = history_.First();
  // Each line dropped from the history's top leaves the deque front, and base_ advances with it,
  // so every remaining line keeps its view number.
  while (!lines_.empty() && lines_.front() < first) {
    lines_.pop_front();
    ++base_;
  }
  // max(seen_, first) skips lines that left the history before they were taken in, as after a
  // Clear. NoMessage records always pass, because the filter tests status bytes only.
  for (std::uint64_t line = std::max(seen_, first); line < history_.End(); ++line) {
    const TEventRecord& record = history_.Record(line);
    if (record.Kind == TEventRecord::TKind::NoMessage || !filter_.HidesStatus(record.StatusByte))
      lines_.push_back(line);
  }
  seen_ = history_.End();
  // Hidden() subtracts from this count, so it stays as of this call until the next Sync.
  keptAtSync_ = history_.Size();
}

std::uint64_t TShownLines::First() const noexcept {
  return filter_.IsEmpty() ? history_.First() + offset_ : base_;
}

std::uint64_t TShownLines::End() const noexcept {
  return filter_.IsEmpty() ? history_.End() + offset_ : base_ + lines_.size();
}

std::uint64_t TShownLines::HistoryLine(std::uint64_t line) const noexcept {
  if (filter_.IsEmpty()) return line - offset_;
  // `line` must lie in [First(), End()); outside that range the deque index is out of range.
  return lines_[static_cast<std::size_t>(line - base_)];
}

std::uint64_t TShownLines::Hidden() const noexcept {
  // Without a filter nothing is hidden; with one, kept lines minus shown lines as of the last
  // Sync.
  return filter_.IsEmpty() ? 0 : keptAtSync_ - lines_.size();
}

std::string ShownLineText(const TEventHistory& history, std::uint64_t historyLine, bool decoded,
                          const TDecodeOptions& options) {
  std::string text = history.LineText(historyLine);
  if (!decoded) return text;
  return WithDecodedColumn(std::move(text), history.DecodedText(historyLine, options));
}

std::string WithDecodedColumn(std::string text, const std::string& decoding) {
  if (decoding.empty()) return text;
  // Pads to column 48, or to two spaces past a longer text. A 30-character line grows to 48; a
  // 60-character line grows to 62.
  text.resize(std::max(text.size() + 2, kDecodedColumn), ' ');
  text += decoding;
  return text;
}

std::string WholeSysexShownLine(const std::vector<std::uint8_t>& bytes, bool decoded,
                                const TDecodeOptions& options) {
  std::string decoding;
  if (decoded && !bytes.empty()) {
    // The decoder reads the message's first bytes, lent for the call.
    TMyMidiEvent whole;
    whole.StatusByte = 0xF0;
    // SysexSize is 16 bits, so the decoder sees at most the first 65535 bytes of a longer message.
    whole.SysexSize = static_cast<std::uint16_t>(std::min<std::size_t>(bytes.size(), 0xFFFF));
    whole.SysexData = const_cast<std::uint8_t*>(bytes.data());
    struct Unlend {
      TMyMidiEvent& event;
      // The destructor clears the pointer on every way out of this block, a throwing DecodeEvent
      // included.
      ~Unlend() { event.SysexData = nullptr; }  // not the event's to free
    } unlend{whole};
    decoding = DecodeEvent(whole, options);
  }
  // The line text always shows every byte, even when the decoding saw only a prefix.
  return WithDecodedColumn(WholeSysexLineText(bytes.data(), bytes.size()), decoding);
}

TLogViewSettings ReadLogViewSettings(const TIniText& ini) {
  TLogViewSettings settings;
  // A damaged filter text leaves the filter empty: better to show all.
  settings.Filter.FromSettingsText(ini.ReadString(kSection, kEventFilterSettingsKey));
  // Only a stored 1 turns an option on; 0, any other number or a missing key leaves it off.
  settings.Decoded = ini.ReadInteger(kSection, kDecodedKey, 0) == 1;
  settings.MiddleCIsC3 = ini.ReadInteger(kSection, kMiddleCKey, 0) == 1;
  return settings;
}

void WriteLogViewSettings(TIniText& ini, const TLogViewSettings& settings) {
  // The same keys and the same 1/0 encoding that ReadLogViewSettings reads.
  ini.WriteString(kSection, kEventFilterSettingsKey, settings.Filter.SettingsText());
  ini.WriteInteger(kSection, kDecodedKey, settings.Decoded ? 1 : 0);
  ini.WriteInteger(kSection, kMiddleCKey, settings.MiddleCIsC3 ? 1 : 0);
}

}  // namespace korvane
