/*
 * Turns one MIDI event into a line of readable text. DecodeEvent branches on the status's high
 * nibble and calls a Put helper for each kind of message. Each helper writes into a TTextOut, a
 * fixed 200-character buffer that drops whatever does not fit. Controller names come from three
 * tables that cover 0-31, 32-63 and 64-127. System-exclusive blocks are read from their first
 * bytes: universal messages get named sub-IDs, and others get a manufacturer name or the ID in
 * hex. ControllerName, ManufacturerName and NoteName expose the same lookups to other code.
 */
#include "monitor/core/eventdecoder.h"

#include <cstring>

#include "monitor/core/mtcstatus.h"

namespace korvane {

namespace {

// Builds a text in a fixed buffer: the longest decoding is far shorter, and
// anything past the end is dropped rather than written out of bounds.
class TTextOut {
 public:
  // Copies only as many characters of s as still fit, so length_ never passes 200. s must be a
  // terminated string, because strlen reads it.
  TTextOut& operator<<(const char* s) {
    const std::size_t n = std::strlen(s);
    const std::size_t room = sizeof(buffer_) - length_;
    const std::size_t take = n < room ? n : room;
    std::memcpy(buffer_ + length_, s, take);
    length_ += take;
    return *this;
  }
  // Once the buffer is full, the character is silently dropped.
  TTextOut& operator<<(char c) {
    if (length_ < sizeof(buffer_)) buffer_[length_++] = c;
    return *this;
  }
  // Digits are collected lowest first and then written in reverse: -305 collects "503", writes
  // '-', then writes "305".
  TTextOut& Number(long value) {
    char digits[24];
    int n = 0;
    // The magnitude is negated in unsigned arithmetic, so even the most negative long gets a
    // correct magnitude.
    unsigned long magnitude =
        value < 0 ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
      digits[n++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) *this << '-';
    while (n > 0) *this << digits[--n];
    return *this;
  }
  // Writes exactly `digits` hex digits, highest first, and bits above them are dropped. For 0x1A3,
  // four digits shift by 12, 8, 4 and 0 to give "01A3", while two digits give "A3".
  TTextOut& Hex(unsigned value, int digits) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
      *this << kDigits[(value >> shift) & 0xF];
    return *this;
  }
  std::string Text() const { return std::string(buffer_, length_); }

