// What a recording test plays and how it checks the file that came of it:
// a script of events for tests/support/jack_midi_play (notes, running
// status, controllers, clock, quarter frames, a 10,000-byte dump), and the
// file read back by an independent reader, mido under /usr/bin/python3
// (tests/support/read_midi_file.py), compared with what was played.
// Needs KORVANE_TEST_SUPPORT_DIR (this folder) defined.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace korvane::testing {

struct TScriptEvent {
  int Ms;                             // when it is played, from the start
  std::vector<std::uint8_t> Wire;     // the bytes of the JACK event
  std::vector<std::uint8_t> Message;  // the whole message it stands for
};

inline std::vector<TScriptEvent> RecordingScript() {
  std::vector<TScriptEvent> script = {
      {0, {0x90, 0x3C, 0x64}, {0x90, 0x3C, 0x64}},
      {7, {0x3E, 0x50}, {0x90, 0x3E, 0x50}},  // running status
      {15, {0x3C, 0x00}, {0x90, 0x3C, 0x00}},
      {20, {0xB0, 0x07, 0x64}, {0xB0, 0x07, 0x64}},
      {21, {0xB3, 0x0A, 0x7F}, {0xB3, 0x0A, 0x7F}},
      {33, {0xC9, 0x05}, {0xC9, 0x05}},
      {40, {0xE0, 0x00, 0x40}, {0xE0, 0x00, 0x40}},
  };
  for (int i = 0; i < 12; ++i) script.push_back({50 + 20 * i, {0xF8}, {0xF8}});
  for (int i = 0; i < 8; ++i) {
    const auto qf = static_cast<std::uint8_t>((i << 4) | (i == 7 ? 0x2 : i));
    script.push_back({300 + 10 * i, {0xF1, qf}, {0xF1, qf}});
  }
  std::vector<std::uint8_t> dump(10000);
  for (std::size_t i = 0; i < dump.size(); ++i)
    dump[i] = static_cast<std::uint8_t>((i * 7 + i / 128) & 0x7F);
  dump.front() = 0xF0;
  dump.back() = 0xF7;
  script.push_back({500, dump, dump});
  script.push_back({700, {0xFA}, {0xFA}});
  script.push_back(
      {701, {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}});
  script.push_back({750, {0x80, 0x3E, 0x00}, {0x80, 0x3E, 0x00}});
  return script;
}

inline void WriteScript(const std::string& path, const std::vector<TScriptEvent>& script) {
  std::ofstream out(path);
  for (const TScriptEvent& e : script) {
    out << e.Ms;
    for (const std::uint8_t b : e.Wire) out << ' ' << std::hex << int{b} << std::dec;
    out << '\n';
  }
}

// The file as the reader sees it.
struct TReadBack {
  bool Read = false;
  std::string Error;   // the reader's complaint when it refused the file
  std::string Header;  // "format tracks ticks tempo"
  struct TEvent {
    long Tick;
    std::string Kind;  // message, sysex, escape
    std::vector<std::uint8_t> Bytes;
  };
  std::vector<TEvent> Events;
  std::vector<std::string> Meta;  // in order: set_tempo, end_of_track
};

inline TReadBack ReadMidiFile(const std::string& path) {
  TReadBack back;
  const std::string command =
      "/usr/bin/python3 " KORVANE_TEST_SUPPORT_DIR "/read_midi_file.py '" + path + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return back;
  std::string text;
  char chunk[65536];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
  back.Read = ::pclose(pipe) == 0;
  if (!back.Read) {
    back.Error = text;
    return back;
  }
  std::istringstream lines(text);
  std::getline(lines, back.Header);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    TReadBack::TEvent event;
    words >> event.Tick >> event.Kind;
    if (event.Kind == "meta") {
      std::string type;
      words >> type;
      back.Meta.push_back(type);
      continue;
    }
    for (std::string word; words >> word;)
      event.Bytes.push_back(static_cast<std::uint8_t>(std::stoi(word, nullptr, 16)));
    back.Events.push_back(event);
  }
  return back;
}

// The file holds the script's messages, in order, each as the event kind
// that carries it, at its time within 1 ms (counted from the first).
inline void ExpectRecordingOf(const std::vector<TScriptEvent>& script, const TReadBack& back) {
  ASSERT_TRUE(back.Read) << back.Error;
  EXPECT_EQ(back.Header, "0 1 500 500000");
  EXPECT_EQ(back.Meta, (std::vector<std::string>{"set_tempo", "end_of_track"}));
  ASSERT_EQ(back.Events.size(), script.size());
  for (std::size_t i = 0; i < script.size(); ++i) {
    SCOPED_TRACE("event " + std::to_string(i) + " at " + std::to_string(script[i].Ms) + " ms");
    const std::uint8_t status = script[i].Message[0];
    const char* kind = status == 0xF0 ? "sysex" : status >= 0xF0 ? "escape" : "message";
    EXPECT_EQ(back.Events[i].Kind, kind);
    EXPECT_EQ(back.Events[i].Bytes, script[i].Message);
    const long played = script[i].Ms - script[0].Ms;
    const long recorded = back.Events[i].Tick - back.Events[0].Tick;
    EXPECT_LE(std::labs(recorded - played), 1) << "recorded at " << recorded;
  }
}

}  // namespace korvane::testing
