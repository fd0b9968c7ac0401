// The watch over the port lists: reading them from a driver, choosing by
// name, the decision to give up or reopen a port, and when to read again.
#include "monitor/core/portwatch.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/scripted/scripted_driver.h"

namespace korvane {
namespace {

using Names = std::vector<std::string>;

TEST(PortWatch, ListsAreReadInDeviceOrderWithoutTheMapper) {
  ScriptedDriver driver({"In A", std::string(40, 'x')}, {"Out A"});
  EXPECT_EQ(InputDevices(driver).listed, (Names{"In A", std::string(31, 'x')}));
  EXPECT_EQ(OutputDevices(driver).listed, Names{"Out A"});
  // A device that vanishes between the count and its record is left out.
  driver.Fail("midiInGetDevCaps", kMidiErrBadDeviceId, 1, 1);
  EXPECT_EQ(InputDevices(driver).listed, Names{"In A"});
  driver.RemoveOutput(0);
  EXPECT_EQ(OutputDevices(driver).listed, Names{});
}

TEST(PortWatch, AStoredNameWinsOverTheIndexWhenItIsListed) {
  const Names list{"Korvane Demo", "synth:out", "Korvane In", "synth:out"};
  const struct {
    const char* what;
    std::string name;
    std::int32_t index;
    int chosen;
  } rows[] = {
      {"name found elsewhere", "Korvane In", 0, 2}, {"first of equal names", "synth:out", 3, 1},
      {"name missing: index", "gone:out", 3, 3},    {"no name: index", "", 0, 0},
      {"index beyond the list", "", 4, -1},         {"negative index", "gone:out", -1, -1},
      {"name is case-exact", "korvane in", 1, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(ChoosePort(list, row.name, row.index), row.chosen);
  }
  EXPECT_EQ(ChoosePort({}, "x", 0), -1);
  EXPECT_EQ(IndexOfName(list, ""), -1);
}

TEST(PortWatch, APortIsGivenUpWhenItsDeviceGoesAndReopenedOnlyIfTheSystemTookIt) {
  const struct {
    const char* what;
    TPortView view;
    TPortAction action;
  } rows[] = {
      {"open and listed", {true, false, true, false}, TPortAction::kNone},
      {"open, name gone", {true, false, false, false}, TPortAction::kLost},
      {"open, listed, driver says gone", {true, false, true, true}, TPortAction::kLost},
      {"lost, back", {false, true, true, false}, TPortAction::kReopen},
      {"lost, still away", {false, true, false, false}, TPortAction::kNone},
      {"closed by the user, listed", {false, false, true, false}, TPortAction::kNone},
      {"closed by the user, away", {false, false, false, false}, TPortAction::kNone},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(DecidePort(row.view), row.action);
  }
  EXPECT_EQ(PortEventText(true, "synth:out", TPortAction::kLost), "Input synth:out disconnected");
  EXPECT_EQ(PortEventText(false, "Out A", TPortAction::kReopen), "Output Out A reconnected");
  EXPECT_EQ(PortEventText(false, "Out A", TPortAction::kNone), "");
}

TEST(PortWatch, ListsAreReadOnEachChangeAndNowAndThenWhenTheDriverTells) {
  const std::int64_t safety = TListPoll::kSafetyMs;
  const struct {
    std::uint64_t generation;
    std::int64_t atMs;
    bool due;
  } steps[] = {
      {7, 0, true},                  // the first look always reads
      {7, 250, false},               // nothing changed
      {8, 500, true},                // a port came or went
      {8, 500 + safety - 1, false},  //
      {8, 500 + safety, true},       // the safety reading
      {0, 500 + safety + 10, true},  // a driver that cannot tell: every look
      {0, 500 + safety + 20, true},  //
      {0, 500 + safety + 30, true},  //
      {5, 500 + safety + 40, true},  // numbers from a new driver
      {5, 100, true},                // a clock that went back
  };
  TListPoll poll;
  for (const auto& step : steps) {
    SCOPED_TRACE(::testing::Message() << step.generation << " at " << step.atMs);
    EXPECT_EQ(poll.Due(step.generation, step.atMs), step.due);
  }
}

// Looks every 250 ms must not repeat the word: it is said when the
// system's state changes, and at the first look only when it is missing.
TEST(PortWatch, TheMidiSystemIsToldOfOnceWhenItIsMissingAndWhenItComes) {
  const struct {
    const char* name;
    std::vector<std::pair<bool, std::string>> looks;  // missing, text
  } cases[] = {
      {"there from the start", {{false, ""}, {false, ""}}},
      {"started later",
       {{true, "No MIDI system"}, {true, ""}, {false, "MIDI system found"}, {false, ""}}},
      {"went away and came back",
       {{false, ""}, {true, "No MIDI system"}, {true, ""}, {false, "MIDI system found"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TSystemWatch watch;
    for (const auto& [missing, text] : c.looks) EXPECT_EQ(watch.Look(missing), text);
  }
}

}  // namespace
}  // namespace korvane
