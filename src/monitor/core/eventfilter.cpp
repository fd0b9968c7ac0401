/*
 * Maps status bytes to message classes, names the classes for menus and command lines, and parses
 * class lists, channel lists and the stored filter text. Every TEventFilter setter goes through
 * SetHidden. SetHidden stores the two masks and rebuilds a 256-bit table with one bit per status
 * byte, so HidesStatus needs only a shift and a mask. The name table and both status tables are
 * indexed by TMessageClass numbers, so their order must follow the enum. SettingsText and
 * FromSettingsText carry the two masks as fixed-width hex.
 */
#include "monitor/core/eventfilter.h"

#include <cctype>
#include <charconv>

namespace korvane {

namespace {

using C = TMessageClass;

// Indexed by the high nibble of a channel status minus 8: 0x80 gives index 0 (NoteOff) and 0xE5
// gives index 6 (PitchBend).
constexpr C kChannelClasses[7] = {C::NoteOff,       C::NoteOn,        C::KeyAftertouch,
                                  C::ControlChange, C::ProgramChange, C::ChannelAftertouch,
                                  C::PitchBend};

// Indexed by the low nibble of 0xF0-0xFF: 0xF8 gives index 8, TimingClock, and 0xFA, 0xFB and 0xFC
// all give Transport.
constexpr C kSystemClasses[16] = {
    C::SystemExclusive, C::MtcQuarterFrame, C::SongPosition,  C::SongSelect,
    C::Undefined,       C::Undefined,       C::TuneRequest,   C::SystemExclusive,  // 0xF7
    C::TimingClock,     C::Undefined,       C::Transport,     C::Transport,
    C::Transport,       C::Undefined,       C::ActiveSensing, C::SystemReset,
};

struct TClassNames {
  const char* name;
  const char* shortName;
};

// Row i names class i, so the rows must follow the enum's order; the short names are the ones the
// class-list error message lists.
constexpr TClassNames kNames[kMessageClassCount] = {
    {"Note Off", "noteoff"},       {"Note On", "noteon"},
    {"Key Aftertouch", "keyat"},   {"Control Change", "cc"},
    {"Program Change", "program"}, {"Channel Aftertouch", "chanat"},
    {"Pitch Bend", "bend"},        {"System Exclusive", "sysex"},
    {"MTC Quarter Frame", "mtc"},  {"Song Position", "songpos"},
    {"Song Select", "songsel"},    {"Tune Request", "tune"},
    {"Timing Clock", "clock"},     {"Start/Continue/Stop", "transport"},
    {"Active Sensing", "sensing"}, {"System Reset", "reset"},
    {"Undefined", "undefined"},
};

constexpr std::uint32_t Bit(C c) {
  return 1u << static_cast<int>(c);
}
// Bits 12 and 14, which is 0x5000, the value in the header's example settings text.
constexpr std::uint32_t kClockAndSensing = Bit(C::TimingClock) | Bit(C::ActiveSensing);

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Calls item(text) for each comma-separated item, trimmed; stops at the
// first false. An empty (or all-blank) list has no items.
template <typename F>
bool ForEachItem(std::string_view text, F item) {
  // Without this check a blank text would pass one empty item and be rejected; an empty item
  // between commas or after a trailing comma still reaches item(), so "a,,b" fails.
  if (Trim(text).empty()) return true;
  for (;;) {
    // On the last item comma is npos, so substr takes the rest of the text and the check below
    // ends the loop.
    const std::size_t comma = text.find(',');
    if (!item(Trim(text.substr(0, comma)))) return false;
    if (comma == std::string_view::npos) return true;
    text.remove_prefix(comma + 1);
  }
}

std::string Quoted(std::string_view s) {
  return "\"" + std::string(s) + "\"";
}

// A whole decimal number and nothing else.
bool ParseChannel(std::string_view s, int& channel) {
  if (s.empty()) return false;
  // from_chars skips no blanks and takes no '+' sign; the items arrive trimmed, and the end test
  // rejects text such as "3x".
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), channel);
  return ec == std::errc() && end == s.data() + s.size();
}

