/*
 * Parses a find query, tests one line's text or one message's bytes against it, and walks a range
 * of line numbers as a ring to the next match. ParseFindQuery lowers the text once, so TextMatches
 * lowers only the line side. FindLine gets the test as a callback and knows nothing of how lines
 * are kept.
 */
#include "monitor/core/logsearch.h"

#include <algorithm>

namespace korvane {

namespace {
// ASCII only; any other byte, UTF-8 included, is left as it is.
char Lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
// Returns -1 for a character that is not a hex digit; ParseFindQuery reports it.
int HexDigit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

bool ParseFindQuery(std::string_view text, bool hex, TFindQuery& query, std::string& error) {
  TFindQuery parsed;
  parsed.Hex = hex;
  if (!hex) {
    if (text.empty()) {
      error = "Nothing to find";
      return false;
    }
    parsed.Text.reserve(text.size());
    for (char c : text) parsed.Text += Lower(c);
    query = std::move(parsed);
    return true;
  }
  // high holds the first digit of a pair, or -1 when none waits. A separator inside a pair is an
  // error: "F0,7E" gives F0 7E, while "F 0" fails.
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == ',') {
      if (high >= 0) {
        error = "Hex bytes take two digits each";
        return false;
      }
      continue;
    }
    const int digit = HexDigit(c);
    if (digit < 0) {
      error = std::string("Not a hex digit: '") + c + "'";
      return false;
    }
    if (high < 0) {
      high = digit;
    } else {
      // For example, 'F' then '0' gives 15 << 4 | 0 = 0xF0.
      parsed.Bytes.push_back(static_cast<std::uint8_t>(high << 4 | digit));
      high = -1;
    }
  }
  if (high >= 0) {
    error = "Hex bytes take two digits each";
    return false;
  }
  // Text made only of blanks, tabs or commas leaves no bytes.
  if (parsed.Bytes.empty()) {
    error = "Nothing to find";
    return false;
  }
  query = std::move(parsed);
  return true;
}

bool TextMatches(const TFindQuery& query, std::string_view lineText) noexcept {
  const auto& needle = query.Text;
  // An empty needle matches any line; a needle longer than the line matches none.
  if (needle.empty() || needle.size() > lineText.size()) return needle.empty();
  const auto it = std::search(lineText.begin(), lineText.end(), needle.begin(), needle.end(),
                              [](char a, char b) { return Lower(a) == b; });
  return it != lineText.end();
}

bool BytesMatch(const TFindQuery& query, const std::uint8_t* bytes, std::size_t size) noexcept {
  const auto& needle = query.Bytes;
  // An empty byte needle never matches, unlike an empty text.
  if (needle.empty() || needle.size() > size) return false;
  return std::search(bytes, bytes + size, needle.begin(), needle.end()) != bytes + size;
}

std::optional<std::uint64_t> FindLine(std::uint64_t first, std::uint64_t end, std::uint64_t from,
                                      bool forward,
                                      const std::function<bool(std::uint64_t)>& matches) {
  if (first >= end) return std::nullopt;
  const std::uint64_t count = end - first;
  // Position of the line tried first, counted from `first`.
  std::uint64_t at;
  if (from < first || from >= end)
    at = forward ? 0 : count - 1;
  else
    at = forward ? (from - first + 1) % count : (from - first + count - 1) % count;
  // count tries visit each line once, and `from` comes last.
  for (std::uint64_t tried = 0; tried < count; ++tried) {
    if (matches(first + at)) return first + at;
    at = forward ? (at + 1) % count : (at + count - 1) % count;
  }
  return std::nullopt;
}

}  // namespace korvane
