/*
 * Turns the argument list into a TOptions. It scans the whole list for --help or -h first, then
 * for --version. Otherwise it looks the first argument up in the command table and matches each
 * later argument against that command's valued options and flags. Values come after '=' or as the
 * next argument, and an option given twice is rejected. Plain arguments collect as positionals;
 * the first becomes File when the command takes one, and any left over is an error. Each malformed
 * input throws EUsage, which main turns into exit status 2.
 */
#include "cli/options.h"

#include <charconv>
#include <cmath>
#include <set>

#include "monitor/core/sysexsend.h"

namespace korvane::cli {

namespace {

// One row per command. Whether an option is in Valued or in Flags decides if it consumes a value.
// A non-null File means exactly one positional argument is required.
struct TCommandInfo {
  const char* Name;
  TCommand Command;
  std::set<std::string> Valued;  // options that take a value
  std::set<std::string> Flags;   // options that take none
  const char* File;              // the file it takes, as usage names it; null for none
};

// Built once on first call as a function-local static, so the TCommandInfo pointer ParseOptions
// keeps into it stays valid.
const std::vector<TCommandInfo>& Commands() {
  static const std::vector<TCommandInfo> commands = {
      {"list", TCommand::List, {}, {}, nullptr},
      {"monitor",
       TCommand::Monitor,
       {"--in", "--thru", "--hide", "--channels", "--count", "--duration"},
       {"--decoded", "--full-sysex", "--csv"},
       nullptr},
      {"capture", TCommand::Capture, {"--in", "--timeout"}, {}, "FILE.syx"},
      {"send", TCommand::Send, {"--out", "--delay"}, {}, "FILE.syx"},
      {"record", TCommand::Record, {"--in", "--count", "--duration"}, {}, "FILE.mid"},
  };
  return commands;
}

// The whole text must parse: "50ms" fails because ptr stops at 'm', and "+50" fails because
// from_chars takes no plus sign. The bounds kSendDelayMin and kSendDelayMax are both allowed.
std::int32_t ParseDelay(const std::string& text) {
  std::int32_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || value < kSendDelayMin || value > kSendDelayMax)
    throw EUsage("--delay takes whole milliseconds from " + std::to_string(kSendDelayMin) + " to " +
                 std::to_string(kSendDelayMax) + ", not \"" + text + "\"");
  return value;
}

// --timeout and --duration.
double ParseSeconds(const std::string& option, const std::string& text) {
  // from_chars for double also reads "inf" and "nan", which is why isfinite is checked below.
  // Exponent forms such as "1e2" (100 seconds) pass.
  double value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // A day at most: longer is no limit anyone means, and the sum with the
  // clock must not overflow.
  if (ec != std::errc() || ptr != end || !std::isfinite(value) || value <= 0 || value > 86400)
    throw EUsage(option + " takes seconds above 0 (at most 86400), not \"" + text + "\"");
  return value;
}

// Out-of-range text such as "-3", or a value past uint64, sets ec, so only 1 and up are returned.
std::uint64_t ParseCount(const std::string& text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || value == 0)
    throw EUsage("--count takes a whole number above 0, not \"" + text + "\"");
  return value;
}

}  // namespace

