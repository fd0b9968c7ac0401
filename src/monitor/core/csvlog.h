// The log as comma-separated values for a spreadsheet: a header row naming
// the columns, then one row per event with its time in milliseconds, status
// and data bytes in hex, the log's description of it and its decoding.
// Fields are quoted as RFC 4180 has it; rows end in CR LF. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "midi/miditype.h"
#include "monitor/core/eventdecoder.h"
#include "monitor/core/eventhistory.h"

namespace korvane {

inline constexpr char kCsvHeaderRow[] = "Time (ms),Status,Data,Description,Decoded";
inline constexpr char kCsvRowEnd[] = "\r\n";

// The field as it stands, or in double quotes with its quotes doubled when it
// holds a comma, a quote, a CR or a LF.
std::string CsvField(std::string_view text);

// One row, without its end. A system-exclusive event's data are the bytes of
// its buffer as they came (a history line: the bytes it keeps).
std::string CsvRow(const TMyMidiEvent& event, const TDecodeOptions& options);
// Empty for a line that holds no event ("No message yet.") or is not kept.
std::string CsvRow(const TEventHistory& history, std::uint64_t line, const TDecodeOptions& options);

// The header row, then the rows of [first, end) (an empty row is left out),
// through a temporary file renamed over `path`; ELogFileError when it
// cannot be written.
void WriteCsvFile(const std::string& path, std::uint64_t first, std::uint64_t end,
                  const std::function<std::string(std::uint64_t line)>& rowText);

// The log line's name of the message: "Note On", "Timing Clock",
// "Sysex (n)" with the size it arrived with.
std::string EventDescription(std::uint8_t status, std::uint16_t sysexSize);

}  // namespace korvane
