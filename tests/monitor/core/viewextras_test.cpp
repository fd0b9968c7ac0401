/*
 * Checks two view settings: ThruForwards decides from a status byte and two switches whether a
 * message is passed on, and ReadViewExtras and WriteViewExtras keep the extra view choices in a
 * [Korvane] section of the ini text.
 */
#include "monitor/core/viewextras.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(ViewExtras, ThruForwardsWhatEachSettingSays) {
  struct Row {
    std::uint8_t status;
    bool showAS, thruAll, forwarded;
  };
  // Ordinary messages, clock and SysEx pass always; 0xF1 only with thruAll; 0xFE with either
  // showAS or thruAll.
  const Row rows[] = {
      {0x90, false, false, true},  {0xF8, false, false, true}, {0xF0, false, false, true},
      {0xF1, false, false, false}, {0xF1, true, false, false}, {0xF1, false, true, true},
      {0xFE, false, false, false}, {0xFE, true, false, true},  {0xFE, false, true, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << int(r.status) << " " << r.showAS << r.thruAll);
    EXPECT_EQ(ThruForwards(r.status, r.showAS, r.thruAll), r.forwarded);
  }
}

// Off and as made until chosen; an untouched choice adds nothing to the
// file, and a size no window was left at is none.
TEST(ViewExtras, KeptInSectionKorvaneOnlyOnceChosen) {
  const std::string original = "[MidiSet]\nInPort=0\n";
  TIniText ini(original);
  EXPECT_EQ(ReadViewExtras(ini), TViewExtras());
  // Writing the defaults must leave the text byte for byte as it was, with no empty section added.
  WriteViewExtras(ini, TViewExtras());
  EXPECT_EQ(ini.Text(), original);

  TViewExtras chosen;
  chosen.TempoAndRate = true;
  chosen.Width = 800;
  chosen.Height = 400;
  WriteViewExtras(ini, chosen);
  EXPECT_EQ(ini.Text(), original +
                            "[Korvane]\nTempoAndTimecodeRate=1\nWindowWidth=800\n"
                            "WindowHeight=400\n");
  EXPECT_EQ(ReadViewExtras(ini), chosen);

  // A width too small, a missing height and a non-number all read as no size at all: both fields
  // zero.
  for (const char* size : {"WindowWidth=20\nWindowHeight=400\n", "WindowWidth=800\n",
                           "WindowWidth=x\nWindowHeight=400\n"}) {
    SCOPED_TRACE(size);
    const TViewExtras read = ReadViewExtras(TIniText(std::string("[Korvane]\n") + size));
    EXPECT_EQ(read.Width, 0);
    EXPECT_EQ(read.Height, 0);
  }
}

}  // namespace
}  // namespace korvane
