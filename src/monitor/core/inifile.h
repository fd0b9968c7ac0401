// The settings file "Korvane.ini": our own reader and writer of the
// initialisation-file layout, and the seven "MidiSet" keys that carry the
// port positions, the window position and the timecode view options from one
// run to the next. UI thread only.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "monitor/core/monitorstate.h"

namespace korvane {

inline constexpr std::string_view kSettingsFileName = "Korvane.ini";
inline constexpr std::string_view kSettingsSection = "MidiSet";
// Our own settings, apart from the keys other programs share with us.
inline constexpr std::string_view kOwnSection = "Korvane";

// A write that the file system refused; what() is "Unable to write to " and
// the file's full path.
class EIniFileException : public std::runtime_error {
 public:
  explicit EIniFileException(const std::string& fileName);
};

// Integer value text as the settings file holds it: decimal with an optional
// sign, or "$" (or "0x", "0X") and hexadecimal digits filling at most 32 bits.
// Leading blanks are allowed; anything else, an empty text or a number that
// does not fit gives false and leaves value alone.
bool TryStrToInt(std::string_view text, std::int32_t& value);

// The text of an initialisation file in memory. Sections and keys are found
// without regard to letter case; the first of equal names counts. Lines end
// in CR LF, LF or a lone CR. Writing touches only the line of the key written
// (or adds it, and its section, with the line ends the file already uses), so
// every other byte of the text stays as it was. The lines are found once and
// kept up to date through writes, so a large file costs one pass, not one
// per key.
class TIniText {
 public:
  TIniText() = default;
  explicit TIniText(std::string text) : text_(std::move(text)) {}

  const std::string& Text() const { return text_; }

  // The value after "=" without the blanks around it; empty for a missing
  // section or key.
  std::string ReadString(std::string_view section, std::string_view key) const;
  std::int32_t ReadInteger(std::string_view section, std::string_view key, std::int32_t def) const;
  // Any integer but 0 is true; text that is no integer gives def.
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;

  void WriteInteger(std::string_view section, std::string_view key, std::int32_t value);
  void WriteBool(std::string_view section, std::string_view key, bool value);
  // The value as it is; one with a line break in it would break the file and
  // is not written (false).
  bool WriteString(std::string_view section, std::string_view key, std::string_view value);

 protected:
  void SetText(std::string text) {
    text_ = std::move(text);
    lines_.clear();
    indexed_ = false;
  }

 private:
  enum class TLineKind : std::uint8_t { Other, Section, Key };
  // One line: its bytes [begin, end), its line end [end, next); a section's
  // or key's name and a key's value, trimmed, as offsets into the text.
  struct TLine {
    std::size_t begin, end, next;
    TLineKind kind;
    std::size_t nameBegin, nameEnd, valueBegin, valueEnd;
  };
  struct TKeyPlace;

  void WriteValue(std::string_view section, std::string_view key, std::string_view value);
  const std::vector<TLine>& Lines() const;
  TKeyPlace FindKey(std::string_view section, std::string_view key) const;
  // Replaces `count` bytes at `at` and brings the lines up to date.
  void Splice(std::size_t at, std::size_t count, std::string_view bytes);
  std::vector<TLine> ParseLines(std::size_t from, std::size_t to) const;

  std::string text_;
  mutable std::vector<TLine> lines_;
  mutable bool indexed_ = false;
};

// An initialisation file on disk: read whole when made (a missing file reads
// as empty), changed in memory, and written back in one piece by UpdateFile.
class TIniFile : public TIniText {
 public:
  explicit TIniFile(std::string fileName);

  const std::string& FileName() const { return fileName_; }

  // Writes a temporary file in the same folder and renames it over the old
  // one, so a crash or a full disk never leaves a cut-off file behind. A file
  // marked read-only, a folder that cannot take the file, or a file that
  // exists but could not be read (its content would be lost) refuse the
  // write with EIniFileException; the old file then stays as it was.
  void UpdateFile();

 private:
  std::string fileName_;
  bool readable_ = true;
};

// Where the settings file lives when the start-up folder has none of its own:
// "Korvane/Korvane.ini" under XDG_CONFIG_HOME, or under HOME's ".config" when
// XDG_CONFIG_HOME is unset, empty or relative (the base-directory rules say to
// ignore a relative one). Empty when the start-up folder has the file, or when
// no absolute folder is given: the start-up folder's file then, as always.
std::string UserSettingsFile(bool startFolderHasFile, const char* xdgConfigHome, const char* home);

// UserSettingsFile for this process: looks for "Korvane.ini" in startFolder
// (a file there, or anything else by that name, keeps the settings where they
// were) and reads XDG_CONFIG_HOME and HOME. On Windows: "Korvane/Korvane.ini"
// under APPDATA.
std::string LocateSettingsFile(const std::string& startFolder);

// MonitorState.SettingsFile, or MonitorState.StartFolder followed by
// "Korvane.ini" when that is empty.
std::string SettingsFilePath();

// Makes the folder of the user's settings file, which need not exist before
// the first write; a file in the start-up folder needs none.
void MakeSettingsFolder();

// The seven keys of section "MidiSet" into and out of a state.
void ReadSettings(const TIniText& ini, TMonitorState& state);
void WriteSettings(TIniText& ini, const TMonitorState& state);

// The names of the chosen ports, "InName" and "OutName" of section
// "Korvane": they find a port again when the list has changed since the
// index was written. An empty name (nothing chosen) is not written, so the
// last port really chosen is remembered.
void ReadPortNames(const TIniText& ini, TMonitorState& state);
void WritePortNames(TIniText& ini, const TMonitorState& state);

// Reads the settings file into MonitorState; every one of the seven fields
// and the two names is set, from the file or to its default (0, false, "").
void LoadSettings();
// Writes the seven fields of MonitorState, and the port names, to the
// settings file; throws EIniFileException when the write is refused. The
// per-user file's folders are made first (private to the user) when they
// are not there yet.
void SaveSettings();

}  // namespace korvane
