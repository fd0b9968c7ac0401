// Finding a port by index or name, and the lists the window and the console
// program share.
#include "monitor/core/portlist.h"

#include <gtest/gtest.h>

#include <optional>

#include "midi/midiin.h"
#include "midi/midiout.h"
#include "platform/builtin/driver.h"

namespace korvane {
namespace {

TEST(ChoosePort, ByIndexWholeNameOrAPartThatFitsOnePort) {
  const std::vector<std::string> names = {"kvseq:out", "Korvane CLI In", "Korvane Demo",
                                          "Korvane Loopback", "Korvane Demo"};
  struct Row {
    const char* wanted;
    std::optional<std::uint32_t> index;
    const char* error;
  };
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
    const TPortChoice choice = ChoosePort(names, row.wanted, "input");
    EXPECT_EQ(choice.Index, row.index);
    EXPECT_EQ(choice.Error, row.error);
  }
  EXPECT_EQ(ChoosePort({}, "0", "output").Error,
            "unknown output port \"0\": there is no output port");
}

TEST(PortNames, AreTheNamesThePortsThemselvesShowByIndex) {
  BuiltinMidiDriver driver;
  const auto inputs = InputPortNames(driver);
  const auto outputs = OutputPortNames(driver);
  ASSERT_EQ(inputs, (std::vector<std::string>{kDemoInputName, kLoopbackName}));
  ASSERT_EQ(outputs, (std::vector<std::string>{kLoopbackName}));
  TMidiInput input(driver);
  for (std::uint16_t i = 0; i < inputs.size(); ++i) {
    input.SetDeviceID(i);
    EXPECT_EQ(input.ProductName(), inputs[i]);
  }
  TMidiOutput output(driver);
  output.SetDeviceID(0);
  EXPECT_EQ(output.ProductName(), outputs[0]);
}

}  // namespace
}  // namespace korvane
