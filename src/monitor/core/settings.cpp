#include "monitor/core/settings.h"

namespace korvane {

TIniFile& TSettings::File() {
  const std::string path = SettingsFilePath();
  if (!file_ || file_->FileName() != path) file_.emplace(path);
  return *file_;
}

const TIniText& TSettings::Text() {
  return File();
}

void TSettings::Change(const std::function<void(TIniText& ini)>& change) {
  // The file as it is now: lines another program (or a second window) wrote
  // since it was read stay, and only the keys changed here are replaced.
  Reload();
  TIniFile& file = File();
  change(file);
  // A first run has no settings folder yet: every write makes it, not only
  // the one at close.
  MakeSettingsFolder();
  file.UpdateFile();
}

void TSettings::Reload() {
  file_.reset();
  File();
}

TSettings& Settings() {
  static TSettings settings;
  return settings;
}

}  // namespace korvane
