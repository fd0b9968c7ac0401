// Finding a port in a list (the listed names of InputDevices, OutputDevices of
// portwatch: the lists the window shows too) by the index or the name a
// user typed. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

struct TPortChoice {
  std::optional<std::uint32_t> Index;  // set when found
  std::string Error;                   // why not, when not found
};

// `wanted` is an index (decimal digits only) or a name. A name is matched
// whole first, the first such port winning as in the window; else it may be
// a part of exactly one name, in any letter case ("seq" for
// "kvseq:out"). `kind` ("input", "output") goes into the error text.
TPortChoice FindPort(const std::vector<std::string>& names, std::string_view wanted,
                     std::string_view kind);

}  // namespace korvane