// -h or --help anywhere, even after "--", returns the default options, whose Command is Help. Help
// is checked before version, so "--version --help" shows the usage.
TOptions ParseOptions(const std::vector<std::string>& args) {
  TOptions options;
  // --help and --version win wherever they stand.
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") return options;
  }
  for (const std::string& arg : args) {
    if (arg == "--version") {
      options.Command = TCommand::Version;
      return options;
    }
  }
  if (args.empty()) throw EUsage("no command given");
  const TCommandInfo* info = nullptr;
  for (const auto& c : Commands()) {
    if (args[0] == c.Name) info = &c;
  }
  if (info == nullptr) throw EUsage("unknown command \"" + args[0] + "\"");
  options.Command = info->Command;

  std::vector<std::string> positional;
  std::set<std::string> seen;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string arg = args[i];
    // Anything not starting with "--", and "--" itself, lands here. A lone "-" is a positional
    // (size 1), while "-x" is an unknown option.
    if (arg.size() < 2 || arg.compare(0, 2, "--") != 0 || arg == "--") {
      if (arg == "--") {
        // Everything after "--" is positional, even "--in", so a file named like an option can be
        // given.
        for (++i; i < args.size(); ++i) positional.push_back(args[i]);
        break;
      }
      if (arg.size() > 1 && arg[0] == '-') throw EUsage("unknown option " + arg);
      positional.push_back(arg);
      continue;
    }
    std::optional<std::string> value;
    // Splits at the first '=': "--in=a=b" gives option "--in" with value "a=b". "--in=" gives an
    // empty value, which is kept.
    if (auto eq = arg.find('='); eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
    }
    const bool valued = info->Valued.count(arg) > 0;
    if (!valued && info->Flags.count(arg) == 0)
      throw EUsage("unknown option " + arg + " for " + info->Name);
    // Checked on the bare name after the split, so "--in=a --in b" counts as given twice.
    if (!seen.insert(arg).second) throw EUsage("option " + arg + " given twice");
    if (!valued) {
      if (value) throw EUsage("option " + arg + " takes no value");
      if (arg == "--decoded") options.Decoded = true;
      if (arg == "--full-sysex") options.FullSysex = true;
      if (arg == "--csv") options.Csv = true;
      continue;
    }
    // The next argument is taken as it is, even when it looks like an option: "--in --csv" sets In
    // to "--csv".
    if (!value) {
      if (i + 1 >= args.size()) throw EUsage("option " + arg + " needs a value");
      value = args[++i];
    }
    if (arg == "--in") options.In = *value;
    if (arg == "--thru") options.Thru = *value;
    if (arg == "--out") options.Out = *value;
    if (arg == "--hide") options.Hide = *value;
    if (arg == "--channels") options.Channels = *value;
    if (arg == "--delay") options.DelayMilliseconds = ParseDelay(*value);
    if (arg == "--timeout") options.TimeoutSeconds = ParseSeconds(arg, *value);
    if (arg == "--duration") options.DurationSeconds = ParseSeconds(arg, *value);
    if (arg == "--count") options.Count = ParseCount(*value);
  }

  // The file is the first positional. Any second one falls through to the unexpected-argument
  // error below. An empty argument "" is caught as an empty file name.
  if (info->File != nullptr) {
    if (positional.empty()) throw EUsage(std::string(info->Name) + " needs a " + info->File);
    options.File = positional.front();
    positional.erase(positional.begin());
    if (options.File.empty()) throw EUsage("the file name is empty");
  }
  if (!positional.empty()) throw EUsage("unexpected argument \"" + positional.front() + "\"");
  // The table has no notion of a required option, so --out for send is enforced here after all
  // arguments are read.
  if (options.Command == TCommand::Send && !options.Out)
    throw EUsage("send needs --out NAME|INDEX (see korvane-cli list)");
  return options;
}

// Fixed text; the command and option sets it lists must be kept in step with Commands() by hand.
std::string UsageText() {
  return "Usage: korvane-cli COMMAND [OPTIONS]\n"
         "\n"
         "Commands:\n"
         "  list                          the input and output ports, by index and name\n"
         "  monitor [--in PORT] [--thru PORT] [--decoded] [--full-sysex] [--csv]\n"
         "          [--hide CLASSES] [--channels LIST] [--count N] [--duration SECONDS]\n"
         "                                every message received, one log line each, on\n"
         "                                standard output, until Ctrl+C; without --in, the\n"
         "                                program's own virtual input \"Korvane CLI In\"\n"
         "      --decoded                 the decoded text after each line\n"
         "      --full-sysex              a system-exclusive message as one line with all\n"
         "                                its bytes, not a line per input buffer showing\n"
         "                                the first 200\n"
         "      --hide CLASSES            leave these out of the log, e.g. clock,sensing\n"
         "                                (noteoff noteon keyat cc program chanat bend sysex\n"
         "                                mtc songpos songsel tune clock transport sensing\n"
         "                                reset undefined); thru still forwards them\n"
         "      --channels LIST           log channel messages of these channels only,\n"
         "                                e.g. 1,2,10-12\n"
         "      --csv                     comma-separated values instead: a header row,\n"
         "                                then time (ms), status, data, description and\n"
         "                                decoded text for each message shown\n"
         "      --count N                 end after N lines are logged\n"
         "      --duration SECONDS        end after SECONDS\n"
         "  capture FILE.syx [--in PORT] [--timeout SECONDS]\n"
         "                                system-exclusive messages received, into the file;\n"
         "                                ends on Ctrl+C or after SECONDS without new bytes\n"
         "  send FILE --out PORT [--delay MS]\n"
         "                                the file's system-exclusive messages, one by one,\n"
         "                                with MS milliseconds between them (0 to 2000,\n"
         "                                default 50); FILE.syx is tried when FILE has no\n"
         "                                extension and does not exist\n"
         "  record FILE.mid [--in PORT] [--count N] [--duration SECONDS]\n"
         "                                every message received, with its time, into a\n"
         "                                Standard MIDI File; ends on Ctrl+C, after N\n"
         "                                messages or after SECONDS\n"
         "\n"
         "PORT is an index or a name from `korvane-cli list` (a name may be given in\n"
         "part when that part fits one port only).\n"
         "\n"
         "  --help       this text\n"
         "  --version    the program's version\n"
         "\n"
         "KORVANE_MIDI_API=alsa, jack or none chooses the MIDI system.\n"
         "Exit status: 0 done, 1 runtime error, 2 usage error.\n";
}

}  // namespace korvane::cli
