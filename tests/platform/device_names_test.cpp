// The names the device lists show: unique, short enough for the caps
// record, valid UTF-8, and the same for the same ports.
#include "platform/common/device_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace korvane {
namespace {

using Names = std::vector<std::string>;

// Written apart from the code under test: true when `text` decodes as UTF-8
// into scalar values, each in its shortest form.
bool IsUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    int more = 0;
    char32_t c = 0;
    if (b < 0x80) {
      c = b;
    } else if ((b & 0xE0) == 0xC0) {
      more = 1, c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      more = 2, c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      more = 3, c = b & 0x07;
    } else {
      return false;
    }
    if (more > 0 && i + static_cast<std::size_t>(more) >= text.size()) return false;
    for (int k = 1; k <= more; ++k) {
      const auto t = static_cast<unsigned char>(text[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      c = c << 6 | (t & 0x3F);
    }
    const char32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (c < least[more] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || c == 0) return false;
    i += 1 + more;
  }
  return true;
}

// A C0 or C1 control character or DEL, which would break a list's or a
// log's lines, or steer a terminal.
bool HasControl(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) return true;
    if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F)
      return true;
  }
  return false;
}

struct NamesCase {
  const char* name;
  Names full;
  Names listed;  // empty: only the rules are checked
};

class DeviceNamesTest : public ::testing::TestWithParam<NamesCase> {};

TEST_P(DeviceNamesTest, ListedNamesAreUniqueShortValidAndStable) {
  const NamesCase& c = GetParam();
  const Names listed = ShortDeviceNames(c.full);
  ASSERT_EQ(listed.size(), c.full.size());
  if (!c.listed.empty()) {
    EXPECT_EQ(listed, c.listed);
  }
  EXPECT_EQ(ShortDeviceNames(c.full), listed) << "the same ports, the same names";
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()).size(), listed.size())
      << "two devices listed under one name";
  std::set<std::string> seen;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    SCOPED_TRACE(c.full[i]);
    EXPECT_LE(listed[i].size(), kDeviceNameBytes) << listed[i];
    EXPECT_TRUE(IsUtf8(listed[i])) << listed[i];
    EXPECT_FALSE(HasControl(listed[i])) << listed[i];
    const bool fits =
        c.full[i].size() <= kDeviceNameBytes && IsUtf8(c.full[i]) && !HasControl(c.full[i]);
    if (fits && seen.insert(c.full[i]).second) {
      EXPECT_EQ(listed[i], c.full[i]);
    }
  }
  // The record keeps what was listed, byte for byte.
  for (const std::string& name : listed) {
    char field[32];
    CopyDeviceName(field, name);
    EXPECT_EQ(std::string(field), name);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceNamesTest,
    ::testing::Values(
        NamesCase{"NamesThatFitStayAsTheyAre",
                  {"Korvane In", "Midi Through:Midi Through Port-0 14:0", "x"},
                  {"Korvane In", "Midi Through:M...gh Port-0 14:0", "x"}},
        // Every port of a multi-port interface on ALSA: alike for far more
        // than 31 bytes, different at the end.
        NamesCase{"MultiPortUsbInterfaceKeepsItsPortNumbers",
                  {"Scarlett 18i20 USB:Scarlett 18i20 USB MIDI 1 20:0",
                   "Scarlett 18i20 USB:Scarlett 18i20 USB MIDI 2 20:1"},
                  {"Scarlett 18i20...SB MIDI 1 20:0", "Scarlett 18i20...SB MIDI 2 20:1"}},
        NamesCase{"AlikeAtBothEndsGetANumber",
                  {"Roland Integra-7 Part A: Main MIDI Port 1 of 4 (USB)",
                   "Roland Integra-7 Part B: Main MIDI Port 1 of 4 (USB)",
                   "Roland Integra-7 Part C: Main MIDI Port 1 of 4 (USB)"},
                  {"Roland Integra...t 1 of 4 (USB)", "Roland Integ... 1 of 4 (USB) #2",
                   "Roland Integ... 1 of 4 (USB) #3"}},
        NamesCase{
            "TheSameNameTwice", {"Synth", "Synth", "Synth #2"}, {"Synth", "Synth #3", "Synth #2"}},
        NamesCase{"AFittingNameKeepsItselfFromACutOneBeforeIt",
                  {"Scarlett 18i20 USB:Scarlett 18i20 USB MIDI 1 20:0",
                   "Scarlett 18i20...SB MIDI 1 20:0"},
                  {"Scarlett 18i...B MIDI 1 20:0 #2", "Scarlett 18i20...SB MIDI 1 20:0"}},
        // Two-, three- and four-byte characters across every cut position.
        NamesCase{"CutsFallBetweenCharacters",
                  {"Gerätebuchse für Übungsräume — Ausgang Nummer 1",
                   "Gerätebuchse für Übungsräume — Ausgang Nummer 2",
                   "日本語のシンセサイザー出力ポート一番", "日本語のシンセサイザー出力ポート二番",
                   "🎹🎹🎹🎹🎹🎹🎹🎹🎹 Keys 🎹🎹🎹🎹🎹🎹 A", "🎹🎹🎹🎹🎹🎹🎹🎹🎹 Keys 🎹🎹🎹🎹🎹🎹 B"},
                  {}},
        NamesCase{
            "BytesThatAreNotUtf8BecomeQuestionMarks",
            {"Caf\xE9 Port", std::string("Null\0Port", 9), "Caf? Port", "\xF0\x9F\x8E",
             "\xED\xA0\x80 surrogate", "\xC0\xAF overlong"},
            {"Caf? Port #2", "Null?Port", "Caf? Port", "???", "??? surrogate", "?? overlong"}},
        // Names made by other programs: a line break or a tab would forge a
        // line of a list or a log, an escape would steer the terminal.
        NamesCase{"ControlCharactersBecomeQuestionMarks",
                  {"evil\nin\t0\tFAKE", "evil?in?0?FAKE", "bell\x07", "del\x7F",
                   "c1 \xC2\x85 next line", "esc \x1B[31mred", "cr\r\nlf"},
                  {"evil?in?0?FAKE #2", "evil?in?0?FAKE", "bell?", "del?", "c1 ? next line",
                   "esc ?[31mred", "cr??lf"}},
        NamesCase{"NoPortsOnlyOurVirtualOne", {"Korvane In"}, {"Korvane In"}},
        NamesCase{"Nothing", {}, {}}),
    [](const ::testing::TestParamInfo<NamesCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace korvane
