// The log saved as plain text: one line per event, the text the log shows.
// UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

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
// complete. On any failure the temporary file is removed, an existing file
// at `path` stays as it was, and ELogFileError is raised.
void WriteLogFile(const std::string& path, std::uint64_t first, std::uint64_t end,
                  const std::function<std::string(std::uint64_t line)>& lineText,
                  std::string_view lineEnd = "\n");

}  // namespace korvane
