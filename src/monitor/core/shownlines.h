// What the log shows of its history: every line, or, while a filter hides
// something, only the lines that pass it; with the decoded column on, each
// line's text followed by its decoding. The history keeps every event, so a
// changed filter applies to all that is kept. The view's line numbers only
// ever grow, also across a change of the filter, so a view that holds on to
// a number never meets it again for another line. UI thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "monitor/core/eventdecoder.h"
#include "monitor/core/eventfilter.h"
#include "monitor/core/eventhistory.h"
#include "monitor/core/inifile.h"

namespace korvane {

class TShownLines {
 public:
  explicit TShownLines(const TEventHistory& history) : history_(history) {}

  // Applies to the whole history at once.
  void SetFilter(const TEventFilter& filter);
  const TEventFilter& Filter() const noexcept { return filter_; }

  // Takes in what the history gained or lost since the last call (appends,
  // lines dropped at the top, Clear). Costs nothing without a filter, and
  // one bit test per new line with one.
  void Sync();

  // The shown lines are [First(), End()) in the view's numbering.
  std::uint64_t First() const noexcept;
  std::uint64_t End() const noexcept;
  // The history line shown as view line `line` (which must be shown).
  std::uint64_t HistoryLine(std::uint64_t line) const noexcept;
  // Lines of the history the filter hides, as of the last Sync.
  std::uint64_t Hidden() const noexcept;

 private:
  const TEventHistory& history_;
  TEventFilter filter_;
  // Without a filter: view line = history line + offset_.
  std::uint64_t offset_ = 0;
  // With one: the shown history lines, the first of them view line base_.
  std::deque<std::uint64_t> lines_;
  std::uint64_t base_ = 0;
  std::uint64_t seen_ = 0;  // history lines below this are taken in
  std::uint64_t keptAtSync_ = 0;
};

// "Decoded" on: the fixed columns padded to a common width, then the
// decoding; a line with nothing to decode stays as it is. Off: exactly
// EventLineText's line.
std::string ShownLineText(const TEventHistory& history, std::uint64_t historyLine, bool decoded,
                          const TDecodeOptions& options);
// A line's text with its decoding after it, at the decoded column; a line
// with nothing to decode stays as it is.
std::string WithDecodedColumn(std::string text, const std::string& decoding);
// A whole system-exclusive message as one line of all its bytes
// (WholeSysexLineText), with its decoding when `decoded`.
std::string WholeSysexShownLine(const std::vector<std::uint8_t>& bytes, bool decoded,
                                const TDecodeOptions& options);

// The log's view choices as section "Korvane" keeps them: "EventFilter"
// (TEventFilter::SettingsText), "Decoded" and "MiddleCAsC3" (0 or 1). Missing
// or damaged values give the defaults: nothing hidden, nothing decoded.
struct TLogViewSettings {
  TEventFilter Filter;
  bool Decoded = false;
  bool MiddleCIsC3 = false;
};
TLogViewSettings ReadLogViewSettings(const TIniText& ini);
void WriteLogViewSettings(TIniText& ini, const TLogViewSettings& settings);

}  // namespace korvane
