#include "platform/common/device_names.h"

#include <set>

namespace korvane {
namespace {

constexpr std::string_view kCut = "...";

// Length of the UTF-8 sequence at text[at], 0 when none starts there: no
// overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t SequenceAt(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead == 0) return 0;  // would end the name in the record
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

// A control character: C0, DEL or C1 (U+0080 to U+009F, C2 80 to C2 9F).
bool IsControl(std::string_view sequence) {
  const auto lead = static_cast<unsigned char>(sequence[0]);
  if (sequence.size() == 1) return lead < 0x20 || lead == 0x7F;
  return sequence.size() == 2 && lead == 0xC2 && static_cast<unsigned char>(sequence[1]) < 0xA0;
}

// The name as it may be shown: bytes that are not UTF-8, and control
// characters, become '?'. A name comes from another program; a line break
// or a tab in it would make a line of its own in a list or a log.
std::string ShowableName(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = SequenceAt(text, at);
    if (length == 0 || IsControl(text.substr(at, length))) {
      out += '?';
      at += length == 0 ? 1 : length;
    } else {
      out.append(text.substr(at, length));
      at += length;
    }
  }
  return out;
}

bool Continues(std::string_view text, std::size_t at) {
  return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
}

// At most `limit` bytes of valid UTF-8 `text`: the whole of it, or its start
// and its end with the cut between them, never inside a character.
std::string Shorten(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t head = (limit - kCut.size()) / 2;
  while (head > 0 && Continues(text, head)) --head;
  std::size_t tail = text.size() - (limit - kCut.size() - head);
  while (Continues(text, tail)) ++tail;
  return std::string(text.substr(0, head)).append(kCut).append(text.substr(tail));
}

}  // namespace

std::vector<std::string> ShortDeviceNames(const std::vector<std::string>& fullNames) {
  // Names that fit as they are keep themselves, whatever comes before them.
  std::set<std::string> taken;
  for (const std::string& name : fullNames) {
    if (name.size() <= kDeviceNameBytes && ShowableName(name) == name) taken.insert(name);
  }
  std::set<std::string> kept;  // fitting names already given to their first holder
  std::vector<std::string> listed;
  listed.reserve(fullNames.size());
  for (const std::string& full : fullNames) {
    const std::string valid = ShowableName(full);
    if (valid == full && full.size() <= kDeviceNameBytes && kept.insert(full).second) {
      listed.push_back(full);
      continue;
    }
    std::string name = Shorten(valid, kDeviceNameBytes);
    for (int n = 2; taken.count(name) != 0; ++n) {
      const std::string suffix = " #" + std::to_string(n);
      name = Shorten(valid, kDeviceNameBytes - suffix.size()) + suffix;
    }
    taken.insert(name);
    listed.push_back(std::move(name));
  }
  return listed;
}

}  // namespace korvane
