/*
 * Resolves what a user typed into a position in a list of port names. It tries, in turn, a decimal
 * index, an exact whole name, and a case-insensitive part that fits exactly one name. Each outcome
 * sets either Index or an error text that names the kind of port, never both.
 */
#include "monitor/core/portlist.h"

#include <algorithm>
#include <cctype>

namespace korvane {

namespace {

// Each byte goes through unsigned char, so name bytes of 0x80 and above reach std::tolower as
// valid non-negative values.
std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// Empty text counts as not all digits, so an empty `wanted` falls through to the name search.
bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

TPortChoice FindPort(const std::vector<std::string>& names, std::string_view wanted,
                     std::string_view kind) {
  TPortChoice choice;
  const std::string quoted = "\"" + std::string(wanted) + "\"";
  // Nine digits or fewer fit std::stoul. Longer input becomes SIZE_MAX, which no list size
  // reaches. For example, "12" against three names gives "...: the input ports are 0 to 2".
  if (AllDigits(wanted)) {
    // More digits than any index could have is simply out of range.
    const std::size_t index = wanted.size() > 9 ? SIZE_MAX : std::stoul(std::string(wanted));
    if (index < names.size()) {
      choice.Index = static_cast<std::uint32_t>(index);
    } else if (names.empty()) {
      choice.Error = "unknown " + std::string(kind) + " port " + quoted + ": there is no " +
                     std::string(kind) + " port";
    } else {
      choice.Error = "unknown " + std::string(kind) + " port " + quoted + ": the " +
                     std::string(kind) + " ports are 0 to " + std::to_string(names.size() - 1);
    }
    return choice;
  }
  // An all-digit text never reaches this point, because the index branch has already returned.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == wanted) {
      choice.Index = static_cast<std::uint32_t>(i);
      return choice;
    }
  }
  // An empty `wanted` skips the part search, leaves `found` empty and so ends in the "unknown ...
  // port" error.
  const std::string part = Lower(wanted);
  std::vector<std::size_t> found;
  if (!part.empty()) {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (Lower(names[i]).find(part) != std::string::npos) found.push_back(i);
  }
  if (found.size() == 1) {
    choice.Index = static_cast<std::uint32_t>(found.front());
  } else if (found.empty()) {
    choice.Error = "unknown " + std::string(kind) + " port " + quoted;
  } else {
    // Every matching name is listed in list order; for example, "seq" against "kvseq:out" and "Seq
    // B" names both.
    choice.Error = std::string(kind) + " port " + quoted + " is ambiguous: it matches";
    for (std::size_t i : found) choice.Error += " \"" + names[i] + "\"";
  }
  return choice;
}

}  // namespace korvane