// A hex number of at most maxDigits digits and nothing else.
bool ParseHex(std::string_view s, std::size_t maxDigits, std::uint32_t& value) {
  // The digit cap keeps the value inside its field: 8 hex digits fill 32 bits and 4 fill the 16
  // channel bits. from_chars takes either letter case but not a 0x prefix.
  if (s.empty() || s.size() > maxDigits) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, 16);
  return ec == std::errc() && end == s.data() + s.size();
}

// "key=" followed by the value, up to the next blank.
bool TakeField(std::string_view& text, std::string_view key, std::string_view& value) {
  text = Trim(text);
  // The '=' must follow the key directly, so "classes = 1" is rejected.
  if (text.size() < key.size() + 1 || !EqualNoCase(text.substr(0, key.size()), key) ||
      text[key.size()] != '=')
    return false;
  text.remove_prefix(key.size() + 1);
  std::size_t end = 0;
  while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
  value = text.substr(0, end);
  text.remove_prefix(end);
  return true;
}

}  // namespace

TMessageClass ClassOfStatus(std::uint8_t status) noexcept {
  // Data bytes below 0x80 are filed as Undefined, so hiding that class hides them as well.
  if (status < 0x80) return C::Undefined;
  if (status < 0xF0) return kChannelClasses[(status >> 4) - 8];
  return kSystemClasses[status & 0x0F];
}

const char* MessageClassName(TMessageClass c) noexcept {
  const int i = static_cast<int>(c);
  // The enum is unsigned, so only values that are too large need this check; they get an empty
  // name instead of a read past the table.
  return i < kMessageClassCount ? kNames[i].name : "";
}

const char* MessageClassShortName(TMessageClass c) noexcept {
  const int i = static_cast<int>(c);
  return i < kMessageClassCount ? kNames[i].shortName : "";
}

std::optional<TMessageClass> MessageClassFromName(std::string_view name) noexcept {
  name = Trim(name);
  for (int i = 0; i < kMessageClassCount; ++i) {
    // Both spellings are tried for each class, so "CC", "cc" and "control change" all give
    // ControlChange.
    if (EqualNoCase(name, kNames[i].shortName) || EqualNoCase(name, kNames[i].name))
      return static_cast<TMessageClass>(i);
  }
  return std::nullopt;
}

bool ParseClassList(std::string_view text, std::uint32_t& mask, std::string& error) {
  std::uint32_t result = 0;
  // Bits collect in result and reach mask only on success, so a bad item leaves the caller's mask
  // as it was.
  const bool ok = ForEachItem(text, [&](std::string_view item) {
    if (item.empty()) {
      error = "empty item in message class list " + Quoted(text);
      return false;
    }
    const std::optional<TMessageClass> c = MessageClassFromName(item);
    if (!c) {
      error = "unknown message class " + Quoted(item) + "; known:";
      for (int i = 0; i < kMessageClassCount; ++i)
        error += std::string(i ? ", " : " ") + kNames[i].shortName;
      return false;
    }
    result |= Bit(*c);
    return true;
  });
  if (ok) mask = result;
  return ok;
}

bool ParseChannelList(std::string_view text, std::uint16_t& mask, std::string& error) {
  std::uint32_t result = 0;
  const bool ok = ForEachItem(text, [&](std::string_view item) {
    if (item.empty()) {
      error = "empty item in channel list " + Quoted(text);
      return false;
    }
    // Splits at the first dash. "10-12" gives 10 and 12, and a single number gives the same
    // channel twice. "1-2-3" fails because "2-3" is not a whole number.
    const std::size_t dash = item.find('-');
    const std::string_view firstText = Trim(item.substr(0, dash));
    const std::string_view lastText =
        dash == std::string_view::npos ? firstText : Trim(item.substr(dash + 1));
    int first = 0;
    int last = 0;
    if (!ParseChannel(firstText, first) || !ParseChannel(lastText, last)) {
      error = "channel " + Quoted(item) + " is not a number or a range like 10-12";
      return false;
    }
    if (first < 1 || first > 16 || last < 1 || last > 16) {
      error = "channel " + Quoted(item) + " is outside 1-16";
      return false;
    }
    if (last < first) {
      error = "channel range " + Quoted(item) + " runs backwards";
      return false;
    }
    // Channel n sets bit n-1, so "1,2,10-12" gives 0x0E03.
    for (int ch = first; ch <= last; ++ch) result |= 1u << (ch - 1);
    return true;
  });
  if (ok) mask = static_cast<std::uint16_t>(result);
  return ok;
}

