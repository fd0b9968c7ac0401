// Which received messages the log hides: a set of message classes and a set
// of MIDI channels. Hides() runs for every event, so the two sets are folded
// into one bit per status byte whenever they change. UI thread (or any one
// thread); no allocation on the per-event path.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "midi/miditype.h"

namespace korvane {

// The classes a status byte falls into. The numbers are bit positions in the
// stored filter text, so existing values must never change; add new ones at
// the end.
enum class TMessageClass : std::uint8_t {
  NoteOff = 0,
  NoteOn = 1,
  KeyAftertouch = 2,
  ControlChange = 3,
  ProgramChange = 4,
  ChannelAftertouch = 5,
  PitchBend = 6,
  SystemExclusive = 7,  // 0xF0 blocks, their continuation blocks, and a lone 0xF7
  MtcQuarterFrame = 8,
  SongPosition = 9,
  SongSelect = 10,
  TuneRequest = 11,
  TimingClock = 12,
  Transport = 13,  // Start, Continue, Stop
  ActiveSensing = 14,
  SystemReset = 15,
  Undefined = 16,  // 0xF4, 0xF5, 0xF9, 0xFD, and a status byte below 0x80
};
inline constexpr int kMessageClassCount = 17;
inline constexpr std::uint32_t kAllClassesMask = (1u << kMessageClassCount) - 1;
inline constexpr std::uint16_t kAllChannelsMask = 0xFFFF;

// The settings key (section "Korvane") that holds TEventFilter::SettingsText().
inline constexpr std::string_view kEventFilterSettingsKey = "EventFilter";

TMessageClass ClassOfStatus(std::uint8_t status) noexcept;
inline TMessageClass ClassOf(const TMyMidiEvent& event) noexcept {
  return ClassOfStatus(event.StatusByte);
}

// "Note Off", ..., "Start/Continue/Stop", ...: for check boxes and menus.
const char* MessageClassName(TMessageClass c) noexcept;
// "noteoff", "noteon", "keyat", "cc", "program", "chanat",
// "bend", "sysex", "mtc", "songpos", "songsel", "tune", "clock", "transport",
// "sensing", "reset", "undefined": for command lines.
const char* MessageClassShortName(TMessageClass c) noexcept;
// Case-insensitive; a full name from MessageClassName is accepted too.
std::optional<TMessageClass> MessageClassFromName(std::string_view name) noexcept;

// "clock,sensing" -> bits (1 << class). Blanks around items are allowed; an
// empty text gives 0. False with a message naming the bad item and listing
// the short names; mask is then left alone.
bool ParseClassList(std::string_view text, std::uint32_t& mask, std::string& error);
// "1,2,10-12" -> bits (1 << (channel - 1)). False with a message for an item
// that is no number, a channel outside 1-16 or a range that runs backwards;
// mask is then left alone.
bool ParseChannelList(std::string_view text, std::uint16_t& mask, std::string& error);

class TEventFilter {
 public:
  TEventFilter() = default;
  TEventFilter(std::uint32_t hiddenClasses, std::uint16_t hiddenChannels) {
    SetHidden(hiddenClasses, hiddenChannels);
  }

  // The channel set applies to channel messages (0x80-0xEF) only.
  bool HidesStatus(std::uint8_t status) const noexcept {
    return (hiddenStatus_[status >> 6] >> (status & 63)) & 1u;
  }
  bool Hides(const TMyMidiEvent& event) const noexcept { return HidesStatus(event.StatusByte); }
  // Nothing is hidden: the caller may skip the test altogether.
  bool IsEmpty() const noexcept { return classes_ == 0 && channels_ == 0; }

  std::uint32_t HiddenClasses() const noexcept { return classes_; }
  // Bit 0 is channel 1.
  std::uint16_t HiddenChannels() const noexcept { return channels_; }
  bool ClassHidden(TMessageClass c) const noexcept {
    return (classes_ >> static_cast<int>(c)) & 1u;
  }
  // False for a channel outside 1-16.
  bool ChannelHidden(int channel) const noexcept {
    return channel >= 1 && channel <= 16 && ((channels_ >> (channel - 1)) & 1u);
  }

  // Bits beyond the known classes are dropped.
  void SetHidden(std::uint32_t hiddenClasses, std::uint16_t hiddenChannels) noexcept;
  void SetClassHidden(TMessageClass c, bool hidden) noexcept;
  // A channel outside 1-16 is ignored.
  void SetChannelHidden(int channel, bool hidden) noexcept;
  void Clear() noexcept { SetHidden(0, 0); }

  // The usual wish when a device floods the log: hide Timing Clock and Active
  // Sensing (or show them again), leaving every other choice as it is.
  void HideClockAndSensing(bool hide) noexcept;
  bool HidesClockAndSensing() const noexcept;

  // "classes=00005000 channels=0000": both masks in hex. FromSettingsText
  // takes what SettingsText wrote (letter case and blanks aside); for any
  // other text it returns false and leaves the filter alone, so a damaged
  // value shows everything rather than hiding something by accident.
  std::string SettingsText() const;
  bool FromSettingsText(std::string_view text) noexcept;

  friend bool operator==(const TEventFilter& a, const TEventFilter& b) noexcept {
    return a.classes_ == b.classes_ && a.channels_ == b.channels_;
  }

 private:
  std::uint32_t classes_ = 0;
  std::uint16_t channels_ = 0;
  std::array<std::uint64_t, 4> hiddenStatus_{};  // one bit per status byte
};

}  // namespace korvane
