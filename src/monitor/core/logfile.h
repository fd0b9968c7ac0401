// The log saved as plain text: one line per event, the text the log shows.
// UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "monitor/core/eventdecoder.h"
#include "monitor/core/eventhistory.h"

namespace korvane {

// A log that could not be written; what() names the file and the cause.
class ELogFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The name a saved log is written under: ".txt" added when the file name
// has no extension, so the file opens as text; any other name as given.
std::string LogFilePath(const std::string& name);

// Writes the lines [first, end), each followed by `lineEnd`, through a
// temporary file in the same folder that is renamed over `path` once it is
// complete; a line whose text is nullopt is left out. Returns the lines
// written. On any failure the temporary file is removed, an existing file at
// `path` stays as it was, and ELogFileError is raised.
std::uint64_t WriteLogFile(
    const std::string& path, std::uint64_t first, std::uint64_t end,
    const std::function<std::optional<std::string>(std::uint64_t line)>& lineText,
    std::string_view lineEnd = "\n");

// A saved log with each system-exclusive message as one line of all its
// bytes, where the log shows one line per block with its first bytes. The
// message's line stands where the first of its blocks the log being saved
// holds would stand; its other blocks give no line. A message the history
// does not hold whole (its first block gone, its end not come, bytes of a
// long block no longer kept) is never written as if it were: its blocks are
// written as the log shows them, each marked with kNotWholeText.
class TWholeSysexLog {
 public:
  static constexpr const char* kNotWholeText = "  [part of a message not kept whole]";

  TWholeSysexLog(const TEventHistory& history, bool decoded, const TDecodeOptions& options)
      : history_(history), decoded_(decoded), options_(options) {}

  // The text history line `line` gives, asked in increasing order of line;
  // nullopt: none, its message stands whole at an earlier line.
  std::optional<std::string> LineText(std::uint64_t line);

 private:
  const TEventHistory& history_;
  bool decoded_;
  TDecodeOptions options_;
  std::optional<TKeptSysex> span_;  // the message of the last block asked
};

}  // namespace korvane