void TEventFilter::SetHidden(std::uint32_t hiddenClasses, std::uint16_t hiddenChannels) noexcept {
  // The two masks are the only real state; the table below is derived from them, so operator== and
  // SettingsText compare or write the masks alone.
  classes_ = hiddenClasses & kAllClassesMask;
  channels_ = hiddenChannels;
  hiddenStatus_ = {};
  for (int s = 0; s < 256; ++s) {
    const auto status = static_cast<std::uint8_t>(s);
    bool hidden = (classes_ & Bit(ClassOfStatus(status))) != 0;
    // Channel bits apply only to 0x80-0xEF, where the low nibble is the channel minus 1. Hiding
    // channel 10 (bit 9) hides 0x89, 0x99, and so on up to 0xE9, but no system message.
    if (status >= 0x80 && status < 0xF0 && ((channels_ >> (status & 0x0F)) & 1u)) hidden = true;
    // Word s>>6 holds 64 statuses: status 0xF8 (248) is bit 56 of word 3.
    if (hidden) hiddenStatus_[s >> 6] |= std::uint64_t{1} << (s & 63);
  }
}

void TEventFilter::SetClassHidden(TMessageClass c, bool hidden) noexcept {
  const std::uint32_t bit = Bit(c);
  // The whole table is rebuilt even for a one-bit change; that is 256 steps, and they run only
  // when a setting changes.
  SetHidden(hidden ? classes_ | bit : classes_ & ~bit, channels_);
}

void TEventFilter::SetChannelHidden(int channel, bool hidden) noexcept {
  if (channel < 1 || channel > 16) return;
  const auto bit = static_cast<std::uint16_t>(1u << (channel - 1));
  SetHidden(classes_, static_cast<std::uint16_t>(hidden ? channels_ | bit : channels_ & ~bit));
}

void TEventFilter::HideClockAndSensing(bool hide) noexcept {
  SetHidden(hide ? classes_ | kClockAndSensing : classes_ & ~kClockAndSensing, channels_);
}

bool TEventFilter::HidesClockAndSensing() const noexcept {
  // True only when both classes are hidden; hiding just one of them reads as false.
  return (classes_ & kClockAndSensing) == kClockAndSensing;
}

std::string TEventFilter::SettingsText() const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text = "classes=00000000 channels=0000";
  // Writes nibbles, most significant first, into the eight digits after "classes=" (offsets 8-15):
  // classes 0x5000 gives "00005000".
  for (int i = 0; i < 8; ++i) text[8 + i] = kDigits[(classes_ >> (28 - 4 * i)) & 0x0F];
  // The four channel digits start at offset 26, after the ten characters of " channels=".
  for (int i = 0; i < 4; ++i) text[26 + i] = kDigits[(channels_ >> (12 - 4 * i)) & 0x0F];
  return text;
}

bool TEventFilter::FromSettingsText(std::string_view text) noexcept {
  std::string_view classesText;
  std::string_view channelsText;
  std::uint32_t classes = 0;
  std::uint32_t channels = 0;
  // The fields must come in this order with only blanks after them. Every check runs before
  // SetHidden, so a false return leaves the filter unchanged.
  if (!TakeField(text, "classes", classesText) || !TakeField(text, "channels", channelsText) ||
      !Trim(text).empty() || !ParseHex(classesText, 8, classes) ||
      !ParseHex(channelsText, 4, channels))
    return false;
  // The 4-digit cap keeps channels within 16 bits; SetHidden drops class bits beyond the known
  // classes.
  SetHidden(classes, static_cast<std::uint16_t>(channels));
  return true;
}

}  // namespace korvane
