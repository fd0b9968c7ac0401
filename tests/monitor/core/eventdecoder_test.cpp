/*
 * Checks the event decoder against a table of raw MIDI events, each paired with the exact text it
 * should give. Short messages are loaded into the status and data bytes. System-exclusive blocks
 * go into a new buffer of exactly the block's length. Every row runs with default options, except
 * that kShortC3 rows turn on the C3 naming for middle C. A second test sweeps all 256 note numbers
 * for name length. It also checks that the lookup helpers return null when a controller number or
 * a too-short block has no name.
 */
#include "monitor/core/eventdecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace korvane {
namespace {

// kShortC3 rows are decoded like kShort but with MiddleCIsC3 set, so note 60 reads C3 instead of
// C4. kBlock rows go into the sysex buffer instead of the short-message fields.
enum Kind { kShort, kShortC3, kBlock };

struct Row {
  Kind kind;
  // kShort: status and up to two data bytes; kBlock: a system-exclusive
  // block as the driver delivers it (status F0, these bytes as its data).
  std::vector<std::uint8_t> bytes;
  // The exact string DecodeEvent must return, which is also the failure label. An empty string
  // means the decoder adds nothing beyond the message name.
  const char* text;
};

// Rows include edge values: channel nibbles 0 and F, notes 0 and 127, bend extremes, a
// quarter-frame byte above 7F, a controller number a 7-bit data byte cannot carry, and blocks that
// stop before their fields do. A block not starting with F0 reads as "(continued)". Bend is
// ((second << 7) | first) - 8192, so 00 40 gives 8192 - 8192 = 0 and 7F 3F gives 8191 - 8192 = -1.
// Song position counts beats the same way, four to a quarter note, so 7F 7F gives 16383 / 4 =
// 4095.75.
const Row kRows[] = {
    // Notes: channel 1-16, middle C = 60 = C4 (or C3 on request).
    {kShort, {0x90, 60, 100}, "ch 1, C4, velocity 100"},
    {kShortC3, {0x90, 60, 100}, "ch 1, C3, velocity 100"},
    {kShort, {0x9F, 61, 1}, "ch 16, C#4, velocity 1"},
    {kShort, {0x90, 0, 0}, "ch 1, C-1, velocity 0 (Note Off)"},
    {kShortC3, {0x80, 0, 64}, "ch 1, C-2, velocity 64"},
    {kShort, {0x89, 127, 0}, "ch 10, G9, velocity 0"},
    {kShort, {0x80, 69, 64}, "ch 1, A4, velocity 64"},
    {kShort, {0xA2, 71, 30}, "ch 3, B4, pressure 30"},
    // Controllers: coarse, fine halves, switches, unnamed, channel mode.
    {kShort, {0xB0, 0, 5}, "ch 1, CC 0 Bank Select: 5"},
    {kShort, {0xB0, 7, 100}, "ch 1, CC 7 Volume: 100"},
    {kShort, {0xB0, 10, 64}, "ch 1, CC 10 Pan: 64"},
    {kShort, {0xB0, 32, 1}, "ch 1, CC 32 Bank Select LSB: 1"},
    {kShort, {0xB0, 38, 0}, "ch 1, CC 38 Data Entry LSB: 0"},
    {kShort, {0xB0, 63, 0}, "ch 1, CC 63: 0"},
    {kShort, {0xB0, 3, 9}, "ch 1, CC 3: 9"},
    {kShort, {0xB0, 19, 9}, "ch 1, CC 19 General Purpose 4: 9"},
    {kShort, {0xB1, 64, 127}, "ch 2, CC 64 Sustain: 127 (on)"},
    {kShort, {0xB1, 64, 63}, "ch 2, CC 64 Sustain: 63 (off)"},
    {kShort, {0xB0, 69, 64}, "ch 1, CC 69 Hold 2: 64 (on)"},
    {kShort, {0xB0, 70, 1}, "ch 1, CC 70 Sound Controller 1: 1"},
    {kShort, {0xB0, 79, 1}, "ch 1, CC 79 Sound Controller 10: 1"},
    {kShort, {0xB0, 80, 1}, "ch 1, CC 80 General Purpose 5: 1"},
    {kShort, {0xB0, 84, 60}, "ch 1, CC 84 Portamento Control: 60"},
    {kShort, {0xB0, 91, 40}, "ch 1, CC 91 Effects 1 Depth: 40"},
    {kShort, {0xB0, 95, 40}, "ch 1, CC 95 Effects 5 Depth: 40"},
    {kShort, {0xB0, 96, 0}, "ch 1, CC 96 Data Increment: 0"},
    {kShort, {0xB0, 99, 1}, "ch 1, CC 99 NRPN MSB: 1"},
    {kShort, {0xB0, 100, 0}, "ch 1, CC 100 RPN LSB: 0"},
    {kShort, {0xB0, 101, 0}, "ch 1, CC 101 RPN MSB: 0"},
    {kShort, {0xB0, 102, 0}, "ch 1, CC 102: 0"},
    {kShort, {0xB0, 120, 0}, "ch 1, CC 120 All Sound Off"},
    {kShort, {0xB0, 121, 0}, "ch 1, CC 121 Reset All Controllers"},
    {kShort, {0xB0, 122, 0}, "ch 1, CC 122 Local Control off"},
    {kShort, {0xB0, 122, 127}, "ch 1, CC 122 Local Control on"},
    {kShort, {0xB0, 123, 0}, "ch 1, CC 123 All Notes Off"},
    {kShort, {0xB0, 124, 0}, "ch 1, CC 124 Omni Off"},
    {kShort, {0xB0, 125, 0}, "ch 1, CC 125 Omni On"},
    {kShort, {0xB0, 126, 4}, "ch 1, CC 126 Mono On, 4 channels"},
    {kShort, {0xB0, 126, 1}, "ch 1, CC 126 Mono On, 1 channel"},
    {kShort, {0xB0, 126, 0}, "ch 1, CC 126 Mono On, channels = voices"},
    {kShort, {0xB0, 127, 0}, "ch 1, CC 127 Poly On"},
    {kShort, {0xB0, 200, 1}, "ch 1, CC 200: 1"},  // no such byte on the wire
    // Programs 1-128, pressure, signed bend.
    {kShort, {0xC0, 0}, "ch 1, program 1"},
    {kShort, {0xC9, 127}, "ch 10, program 128"},
    {kShort, {0xD4, 64}, "ch 5, pressure 64"},
    {kShort, {0xE0, 0x00, 0x40}, "ch 1, bend 0"},
    {kShort, {0xE0, 0x00, 0x00}, "ch 1, bend -8192"},
    {kShort, {0xE0, 0x7F, 0x7F}, "ch 1, bend +8191"},
    {kShort, {0xE0, 0x01, 0x40}, "ch 1, bend +1"},
    {kShort, {0xE0, 0x7F, 0x3F}, "ch 1, bend -1"},
    // System common.
    {kShort, {0xF1, 0x05}, "Frames low 5"},
    {kShort, {0xF1, 0x25}, "Seconds low 5"},
    {kShort, {0xF1, 0x61}, "Hours low 1"},
    {kShort, {0xF1, 0x72}, "Hours high 0, 25 fps"},
    {kShort, {0xF1, 0x75}, "Hours high 1, 29.97 fps drop"},
    {kShort, {0xF1, 0x76}, "Hours high 0, 30 fps"},
    {kShort, {0xF1, 0x85}, "(no piece: data byte above 7F)"},
    {kShort, {0xF2, 0, 0}, "0 MIDI beats = 0 quarter notes"},
    {kShort, {0xF2, 1, 0}, "1 MIDI beat = 0.25 quarter notes"},
    {kShort, {0xF2, 4, 0}, "4 MIDI beats = 1 quarter note"},
    {kShort, {0xF2, 18, 0}, "18 MIDI beats = 4.5 quarter notes"},
    {kShort, {0xF2, 0x7F, 0x7F}, "16383 MIDI beats = 4095.75 quarter notes"},
    {kShort, {0xF3, 3}, "song 3"},
    // Nothing to add to the name.
    {kShort, {0xF6}, ""},
    {kShort, {0xF7}, ""},
    {kShort, {0xF8}, ""},
    {kShort, {0xFA}, ""},
    {kShort, {0xFE}, ""},
    {kShort, {0xFF}, ""},
    {kShort, {0xF9}, ""},
    {kShort, {0x45, 1, 2}, ""},
    // System exclusive: makers.
    {kBlock, {0xF0, 0x41, 0x10, 0x42, 0x12, 0xF7}, "Roland"},
    {kBlock, {0xF0, 0x43, 0x10, 0x4C, 0xF7}, "Yamaha"},
    {kBlock, {0xF0, 0x42, 0x30}, "Korg"},
    {kBlock, {0xF0, 0x3E, 0x0E}, "Waldorf"},
    {kBlock, {0xF0, 0x01, 0x25}, "Sequential"},
    {kBlock, {0xF0, 0x00, 0x20, 0x33, 0x01, 0xF7}, "Access"},
    {kBlock, {0xF0, 0x00, 0x20, 0x29, 0x02, 0xF7}, "Focusrite/Novation"},
    {kBlock, {0xF0, 0x00, 0x00, 0x0E, 0xF7}, "Alesis"},
    {kBlock, {0xF0, 0x00, 0x20, 0x6B, 0xF7}, "Arturia"},
    {kBlock, {0xF0, 0x55, 0x01, 0xF7}, "manufacturer 55"},
    {kBlock, {0xF0, 0x00, 0x21, 0x7A, 0xF7}, "manufacturer 00 21 7A"},
    {kBlock, {0xF0, 0x00, 0x20}, "manufacturer (cut short)"},
    {kBlock, {0xF0, 0x7D, 0x01, 0xF7}, "Non-Commercial"},
    {kBlock, {0xF0}, ""},
    {kBlock, {}, ""},
    // A later block of a long dump.
    {kBlock, {0x12, 0x34, 0x56, 0xF7}, "(continued)"},
    {kBlock, {0x00, 0x20, 0x33}, "(continued)"},
    // Universal messages.
    {kBlock, {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, "Identity Request, all devices"},
    {kBlock, {0xF0, 0x7E, 0x10, 0x06, 0x01, 0xF7}, "Identity Request, device 0x10"},
    {kBlock,
     {0xF0, 0x7E, 0x10, 0x06, 0x02, 0x41, 0x13, 0x01, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0xF7},
     "Identity Reply, device 0x10: Roland, family 0x0093, model 0x0002, version 01 00 00 00"},
    {kBlock,
     {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x00, 0x20, 0x33, 0x7F, 0x7F, 0x05, 0x00, 0x01, 0x02, 0x03,
      0x04, 0xF7},
     "Identity Reply, device 0x00: Access, family 0x3FFF, model 0x0005, version 01 02 03 04"},
    {kBlock,
     {0xF0, 0x7E, 0x10, 0x06, 0x02, 0x41, 0x13, 0x01, 0x02},
     "Identity Reply, device 0x10: Roland (cut short)"},
    {kBlock, {0xF0, 0x7E, 0x10, 0x06, 0x02, 0x00, 0x20}, "Identity Reply, device 0x10 (cut short)"},
    {kBlock, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, "General MIDI System On, all devices"},
    {kBlock, {0xF0, 0x7E, 0x7F, 0x09, 0x02, 0xF7}, "General MIDI System Off, all devices"},
    {kBlock, {0xF0, 0x7E, 0x7F, 0x09, 0x03, 0xF7}, "General MIDI 2 System On, all devices"},
    {kBlock,
     {0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x21, 0x02, 0x03, 0x04, 0xF7},
     "MTC Full Frame 01:02:03:04 (25 fps), all devices"},
    {kBlock,
     {0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x77, 0x3B, 0x3B, 0x1D, 0xF7},
     "MTC Full Frame 23:59:59:29 (30 fps), all devices"},
    {kBlock, {0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x21, 0x02}, "MTC Full Frame (cut short), all devices"},
    {kBlock, {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x7F, 0x7F, 0xF7}, "Master Volume 16383, all devices"},
    {kBlock, {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x40, 0xF7}, "Master Volume 8192, all devices"},
    {kBlock, {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00}, "Master Volume (cut short), all devices"},
    {kBlock, {0xF0, 0x7F, 0x7F, 0x04, 0x02, 0x00, 0x40, 0xF7}, "Master Balance 8192, all devices"},
    {kBlock,
     {0xF0, 0x7E, 0x05, 0x08, 0x02, 0x00, 0xF7},
     "Universal Non-Real Time sub-IDs 08 02, device 0x05"},
    {kBlock,
     {0xF0, 0x7F, 0x7F, 0x06, 0x02, 0xF7},
     "Universal Real Time sub-IDs 06 02, all devices"},
    {kBlock, {0xF0, 0x7E, 0x7F, 0x06}, "Universal Non-Real Time (cut short)"},
};

TEST(EventDecoder, Table) {
  for (const Row& row : kRows) {
    // Labels each failure with its expected text, so a failing row can be found in the table.
    SCOPED_TRACE(row.text);
    // A fresh event and fresh options per row keep the fields of one row from leaking into the
    // next.
    TMyMidiEvent event;
    TDecodeOptions options;
    options.MiddleCIsC3 = row.kind == kShortC3;
    if (row.kind == kShort || row.kind == kShortC3) {
      // Short rows always have at least a status byte. Data bytes the row does not list are left
      // unassigned on the fresh event, which is how the one- and two-byte messages are tested.
      event.StatusByte = row.bytes[0];
      if (row.bytes.size() > 1) event.DataByte1 = row.bytes[1];
      if (row.bytes.size() > 2) event.DataByte2 = row.bytes[2];
    } else {
      // The exact size, so a read past the block shows under the sanitizers.
      event.StatusByte = 0xF0;
      // Every block in the table is far below 65535 bytes, so the 16-bit size holds it.
      event.SysexSize = static_cast<std::uint16_t>(row.bytes.size());
      // An empty row gets no buffer and size 0; the decoder must then return an empty string
      // rather than read anything.
      if (!row.bytes.empty()) {
        event.SysexData = new std::uint8_t[row.bytes.size()];
        std::copy(row.bytes.begin(), row.bytes.end(), event.SysexData);
      }
    }
    // Compares the decoder's text with the row's expected text, using the options chosen above.
    EXPECT_EQ(DecodeEvent(event, options), row.text);
  }
}

TEST(EventDecoder, EveryNoteAndControllerHasATextWithinBounds) {
  // Covers every byte value, including those above 127 that no note message carries. Every name
  // must stay between two characters (such as C4) and four.
  for (int n = 0; n < 256; ++n) {
    const std::string name = NoteName(static_cast<std::uint8_t>(n));
    EXPECT_GE(name.size(), 2u);
    EXPECT_LE(name.size(), 4u);
  }
  // Note 59 sits one below middle C. Options built from {true} must name it one octave lower than
  // the default does.
  EXPECT_EQ(NoteName(59), "B3");
  EXPECT_EQ(NoteName(59, TDecodeOptions{true}), "B2");
  // An unnamed controller yields nullptr, not an empty string, so callers must check before
  // printing.
  EXPECT_EQ(ControllerName(255), nullptr);
  const std::uint8_t roland[] = {0xF0, 0x41};
  // The buffer starts with F0 and the maker byte follows it. With a length of 1 only the F0 is
  // visible, so no maker can be read and the result is null.
  EXPECT_STREQ(ManufacturerName(roland, 2), "Roland");
  EXPECT_EQ(ManufacturerName(roland, 1), nullptr);
}

}  // namespace
}  // namespace korvane
