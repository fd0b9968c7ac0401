// What the sequencer tests share: the peer's path, what its listener
// heard, and bytes written into a VirMIDI port with amidi.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_process.h"

namespace korvane::testing {

using Bytes = std::vector<std::uint8_t>;

inline std::string PeerPath() {
  return KORVANE_ALSA_PEER_PATH;
}

// Every hex byte printed by `alsa_peer listen`, in order, read as the
// lines come: each call reads only the lines added since the last, so that
// the test keeps up with a long message instead of holding up its sender.
class Heard {
 public:
  explicit Heard(const std::string& text) : text_(text) {}
  const Bytes& Get() {
    const std::size_t end = text_.rfind('\n');
    if (end == std::string::npos || end < read_) return bytes_;
    std::istringstream words(text_.substr(read_, end - read_));
    read_ = end + 1;
    for (std::string word; words >> word;) {
      if (word.size() == 2 && std::isxdigit(word[0]) && std::isxdigit(word[1]))
        bytes_.push_back(static_cast<std::uint8_t>(std::stoi(word, nullptr, 16)));
    }
    return bytes_;
  }

 private:
  const std::string& text_;
  std::size_t read_ = 0;
  Bytes bytes_;
};

inline std::string Hex(const Bytes& bytes) {
  std::string text;
  char two[4];
  for (auto b : bytes) {
    std::snprintf(two, sizeof two, "%02X ", b);
    text += two;
  }
  return text;
}

// A system-exclusive message of `length` bytes with a body that differs
// from byte to byte.
inline Bytes Sysex(std::size_t length, int seed) {
  Bytes m(length);
  for (std::size_t i = 0; i < length; ++i)
    m[i] = static_cast<std::uint8_t>((i * 7 + i / 128 + static_cast<std::size_t>(seed)) & 0x7F);
  m.front() = 0xF0;
  m.back() = 0xF7;
  return m;
}

inline int RunTool(std::vector<std::string> argv) {
  Process p(std::move(argv));
  const int status = p.Finish(60s);
  if (status != 0) ADD_FAILURE() << p.err;
  return status;
}

// Writes bytes into VirMIDI 0-N from its raw MIDI side.
inline void Amidi(int card_device, const Bytes& bytes, const std::string& folder) {
  const std::string path = folder + "/amidi-" + std::to_string(card_device) + ".bin";
  WriteFileBytes(path, bytes);
  RunTool({"amidi", "-p", "hw:0," + std::to_string(card_device), "-s", path});
}

// Where `heard` first differs from `expected`, with the bytes around it.
inline void ExpectSameBytes(const Bytes& heard, const Bytes& expected) {
  EXPECT_EQ(heard.size(), expected.size());
  const auto differ = std::mismatch(heard.begin(), heard.end(), expected.begin(), expected.end());
  if (differ.first != heard.end()) {
    const auto at = differ.first - heard.begin();
    const auto from = std::max<std::ptrdiff_t>(0, at - 8);
    const auto to = std::min<std::ptrdiff_t>(std::ssize(heard), at + 16);
    ADD_FAILURE() << "byte " << at << " differs; heard from byte " << from << ": "
                  << Hex(Bytes(heard.begin() + from, heard.begin() + to));
  }
}

}  // namespace korvane::testing
