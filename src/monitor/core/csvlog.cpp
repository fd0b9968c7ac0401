/*
 * Turns MIDI events, taken live or from the event history, into rows of comma-separated values.
 * Row joins the decimal time, the status and data bytes in hex, and two text fields that pass
 * through CsvField. The two CsvRow overloads gather those pieces, one from an event and one from a
 * history line. WriteCsvFile then hands the header and each row, with its row end, to
 * WriteLogFile.
 */
#include "monitor/core/csvlog.h"

#include "monitor/core/logfile.h"
#include "monitor/core/monprocs.h"
#include "platform/mididriver.h"

namespace korvane {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Bytes are written as two upper-case hex digits each, separated by single spaces: {0x3C, 0x64}
// appends "3C 64". A count of zero appends nothing.
void PutHexBytes(std::string& out, const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ' ';
    out += kHexDigits[bytes[i] >> 4];
    out += kHexDigits[bytes[i] & 0x0F];
  }
}

// The status gets a column of its own, even though it is one byte, so a data column can be empty
// while the status is still shown.
std::string Row(std::uint32_t time, std::uint8_t status, const std::uint8_t* data,
                std::size_t count, std::string_view description, std::string_view decoded) {
  std::string row = std::to_string(time);
  row += ',';
  PutHexBytes(row, &status, 1);
  row += ',';
  PutHexBytes(row, data, count);
  row += ',';
  row += CsvField(description);
  row += ',';
  row += CsvField(decoded);
  return row;
}

}  // namespace

std::string CsvField(std::string_view text) {
  // Quoting is needed only when a character would break the row: "a,b" becomes "\"a,b\"", and say
  // "hi" becomes "\"say \"\"hi\"\"\"".
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string field = "\"";
  for (const char c : text) {
    if (c == '"') field += '"';
    field += c;
  }
  field += '"';
  return field;
}

std::string EventDescription(std::uint8_t status, std::uint16_t sysexSize) {
  // Channel names are indexed by the high nibble minus 8, so 0x93 takes entry 1. Other system
  // statuses are indexed by the low nibble, so 0xF8 takes entry 8.
  if (status < 0x80) return "Unrecognized MIDI Event";
  if (status == 0xF0) return "Sysex (" + std::to_string(sysexSize) + ")";
  return status < 0xF0 ? ChannelMessageNames[(status >> 4) - 8] : SystemMessageNames[status & 0x0F];
}

std::string CsvRow(const TMyMidiEvent& event, const TDecodeOptions& options) {
  const std::string description = EventDescription(event.StatusByte, event.SysexSize);
  const std::string decoded = DecodeEvent(event, options);
  if (event.StatusByte == 0xF0)
    return Row(event.TimeStamp, event.StatusByte, event.SysexData,
               event.SysexData != nullptr ? event.SysexSize : 0, description, decoded);
  const std::uint8_t data[2] = {event.DataByte1, event.DataByte2};
  // A data byte read as a status has no data of its own, so no bytes are shown for it.
  const int count = event.StatusByte < 0x80 ? 0 : MidiDataByteCount(event.StatusByte);
  return Row(event.TimeStamp, event.StatusByte, data, static_cast<std::size_t>(count), description,
             decoded);
}

std::string CsvRow(const TEventHistory& history, std::uint64_t line,
                   const TDecodeOptions& options) {
  if (!history.Contains(line)) return {};
  const TEventRecord& record = history.Record(line);
  if (record.Kind != TEventRecord::TKind::Event) return {};
  std::uint8_t bytes[SysexTextLimit];
  std::size_t count = history.MessageBytes(line, bytes, sizeof bytes);
  // A system-exclusive line that kept none of its bytes shows an empty data column.
  if (record.StatusByte == 0xF0 && record.SysexStored == 0) count = 0;
  const std::string description = EventDescription(record.StatusByte, record.SysexSize);
  const std::string decoded = history.DecodedText(line, options);
  // The status has a column of its own; a system-exclusive buffer's bytes
  // stay whole in the data column, F0 and all.
  const std::uint8_t* data = bytes;
  // MessageBytes puts the status first, and it is skipped here because it already has its own
  // column.
  if (record.StatusByte != 0xF0 && count > 0) {
    ++data;
    --count;
  }
  return Row(record.TimeStamp, record.StatusByte, data, count, description, decoded);
}

void WriteCsvFile(const std::string& path, std::uint64_t first, std::uint64_t end,
                  const std::function<std::string(std::uint64_t line)>& rowText) {
  // Line 0 is the header; each piece brings its own row end.
  WriteLogFile(
      path, 0, end - first + 1,
      [&](std::uint64_t line) {
        std::string row = line == 0 ? std::string(kCsvHeaderRow) : rowText(first + line - 1);
        // An empty row gets no row end, so a line without an event leaves no blank line in the
        // file.
        if (!row.empty()) row += kCsvRowEnd;
        return row;
      },
      "");
}

}  // namespace korvane
