// The command line of korvane-cli: the command, its options, and the usage
// text. A malformed command line raises EUsage, which the program reports
// with exit status 2.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane::cli {

class EUsage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TCommand { Help, Version, List, Monitor, Capture, Send, Record };

struct TOptions {
  TCommand Command = TCommand::Help;
  std::optional<std::string> In;          // monitor, capture, record
  std::optional<std::string> Thru;        // monitor
  std::optional<std::string> Out;         // send
  bool Decoded = false;                   // monitor
  bool FullSysex = false;                 // monitor: one line per whole message
  bool Csv = false;                       // monitor
  std::optional<std::uint64_t> Count;     // monitor: lines to show; record: messages
  std::optional<double> DurationSeconds;  // monitor, record
  std::optional<std::string> Hide;
  std::optional<std::string> Channels;
  std::string File;                      // capture, send, record
  std::optional<double> TimeoutSeconds;  // capture
  std::int32_t DelayMilliseconds = 50;   // send
};

TOptions ParseOptions(const std::vector<std::string>& args);

std::string UsageText();

}  // namespace korvane::cli