 private:
  char buffer_[200];
  std::size_t length_ = 0;
};

constexpr const char* kNoteNames[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                        "F#", "G",  "G#", "A",  "A#", "B"};

// The octave is note / 12 minus 1, or minus 2 when MiddleCIsC3 is set. Note 60 gives "C4", or "C3"
// with the option. Note 0 gives "C-1", and Number writes the minus sign.
void PutNote(TTextOut& out, std::uint8_t note, const TDecodeOptions& options) {
  out << kNoteNames[note % 12];
  out.Number(static_cast<long>(note / 12) - (options.MiddleCIsC3 ? 2 : 1));
}

// Controllers 0-31 are the coarse halves of 14-bit values; 32-63 carry the
// fine halves of the same, so their names follow from the first table.
constexpr const char* kCoarseNames[32] = {"Bank Select",
                                          "Modulation",
                                          "Breath",
                                          nullptr,
                                          "Foot",
                                          "Portamento Time",
                                          "Data Entry",
                                          "Volume",
                                          "Balance",
                                          nullptr,
                                          "Pan",
                                          "Expression",
                                          "Effect 1",
                                          "Effect 2",
                                          nullptr,
                                          nullptr,
                                          "General Purpose 1",
                                          "General Purpose 2",
                                          "General Purpose 3",
                                          "General Purpose 4",
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr};

// Indexed by controller - 32. A null entry leaves the controller shown by number only.
constexpr const char* kFineNames[32] = {"Bank Select LSB",
                                        "Modulation LSB",
                                        "Breath LSB",
                                        nullptr,
                                        "Foot LSB",
                                        "Portamento Time LSB",
                                        "Data Entry LSB",
                                        "Volume LSB",
                                        "Balance LSB",
                                        nullptr,
                                        "Pan LSB",
                                        "Expression LSB",
                                        "Effect 1 LSB",
                                        "Effect 2 LSB",
                                        nullptr,
                                        nullptr,
                                        "General Purpose 1 LSB",
                                        "General Purpose 2 LSB",
                                        "General Purpose 3 LSB",
                                        "General Purpose 4 LSB",
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};

// Indexed by controller - 64, with 120-127 being the channel mode messages. A null entry means no
// name is written.
constexpr const char* kUpperNames[64] = {"Sustain",
                                         "Portamento",
                                         "Sostenuto",
                                         "Soft Pedal",
                                         "Legato",
                                         "Hold 2",  // 64-69
                                         "Sound Controller 1",
                                         "Sound Controller 2",
                                         "Sound Controller 3",
                                         "Sound Controller 4",
                                         "Sound Controller 5",
                                         "Sound Controller 6",
                                         "Sound Controller 7",
                                         "Sound Controller 8",
                                         "Sound Controller 9",
                                         "Sound Controller 10",  // 70-79
                                         "General Purpose 5",
                                         "General Purpose 6",
                                         "General Purpose 7",
                                         "General Purpose 8",
                                         "Portamento Control",
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,  // 80-90
                                         "Effects 1 Depth",
                                         "Effects 2 Depth",
                                         "Effects 3 Depth",
                                         "Effects 4 Depth",
                                         "Effects 5 Depth",  // 91-95
                                         "Data Increment",
                                         "Data Decrement",
                                         "NRPN LSB",
                                         "NRPN MSB",
                                         "RPN LSB",
                                         "RPN MSB",  // 96-101
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,  // 102-119
                                         "All Sound Off",
                                         "Reset All Controllers",
                                         "Local Control",
                                         "All Notes Off",
                                         "Omni Off",
                                         "Omni On",
                                         "Mono On",
                                         "Poly On"};  // 120-127

static_assert(sizeof(kUpperNames) / sizeof(kUpperNames[0]) == 64);

// The controller number always comes first, then its name if it has one. Controller 7 with value
// 100 writes "CC 7 Volume: 100", and controller 64 with value 127 writes "CC 64 Sustain: 127
// (on)".
void PutControlChange(TTextOut& out, std::uint8_t controller, std::uint8_t value) {
  out << "CC ";
  out.Number(controller);
  const char* name = ControllerName(controller);
  if (name != nullptr) out << ' ' << name;
  // Of the mode messages, only 122 and 126 show their value. For the others, the name alone says
  // what was sent.
  if (controller >= 120 && controller <= 127) {
    // Channel mode messages: the value is an argument, not a level.
    if (controller == 122) {
      out << (value >= 64 ? " on" : " off");
    } else if (controller == 126) {
      // For controller 126, value 0 writes ", channels = voices", value 1 writes ", 1 channel",
      // and value 3 writes ", 3 channels".
      if (value == 0) {
        out << ", channels = voices";
      } else {
        out << ", ";
        out.Number(value) << (value == 1 ? " channel" : " channels");
      }
    }
    return;
  }
  out << ": ";
  out.Number(value);
  // Switches: 0-63 is off, 64-127 is on.
  if (controller >= 64 && controller <= 69) out << (value >= 64 ? " (on)" : " (off)");
}

// Quarter-frame pieces 0-7, each carrying one nibble of the time.
constexpr const char* kQuarterFramePieces[8] = {"Frames low",   "Frames high", "Seconds low",
                                                "Seconds high", "Minutes low", "Minutes high",
                                                "Hours low",    "Hours high"};

void PutQuarterFrame(TTextOut& out, std::uint8_t data) {
  // This guard matters because a byte of 0x80 or above would give a piece of 8 or more, past the
  // end of the eight-entry table.
  if (data >= 0x80) {
    out << "(no piece: data byte above 7F)";
    return;
  }
  // For data 0x35, the piece is 3 and the nibble is 5, which writes "Seconds high 5".
  const int piece = data >> 4;
  const int nibble = data & 0x0F;
  out << kQuarterFramePieces[piece] << ' ';
  // For data 0x76, the nibble is 6, so the hours bit is 0 and the rate index is (6 >> 1) & 3 = 3.
  if (piece == 7) {
    // Bit 0 is the top bit of the hours; bits 1-2 the rate.
    out.Number(nibble & 1) << ", " << MtcRateText(static_cast<TMtcRate>((nibble >> 1) & 3));
  } else {
    out.Number(nibble);
  }
}

void PutSongPosition(TTextOut& out, std::uint8_t lsb, std::uint8_t msb) {
  // A MIDI beat is a sixteenth note: four to a quarter.
  const long beats = (static_cast<long>(msb & 0x7F) << 7) | (lsb & 0x7F);
  out.Number(beats) << (beats == 1 ? " MIDI beat = " : " MIDI beats = ");
  out.Number(beats / 4);
  static constexpr const char* kQuarters[4] = {"", ".25", ".5", ".75"};
  // Only an exact four beats gives the singular: 4 writes "1 quarter note", while 5 writes "1.25
  // quarter notes".
  out << kQuarters[beats % 4] << (beats == 4 ? " quarter note" : " quarter notes");
}

struct TManufacturer {
  std::uint32_t id;  // one byte, or 0x00xxyy for the three-byte IDs
  const char* name;
};

// Only IDs known for certain; anything else is shown in hex.
constexpr TManufacturer kManufacturers[] = {
    {0x01, "Sequential"},
    {0x04, "Moog"},
    {0x06, "Lexicon"},
    {0x07, "Kurzweil"},
    {0x0F, "Ensoniq"},
    {0x10, "Oberheim"},
    {0x18, "E-mu"},
    {0x33, "Clavia"},
    {0x3A, "Steinberg"},
    {0x3E, "Waldorf"},
    {0x40, "Kawai"},
    {0x41, "Roland"},
    {0x42, "Korg"},
    {0x43, "Yamaha"},
    {0x44, "Casio"},
    {0x47, "Akai"},
    {0x7D, "Non-Commercial"},
    {0x00000E, "Alesis"},
    {0x000066, "Mackie"},
    {0x002029, "Focusrite/Novation"},
    {0x002032, "Behringer"},
    {0x002033, "Access"},
    {0x00203C, "Elektron"},
    {0x00206B, "Arturia"},
    {0x002109, "Native Instruments"},
};

// The maker of the ID at id[0] (one byte, or 00 and two more), or null.
const char* LookupManufacturer(const std::uint8_t* id, std::size_t size) noexcept {
  if (size < 1) return nullptr;
  // A single byte is its own ID. A leading 00 means the ID is that byte plus the next two.
  std::uint32_t value = id[0];
  if (value == 0x00) {
    if (size < 3) return nullptr;
    // The two bytes after 00 are packed as 0x00xxyy, so 00 20 29 gives 0x2029 and matches the
    // table entry 0x002029.
    value = static_cast<std::uint32_t>(id[1] << 8 | id[2]);
  }
  for (const TManufacturer& m : kManufacturers) {
    if (m.id == value) return m.name;
  }
  return nullptr;
}

// Writes the maker of the ID at id[0] (one byte, or 00 and two more);
// returns the ID's length, or 0 when the block ends inside it.
std::size_t PutManufacturer(TTextOut& out, const std::uint8_t* id, std::size_t size) {
  // The returned length lets callers step past the ID. Zero tells them the block ended inside a
  // three-byte ID.
  const std::size_t length = size > 0 && id[0] == 0x00 ? 3 : 1;
  if (size < length) return 0;
  const char* name = LookupManufacturer(id, size);
  if (name != nullptr) {
    out << name;
  } else {
    out << "manufacturer ";
    // A space goes before every byte except the first, so an unknown three-byte ID writes
    // "manufacturer 00 12 34".
    for (std::size_t i = 0; i < length; ++i) (i ? out << ' ' : out).Hex(id[i], 2);
  }
  return length;
}

void PutDevice(TTextOut& out, std::uint8_t device) {
  // Device 7F addresses every device. Any other value is written as a hex device number.
  if (device == 0x7F) {
    out << ", all devices";
  } else {
    out << ", device 0x";
    out.Hex(device, 2);
  }
}

constexpr const char* kCutShort = " (cut short)";

void PutIdentityReply(TTextOut& out, const std::uint8_t* data, std::size_t size) {
  // F0 7E dev 06 02, the maker's ID, family (2 bytes), model (2), version (4).
  out << "Identity Reply";
  // PutUniversal has already checked that the block holds at least five bytes, so index 2 is in
  // range.
  PutDevice(out, data[2]);
  // The maker's ID starts at index 5. At five bytes or fewer, it is taken as one byte long, and
  // the check below then reports the block as cut short.
  const std::size_t idLength = size > 5 && data[5] == 0x00 ? 3 : 1;
  if (size < 5 + idLength) {
    out << kCutShort;
    return;
  }
  out << ": ";
  PutManufacturer(out, data + 5, size - 5);
  const std::size_t rest = 5 + idLength;
  // Family, model and version need eight more bytes after the ID.
  if (size < rest + 8) {
    out << kCutShort;
    return;
  }
  // Family and model are 14-bit numbers, low seven bits first.
  out << ", family 0x";
  // Bytes 05 01 give 5 | (1 << 7) = 0x85, which is written "0x0085".
  out.Hex(static_cast<unsigned>(data[rest] | (data[rest + 1] << 7)), 4);
  out << ", model 0x";
  out.Hex(static_cast<unsigned>(data[rest + 2] | (data[rest + 3] << 7)), 4);
  out << ", version";
  for (std::size_t i = rest + 4; i < rest + 8; ++i) (out << ' ').Hex(data[i], 2);
}

// Universal messages: F0 7E|7F <device> <sub-ID 1> <sub-ID 2> ...
void PutUniversal(TTextOut& out, const std::uint8_t* data, std::size_t size) {
  const bool realTime = data[1] == 0x7F;
  // Without index 3 and 4 there are no sub-IDs to decode, so only the kind of universal message is
  // written.
  if (size < 5) {
    out << (realTime ? "Universal Real Time" : "Universal Non-Real Time") << kCutShort;
    return;
  }
  const std::uint8_t device = data[2];
  // Both sub-IDs are packed into one number for the switch: 06 02 becomes 0x0602.
  const unsigned subIds = static_cast<unsigned>(data[3] << 8 | data[4]);
  if (!realTime) {
    switch (subIds) {
      case 0x0601:
        out << "Identity Request";
        PutDevice(out, device);
        return;
      case 0x0602:
        PutIdentityReply(out, data, size);
        return;
      case 0x0901:
        out << "General MIDI System On";
        PutDevice(out, device);
        return;
      case 0x0902:
        out << "General MIDI System Off";
        PutDevice(out, device);
        return;
      case 0x0903:
        out << "General MIDI 2 System On";
        PutDevice(out, device);
        return;
      default:
        break;
    }
  } else {
    switch (subIds) {
      case 0x0101:
        out << "MTC Full Frame";
        // When ParseMtcFullFrame yields nothing, only the name and the cut-short mark are written.
        if (const auto time = ParseMtcFullFrame(data, size)) {
          out << ' ' << MtcTimeText(*time).c_str() << " (" << MtcRateText(time->Rate) << ')';
        } else {
          out << kCutShort;
        }
        PutDevice(out, device);
        return;
      case 0x0401:
      case 0x0402:
        out << (subIds == 0x0401 ? "Master Volume" : "Master Balance");
        if (size >= 7) {
          // Fourteen bits, low seven first.
          out << ' ';
          // Index 5 is the low seven bits and index 6 the high seven, so 7F 7F gives 16383 and 00
          // 40 gives 8192.
          out.Number((static_cast<long>(data[6] & 0x7F) << 7) | (data[5] & 0x7F));
        } else {
          out << kCutShort;
        }
        PutDevice(out, device);
        return;
      default:
        break;
    }
  }
  // When sub-IDs are not named above, the kind of message is shown, followed by both sub-IDs in
  // hex.
  out << (realTime ? "Universal Real Time" : "Universal Non-Real Time") << " sub-IDs ";
  out.Hex(data[3], 2) << ' ';
  out.Hex(data[4], 2);
  PutDevice(out, device);
}

void PutSysex(TTextOut& out, const std::uint8_t* data, std::size_t size) {
  // A null or empty block writes nothing, so the decoded column stays empty.
  if (data == nullptr || size == 0) return;
  // Only the first block of a message begins with F0; the driver hands a
  // long dump over in several.
  if (data[0] != 0xF0) {
    out << "(continued)";
    return;
  }
  // A lone F0 carries no ID, so nothing follows it.
  if (size < 2) return;
  if (data[1] == 0x7E || data[1] == 0x7F) {
    PutUniversal(out, data, size);
    return;
  }
  // Only the maker is named. The body of the message is left undecoded.
  if (PutManufacturer(out, data + 1, size - 1) == 0) out << "manufacturer" << kCutShort;
}

void PutChannel(TTextOut& out, std::uint8_t status) {
  out << "ch ";
  // Channels are shown counted from 1: status 0x93 writes "ch 4, ".
  out.Number((status & 0x0F) + 1) << ", ";
}

}  // namespace

