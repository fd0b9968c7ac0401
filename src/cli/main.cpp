// korvane-cli: the monitor for a terminal, a script or a machine without a
// display. Exit status 0 on success, 1 on a runtime error, 2 on a usage
// error, each failure with one line on standard error.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/options.h"

#ifndef KORVANE_VERSION
#define KORVANE_VERSION "unknown"
#endif

int main(int argc, char** argv) {
  using namespace korvane::cli;
  std::vector<std::string> args(argv + 1, argv + argc);
  TOptions options;
  try {
    options = ParseOptions(args);
    switch (options.Command) {
      case TCommand::Help:
        std::fputs(UsageText().c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
      case TCommand::Version:
        std::puts("korvane-cli " KORVANE_VERSION);
        return std::fflush(stdout) == 0 ? 0 : 1;
      case TCommand::List:
        return RunList(options);
      case TCommand::Monitor:
        return RunMonitor(options);
      case TCommand::Capture:
        return RunCapture(options);
      case TCommand::Send:
        return RunSend(options);
      case TCommand::Record:
        return RunRecord(options);
    }
  } catch (const EUsage& e) {
    std::fprintf(stderr, "korvane-cli: %s (see korvane-cli --help)\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "korvane-cli: %s\n", e.what());
    return 1;
  }
  return 1;
}
