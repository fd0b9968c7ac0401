// Where the settings file lives: the start-up folder's own file when there is
// one, else the per-user file under XDG_CONFIG_HOME (or ~/.config), whose
// folders the first write makes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "monitor/core/inifile.h"
#include "monitor/core/monitorstate.h"
#include "support/scoped_env.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// Table of every case UserSettingsFile chooses between. A start folder that has the file always
// wins. A trailing slash on XDG_CONFIG_HOME adds no second slash: "/cfg/" still gives
// "/cfg/Korvane/Korvane.ini". A relative or empty XDG_CONFIG_HOME falls back to HOME's ".config".
// When HOME is also unset, empty or relative, the result is empty, which means the start-up
// folder's file.
TEST(UserSettingsFile, FollowsTheStartFolderThenXdgConfigHomeThenHome) {
  struct Row {
    const char* name;
    bool startFolderHasFile;
    const char* xdgConfigHome;
    const char* home;
    std::string expected;  // empty: the start-up folder's file
  };
  const Row rows[] = {
      {"start folder has the file", true, "/cfg", "/home/u", ""},
      {"XDG_CONFIG_HOME set", false, "/cfg", "/home/u", "/cfg/Korvane/Korvane.ini"},
      {"XDG_CONFIG_HOME with a trailing slash", false, "/cfg/", "/home/u",
       "/cfg/Korvane/Korvane.ini"},
      {"XDG_CONFIG_HOME is the root", false, "/", nullptr, "/Korvane/Korvane.ini"},
      {"XDG_CONFIG_HOME set, HOME unset", false, "/cfg", nullptr, "/cfg/Korvane/Korvane.ini"},
      {"XDG_CONFIG_HOME unset", false, nullptr, "/home/u", "/home/u/.config/Korvane/Korvane.ini"},
      {"XDG_CONFIG_HOME empty", false, "", "/home/u/", "/home/u/.config/Korvane/Korvane.ini"},
      {"XDG_CONFIG_HOME relative is ignored", false, "cfg", "/home/u",
       "/home/u/.config/Korvane/Korvane.ini"},
      {"HOME unset", false, nullptr, nullptr, ""},
      {"HOME relative", false, "cfg", "home/u", ""},
      {"HOME empty", false, nullptr, "", ""},
  };
  for (const Row& row : rows) {
    // Names the row in any failure message, since all rows share one assertion.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(UserSettingsFile(row.startFolderHasFile, row.xdgConfigHome, row.home), row.expected);
  }
}

// A start-up folder and a configuration folder of their own, the environment
// pointing at the latter and put back afterwards.
class SettingsLocation : public ::testing::Test {
 protected:
  // MonitorState is shared by every test, so each test gets a fresh temporary tree and starts with
  // no settings path left over from an earlier test.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "korvane-location-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in the buffer in place, so pattern holds the real folder name
    // only after this call succeeds.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directory(root_ / "start");
    // The trailing slash lets the tests append "Korvane.ini" directly to start_.
    start_ = (root_ / "start").string() + "/";
    MonitorState.StartFolder = start_;
    MonitorState.SettingsFile.clear();
  }
  // The error_code overload keeps a failed clean-up from throwing out of TearDown.
  void TearDown() override {
    MonitorState.SettingsFile.clear();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Two levels that do not exist yet, so a first save has to create config, deeper and Korvane
  // itself.
  std::string ConfigHome() const { return (root_ / "config" / "deeper").string(); }
  std::string UserFile() const { return ConfigHome() + "/Korvane/Korvane.ini"; }

  fs::path root_;
  std::string start_;
  // By default XDG_CONFIG_HOME is unset and HOME points nowhere, so the real user's folders never
  // leak into a result.
  ScopedEnv xdg_{"XDG_CONFIG_HOME", nullptr};
  ScopedEnv home_{"HOME", "/nonexistent-home"};
};

TEST_F(SettingsLocation, AnythingNamedLikeTheFileInTheStartFolderKeepsTheSettingsThere) {
  ScopedEnv xdg("XDG_CONFIG_HOME", ConfigHome().c_str());
  EXPECT_EQ(LocateSettingsFile(start_), UserFile());
  std::ofstream(start_ + "Korvane.ini") << "[MidiSet]\n";
  EXPECT_EQ(LocateSettingsFile(start_), "");
  // The name has to be free again before the link can be made.
  fs::remove(start_ + "Korvane.ini");
  // A link, even one that leads nowhere, is the user's choice of file too.
  fs::create_symlink(root_ / "elsewhere.ini", start_ + "Korvane.ini");
  EXPECT_EQ(LocateSettingsFile(start_), "");
}

TEST_F(SettingsLocation, HomeIsUsedWhenXdgConfigHomeIsUnset) {
  // XDG_CONFIG_HOME is still unset by the fixture, so HOME plus ".config" decides the path.
  ScopedEnv home("HOME", root_.c_str());
  EXPECT_EQ(LocateSettingsFile(start_), (root_ / ".config/Korvane/Korvane.ini").string());
}

// SaveSettings writes wherever MonitorState.SettingsFile points. LoadSettings then reads the
// values back from the same path after they have been zeroed.
TEST_F(SettingsLocation, TheFirstWriteMakesThePrivateFoldersAndTheNextStartReadsIt) {
  MonitorState.SettingsFile = UserFile();
  MonitorState.InPortIndex = 3;
  MonitorState.WinLeft = -20;
  SaveSettings();

  ASSERT_TRUE(fs::is_regular_file(UserFile()));
  for (const fs::path& folder : {root_ / "config", root_ / "config/deeper/Korvane"}) {
    SCOPED_TRACE(folder.string());
    // Masking with perms::all drops special bits such as an inherited setgid. What is left must be
    // owner-only, 0700.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  }
  // Nothing may land in the start folder when the per-user file is in use.
  EXPECT_TRUE(fs::is_empty(root_ / "start"));

  MonitorState.InPortIndex = 0;
  MonitorState.WinLeft = 0;
  LoadSettings();
  EXPECT_EQ(MonitorState.InPortIndex, 3);
  EXPECT_EQ(MonitorState.WinLeft, -20);
}

// Because root_/config is a regular file, the folders cannot be created, and the save throws the
// same EIniFileException text as any other failed write.
TEST_F(SettingsLocation, AFolderThatCannotBeMadeGivesTheUsualRefusal) {
  // A plain file where the configuration folder should be.
  std::ofstream(root_ / "config") << "not a folder";
  MonitorState.SettingsFile = UserFile();
  try {
    SaveSettings();
    FAIL() << "the write was not refused";
  } catch (const EIniFileException& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + UserFile());
  }
}

}  // namespace
}  // namespace korvane