// Returns null for an unnamed controller, and for any number of 128 or above.
const char* ControllerName(std::uint8_t controller) noexcept {
  if (controller < 32) return kCoarseNames[controller];
  if (controller < 64) return kFineNames[controller - 32];
  if (controller < 128) return kUpperNames[controller - 64];
  return nullptr;
}

const char* ManufacturerName(const std::uint8_t* data, std::size_t size) noexcept {
  // data[0] is skipped as the F0, and the ID is read from index 1 onward.
  if (data == nullptr || size < 2) return nullptr;
  return LookupManufacturer(data + 1, size - 1);
}

std::string NoteName(std::uint8_t note, const TDecodeOptions& options) {
  TTextOut out;
  PutNote(out, note, options);
  return out.Text();
}

std::string DecodeEvent(const TMyMidiEvent& event, const TDecodeOptions& options) {
  const std::uint8_t status = event.StatusByte;
  const std::uint8_t d1 = event.DataByte1;
  const std::uint8_t d2 = event.DataByte2;
  TTextOut out;
  // A byte below 0x80 is not a status, and 0xF4 and above take no text, so both leave the decoded
  // text empty.
  switch (status >> 4) {
    case 0x8:
    case 0x9:
    case 0xA:
      PutChannel(out, status);
      PutNote(out, d1, options);
      out << ((status >> 4) == 0xA ? ", pressure " : ", velocity ");
      out.Number(d2);
      // Most senders end a note this way instead of with Note Off.
      if ((status >> 4) == 0x9 && d2 == 0) out << " (Note Off)";
      break;
    case 0xB:
      PutChannel(out, status);
      PutControlChange(out, d1, d2);
      break;
    case 0xC:
      PutChannel(out, status);
      out << "program ";
      // Programs are shown counted from 1: data byte 0 writes "program 1".
      out.Number(d1 + 1);
      break;
    case 0xD:
      PutChannel(out, status);
      out << "pressure ";
      out.Number(d1);
      break;
    case 0xE: {
      PutChannel(out, status);
      // The 14-bit value is centred on 8192. Data 00 40 gives 0, 7F 7F gives "+8191", and 00 00
      // gives -8192.
      const long bend = ((static_cast<long>(d2 & 0x7F) << 7) | (d1 & 0x7F)) - 8192;
      out << "bend ";
      // A plus sign is added by hand only for positive values, because Number writes the minus
      // sign itself.
      if (bend > 0) out << '+';
      out.Number(bend);
      break;
    }
    case 0xF:
      switch (status) {
        case 0xF0:
          PutSysex(out, event.SysexData, event.SysexSize);
          break;
        case 0xF1:
          PutQuarterFrame(out, d1);
          break;
        case 0xF2:
          PutSongPosition(out, d1, d2);
          break;
        case 0xF3:
          out << "song ";
          out.Number(d1);
          break;
        default:
          break;  // the name says it all
      }
      break;
    default:
      break;  // not a status byte
  }
  return out.Text();
}

}  // namespace korvane
