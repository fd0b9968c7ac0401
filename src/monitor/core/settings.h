// The settings file as one object: read once and served from memory, and
// written through one path that makes the user's settings folder first and
// writes through a temporary file renamed into place. Every setting, of
// section "MidiSet" and of section "Korvane", is read from it and written
// through it, so no feature reads the disk on its own or forgets the folder.
// UI thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "monitor/core/inifile.h"

namespace korvane {

class TSettings {
 public:
  // The file's text as read (at the first use, or by Reload) and changed
  // since. A different SettingsFilePath() than the one read is read anew.
  const TIniText& Text();

  // Applies `change` to the file's text as it is on disk now (what others
  // wrote since stays), then writes the whole file. A refused write raises
  // EIniFileException; the text in memory keeps the change all the same.
  void Change(const std::function<void(TIniText& ini)>& change);

  // Reads the file again, as at start-up.
  void Reload();

 private:
  TIniFile& File();

  std::optional<TIniFile> file_;
};

// The settings of this process, in SettingsFilePath().
TSettings& Settings();

}  // namespace korvane
