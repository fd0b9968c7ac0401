/*
 * Checks the log search helpers: parsing typed text into a text or hex query, matching a log
 * line's text or a message's bytes against it, and stepping from a current line to the next or
 * previous matching line with wrap-around. Each table row runs under SCOPED_TRACE, so a failure
 * names its input.
 */
#include "monitor/core/logsearch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane {
namespace {

TEST(LogSearch, ParseQueries) {
  struct Row {
    const char* text;
    bool hex;
    bool ok;
    std::vector<std::uint8_t> bytes;
  };
  // Hex input is read two digits per byte. Blanks or commas are allowed between bytes and around
  // the text. A lone digit, a pair split by a blank, a non-hex digit or nothing but blanks is
  // refused, as is empty text even in text mode.
  const Row rows[] = {
      {"F0 7E", true, true, {0xF0, 0x7E}},
      {"f07e", true, true, {0xF0, 0x7E}},
      {" 90,3c ", true, true, {0x90, 0x3C}},
      {"F", true, false, {}},
      {"F 0", true, false, {}},
      {"G0", true, false, {}},
      {"  ", true, false, {}},
      {"", false, false, {}},
      {"Note On", false, true, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    TFindQuery q;
    q.Text = "untouched";
    std::string error;
    EXPECT_EQ(ParseFindQuery(row.text, row.hex, q, error), row.ok);
    if (row.ok) {
      EXPECT_EQ(q.Bytes, row.bytes);
      EXPECT_EQ(q.Hex, row.hex);
    } else {
      EXPECT_EQ(q.Text, "untouched") << "a refused query changes nothing";
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(LogSearch, Matching) {
  TFindQuery text;
  std::string error;
  ASSERT_TRUE(ParseFindQuery("note ON", false, text, error));
  EXPECT_TRUE(TextMatches(text, "00001234  90  3C  64  Note On"));
  EXPECT_FALSE(TextMatches(text, "Note Off"));
  // Letter case does not matter, but the whole query must appear, so "note" alone lacks the "ON"
  // part.
  EXPECT_FALSE(TextMatches(text, "note"));

  TFindQuery hex;
  ASSERT_TRUE(ParseFindQuery("7E 7F", true, hex, error));
  const std::uint8_t sysex[] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
  // Both 7E and 7F are here, but with 00 between them, so they do not count as the two-byte query.
  const std::uint8_t apart[] = {0xF0, 0x7E, 0x00, 0x7F};
  EXPECT_TRUE(BytesMatch(hex, sysex, sizeof sysex));
  EXPECT_FALSE(BytesMatch(hex, apart, sizeof apart));
  EXPECT_FALSE(BytesMatch(hex, sysex, 2)) << "only the bytes given count";
}

TEST(LogSearch, NextAndPreviousWrapRound) {
  // Lines 10-19; matches at 12, 15 and 18.
  auto matches = [](std::uint64_t l) { return l == 12 || l == 15 || l == 18; };
  struct Row {
    std::uint64_t from;
    bool forward;
    std::uint64_t found;
  };
  // From a match, the search moves to the next one in the chosen direction and wraps past the
  // range's ends. From a line that is no match, it goes to the nearest match that way: 13 forward
  // gives 15, and 99 forward wraps to the first match, 12.
  const Row rows[] = {
      {12, true, 15},  {15, true, 18},  {18, true, 12},  // round at the end
      {15, false, 12}, {12, false, 18},                  // round at the start
      {99, true, 12},  {99, false, 18},                  // no current match
      {13, true, 15},  {13, false, 12},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.from << (row.forward ? " next" : " previous"));
    EXPECT_EQ(FindLine(10, 20, row.from, row.forward, matches), row.found);
  }
  // The only match is found again from itself; none at all gives nothing.
  EXPECT_EQ(FindLine(10, 20, 15, true, [](std::uint64_t l) { return l == 15; }), 15u);
  EXPECT_EQ(FindLine(10, 20, 15, true, [](std::uint64_t) { return false; }), std::nullopt);
  // The range from 10 up to 10 holds no lines, so nothing can be found.
  EXPECT_EQ(FindLine(10, 10, 10, true, matches), std::nullopt);
}

}  // namespace
}  // namespace korvane
