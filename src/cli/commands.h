// The commands of korvane-cli. Each returns the exit status; a runtime
// failure raises an exception whose text is the one-line message.
#pragma once

#include "cli/options.h"

namespace korvane::cli {

// The program's own virtual input, which other programs send into.
inline constexpr char kCliInputName[] = "Korvane CLI In";
// The console program's own client where the MIDI system names programs.
inline constexpr char kCliClientName[] = "Korvane CLI";

int RunList(const TOptions& options);
int RunMonitor(const TOptions& options);
int RunCapture(const TOptions& options);
int RunSend(const TOptions& options);
int RunRecord(const TOptions& options);

}  // namespace korvane::cli
