// Find in the log: a text (letter case ignored) or a run of hex bytes looked
// for line by line over the whole history, next or previous from the current
// match, wrapping round at either end. No Qt; UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

struct TFindQuery {
  bool Hex = false;
  std::string Text;                 // lower case
  std::vector<std::uint8_t> Bytes;  // when Hex
};

// Text: any non-empty text. Hex: byte values of two hex digits each, blanks
// between them optional ("F0 7E", "f07e"). False with a message for an empty
// query, a stray character or an odd digit count; `query` is then left alone.
bool ParseFindQuery(std::string_view text, bool hex, TFindQuery& query, std::string& error);

// Letter case ignored (ASCII).
bool TextMatches(const TFindQuery& query, std::string_view lineText) noexcept;
// The bytes appear in a row anywhere in the message.
bool BytesMatch(const TFindQuery& query, const std::uint8_t* bytes, std::size_t size) noexcept;

// The next (or previous) line of [first, end) after (before) `from` for which
// `matches` holds, going round at the end; `from` itself is tried last. A
// `from` outside the range starts at the oldest line going forward and at the
// newest going back. nullopt when no line matches.
std::optional<std::uint64_t> FindLine(std::uint64_t first, std::uint64_t end, std::uint64_t from,
                                      bool forward,
                                      const std::function<bool(std::uint64_t)>& matches);

}  // namespace korvane
