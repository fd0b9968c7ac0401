// The port lists as the monitor shows them, and finding a port in them by
// the index or the name a user typed. The window's lists and the console
// program's `list` come from here, so an index or a name seen in one means
// the same port in the other. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mididriver.h"

namespace korvane {

// The names in device order: index i is device i. A name is what the
// driver's capability record holds (at most 31 characters).
std::vector<std::string> InputPortNames(MidiDriver& driver);
std::vector<std::string> OutputPortNames(MidiDriver& driver);

struct TPortChoice {
  std::optional<std::uint32_t> Index;  // set when found
  std::string Error;                   // why not, when not found
};

// `wanted` is an index (decimal digits only) or a name. A name is matched
// whole first, the first such port winning as in the window; else it may be
// a part of exactly one name, in any letter case ("seq" for
// "kvseq:out"). `kind` ("input", "output") goes into the error text.
TPortChoice ChoosePort(const std::vector<std::string>& names, std::string_view wanted,
                       std::string_view kind);

}  // namespace korvane
