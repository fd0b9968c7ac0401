// Finding a port by the index or the name a user typed.
#include "monitor/core/portlist.h"

#include <gtest/gtest.h>

#include <optional>

namespace korvane {
namespace {

TEST(FindPort, ByIndexWholeNameOrAPartThatFitsOnePort) {
  const std::vector<std::string> names = {"kvseq:out", "Korvane CLI In", "Korvane Demo",
                                          "Korvane Loopback", "Korvane Demo"};
  struct Row {
    const char* wanted;
    std::optional<std::uint32_t> index;
    const char* error;
  };
  // A number picks a port by index and must be below the count; a number too big for any index is
  // refused, not wrapped. Otherwise an exact name picks the first of equal names. Failing that, a
  // case-insensitive part must fit exactly one name: "seq" fits only kvseq:out, while "korvane"
  // fits four names, and the error lists them in order, the repeat included.
  const Row rows[] = {
      {"0", 0, ""},
      {"4", 4, ""},
      {"5", std::nullopt, "unknown input port \"5\": the input ports are 0 to 4"},
      {"99999999999999999999", std::nullopt,
       "unknown input port \"99999999999999999999\": the input ports are 0 to 4"},
      {"Korvane Demo", 2, ""},  // the first of equal names, as the window opens it
      {"loopBACK", 3, ""},
      {"seq", 0, ""},
      {"korvane", std::nullopt,
       "input port \"korvane\" is ambiguous: it matches \"Korvane CLI In\" \"Korvane Demo\" "
       "\"Korvane Loopback\" \"Korvane Demo\""},
      {"Synth", std::nullopt, "unknown input port \"Synth\""},
      {"", std::nullopt, "unknown input port \"\""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.wanted);
    const TPortChoice choice = FindPort(names, row.wanted, "input");
    EXPECT_EQ(choice.Index, row.index);
    EXPECT_EQ(choice.Error, row.error);
  }
  // With no ports at all, the message says so instead of giving a range.
  EXPECT_EQ(FindPort({}, "0", "output").Error,
            "unknown output port \"0\": there is no output port");
}

}  // namespace
}  // namespace korvane
