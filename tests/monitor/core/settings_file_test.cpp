// The settings file: value texts, a file written from nothing, other lines
// kept byte for byte, and writes the file system refuses.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "monitor/core/inifile.h"
#include "monitor/core/monitorstate.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// A fresh folder for the settings file; MonitorState.StartFolder points at it.
class SettingsFile : public ::testing::Test {
 protected:
  // Each test gets its own folder. On Windows it is named from the process id and a count, and
  // removed first so a folder left under that name cannot make create_directory fail. Elsewhere
  // mkdtemp makes a folder with a unique name.
  void SetUp() override {
#ifdef _WIN32
    // One test process at a time per name: the process number and a count.
    static int made = 0;
    const fs::path folder =
        fs::temp_directory_path() /
        ("korvane-settings-" + std::to_string(::_getpid()) + "-" + std::to_string(++made));
    fs::remove_all(folder);
    ASSERT_TRUE(fs::create_directory(folder));
    // The trailing slash lets Path() and other file names be appended straight to it.
    folder_ = folder.string() + "/";
#else
    std::string pattern = (fs::temp_directory_path() / "korvane-settings-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern + "/";
#endif
    // MonitorState is shared by every test, so the port names are cleared here to keep one test's
    // names out of the next test's save.
    MonitorState.StartFolder = folder_;
    MonitorState.InPortName.clear();
    MonitorState.OutPortName.clear();
  }
  void TearDown() override {
    std::error_code ec;
    // The owner's rights are added back before removing, in case a test left the folder without
    // them. Errors go to ec, so cleanup never throws.
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(folder_, ec);
  }

  std::string Path() const {
    return folder_ + "Korvane.ini";
  }

  void WriteFile(const std::string& path, const std::string& text) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good());
  }

  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Names in the folder, so a left-over temporary file shows.
  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder_))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Sets the seven values saved to section MidiSet, so a test's results do not depend on values
  // left by an earlier test.
  static void SetAllSeven(std::int32_t in1, std::int32_t in2, std::int32_t out, std::int32_t left,
                          std::int32_t top, std::uint8_t frames, std::uint8_t tc) {
    MonitorState.InPortIndex = in1;
    MonitorState.InPort2Index = in2;
    MonitorState.OutPortIndex = out;
    MonitorState.WinLeft = left;
    MonitorState.WinTop = top;
    MonitorState.ShowFrames = frames;
    MonitorState.TcView = tc;
  }

  std::string folder_;
};

// The rows pin down these rules. Decimal numbers may carry a + or -, hex numbers follow 0x, 0X or
// $, and blanks around the number are allowed. Trailing text, any other form, or a value outside
// 32 bits reads as the default 0. Hex wraps into the signed range, so $FFFFFFFF is -1, and leading
// zeros do not count against length. A boolean is 1 for any nonzero integer and 0 otherwise,
// "true" included.
struct ValueTextRow {
  std::string text;
  std::int32_t left;
  std::uint8_t frames;
};

// The same value text under "Left" (an integer) and "Frames" (a boolean).
const ValueTextRow kValueTexts[] = {
    {"-20", -20, 1},
    {"0x20", 32, 1},
    {"0X20", 32, 1},
    {"$20", 32, 1},
    {"$aB", 0xab, 1},
    {" 15", 15, 1},
    {"15 \t", 15, 1},
    {"+7", 7, 1},
    {"0", 0, 0},
    {"15px", 0, 0},
    {"", 0, 0},
    {"2", 2, 1},
    {"-1", -1, 1},
    {"true", 0, 0},
    {"1 5", 0, 0},
    {"-$20", 0, 0},
    {"$", 0, 0},
    {"0x", 0, 0},
    {"0x-5", 0, 0},
    {"-", 0, 0},
    {"2147483647", 2147483647, 1},
    {"-2147483648", -2147483647 - 1, 1},
    {"2147483648", 0, 0},
    {"-2147483649", 0, 0},
    {"99999999999999999999", 0, 0},
    {"$FFFFFFFF", -1, 1},
    {"$0000000000000010", 16, 1},
    {"$100000000", 0, 0},
    {std::string(1100, '0') + "12", 12, 1},
};

TEST_F(SettingsFile, ValueTextsReadAsIntegersAndBooleans) {
  for (const ValueTextRow& row : kValueTexts) {
    SCOPED_TRACE("value text \"" + row.text + "\"");
    WriteFile(Path(), "[MidiSet]\nLeft=" + row.text + "\nFrames=" + row.text + "\n");
    // These values differ from every row's result, so each check shows that loading set the field.
    MonitorState.WinLeft = 12345;
    MonitorState.ShowFrames = 7;
    LoadSettings();
    EXPECT_EQ(MonitorState.WinLeft, row.left);
    EXPECT_EQ(MonitorState.ShowFrames, row.frames);

    // Booleans go back as 1 or 0, whatever text they were read from.
    SaveSettings();
    const std::string saved = ReadFile(Path());
    EXPECT_NE(saved.find(std::string("Frames=") + (row.frames ? "1" : "0") + "\n"),
              std::string::npos)
        << saved;
  }
}

TEST_F(SettingsFile, NoFileGivesDefaultsAndTheFirstSaveWritesAllSevenInOrder) {
  // Nonzero values, so the load below must put the defaults back.
  SetAllSeven(5, 6, 7, 8, 9, 1, 1);
  LoadSettings();
  EXPECT_EQ(MonitorState.InPortIndex, 0);
  EXPECT_EQ(MonitorState.InPort2Index, 0);
  EXPECT_EQ(MonitorState.OutPortIndex, 0);
  EXPECT_EQ(MonitorState.WinLeft, 0);
  EXPECT_EQ(MonitorState.WinTop, 0);
  EXPECT_EQ(MonitorState.ShowFrames, 0);
  EXPECT_EQ(MonitorState.TcView, 0);
  EXPECT_FALSE(fs::exists(Path())) << "reading must not create the file";

  SetAllSeven(3, -7, 2, -20, 45, 0, 1);
#ifdef _WIN32
  SaveSettings();
#else
  // umask returns the mask it replaces, so setting 022 again yields 022 only if the save left the
  // mask as it found it. Under mask 022 a new file gets mode 0644, which the permission check
  // below expects.
  const mode_t oldMask = ::umask(022);
  SaveSettings();
  EXPECT_EQ(::umask(oldMask), 022) << "the process's mask is left as it was";
#endif
  EXPECT_EQ(
      ReadFile(Path()),
      "[MidiSet]\nMidi_In1=3\nMidi_In2=-7\nMidi_Out=2\nLeft=-20\nTop=45\nTCstate=1\nFrames=0\n");
  // Only the settings file is there; no temporary file is left.
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"Korvane.ini"});
#ifndef _WIN32  // Windows files have no mode bits of this kind
  EXPECT_EQ(fs::status(Path()).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                  fs::perms::group_read | fs::perms::others_read);
#endif
}

TEST_F(SettingsFile, SaveKeepsEveryOtherLineByteForByte) {
  // Line ends of the file's own kind, a BOM, comments, odd lines, our keys in
  // other sections and in other letter case, a second MidiSet section, and no
  // line end at the very end.
  const std::string before =
      "\xEF\xBB\xBF; made by hand\r\n"
      "Left=1\r\n"
      "[Other]\r\n"
      "Left = 99 \r\n"
      "odd line without equals\r\n"
      "\r\n"
      "  [ midiset ]  \r\n"
      "  left =  5  \r\n"
      "; Top=3\r\n"
      "Extra=keep me\r\n"
      "FRAMES=true\r\n"
      "Midi_In2\r\n"
      "\r\n"
      "\r\n"
      "[Last]\r\n"
      "[MidiSet]\r\n"
      "Top=77\r\n"
      "tail=no line end";
  const std::string after =
      "\xEF\xBB\xBF; made by hand\r\n"
      "Left=1\r\n"
      "[Other]\r\n"
      "Left = 99 \r\n"
      "odd line without equals\r\n"
      "\r\n"
      "  [ midiset ]  \r\n"
      "left=-4\r\n"
      "; Top=3\r\n"
      "Extra=keep me\r\n"
      "FRAMES=1\r\n"
      "Midi_In2\r\n"
      "Midi_In1=1\r\n"
      "Midi_In2=2\r\n"
      "Midi_Out=3\r\n"
      "Top=10\r\n"
      "TCstate=0\r\n"
      "\r\n"
      "\r\n"
      "[Last]\r\n"
      "[MidiSet]\r\n"
      "Top=77\r\n"
      "tail=no line end";
  WriteFile(Path(), before);
#ifndef _WIN32
  ASSERT_EQ(::chmod(Path().c_str(), 0640), 0);
#endif

  // Keys and section names match regardless of letter case and surrounding blanks, so "  left =  5
  // " gives 5. FRAMES=true is no integer and reads as 0.
  LoadSettings();
  EXPECT_EQ(MonitorState.WinLeft, 5);
  EXPECT_EQ(MonitorState.WinTop, 0) << "only the first MidiSet section counts";
  EXPECT_EQ(MonitorState.ShowFrames, 0);

  SetAllSeven(1, 2, 3, -4, 10, 1, 0);
  SaveSettings();
  // Only the first MidiSet section is rewritten. Lines of its keys are replaced but keep the key's
  // own letter case, here left and FRAMES. Missing keys are added after the section's last line
  // with content, before its blank lines. "Midi_In2" without an equals sign is not taken as that
  // key, so Midi_In2 is added as well.
  EXPECT_EQ(ReadFile(Path()), after);
#ifndef _WIN32
  // The mode 0640 set before the save is kept.
  EXPECT_EQ(fs::status(Path()).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"Korvane.ini"});
}

TEST_F(SettingsFile, MissingSectionIsAddedAfterALastLineWithoutLineEnd) {
  // The last line has no line end, so one of the file's own kind (LF here) is added before the new
  // section.
  WriteFile(Path(), "[Other]\nx=1");
  SetAllSeven(0, 0, 0, 0, 0, 0, 0);
  SaveSettings();
  EXPECT_EQ(ReadFile(Path()),
            "[Other]\nx=1\n[MidiSet]\nMidi_In1=0\nMidi_In2=0\nMidi_Out=0\nLeft=0\nTop=0\n"
            "TCstate=0\nFrames=0\n");
}

// Lines end in CR LF, LF or a lone CR; lines added end as the line they
// follow, or a new section as the file's first line, and never join a CR
// before them into a CR LF.
TEST_F(SettingsFile, EveryLineEndReadsAndAddedLinesEndAsTheFilesDo) {
  const struct {
    const char* name;
    std::string before;
    std::string after;
  } rows[] = {
      {"lone CR", "; old\r[MidiSet]\rLeft=5\rTop=6\r\r[Other]\rx=1\r",
       "; old\r[MidiSet]\rLeft=7\rTop=6\rFrames=1\r\r[Other]\rx=1\r[Korvane]\rInName=In\r"},
      {"lone CR, no line end at the end", "[MidiSet]\rTop=6\rLeft=5",
       "[MidiSet]\rTop=6\rLeft=7\rFrames=1\r[Korvane]\rInName=In\r"},
      {"mixed", "; a\r[MidiSet]\nLeft=5\nTop=6\n\n[Other]\r\n",
       "; a\r[MidiSet]\nLeft=7\nTop=6\nFrames=1\n\n[Other]\r\n[Korvane]\rInName=In\r"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // TIniText works on text in memory, with no file involved.
    TIniText ini(row.before);
    EXPECT_EQ(ini.ReadInteger("MidiSet", "Left", 0), 5);
    EXPECT_EQ(ini.ReadInteger("midiset", "TOP", 0), 6);
    ini.WriteInteger("MidiSet", "Left", 7);
    ini.WriteBool("MidiSet", "Frames", true);
    ini.WriteString("Korvane", "InName", "In");
    // In the mixed row the first line ends in a lone CR, so the new Korvane section ends its lines
    // in CR, while Frames, added after Top=6, takes that line's LF.
    EXPECT_EQ(ini.Text(), row.after);
    // What was written reads back.
    EXPECT_EQ(ini.ReadInteger("MidiSet", "Left", 0), 7);
    EXPECT_TRUE(ini.ReadBool("MidiSet", "Frames", false));
    EXPECT_EQ(ini.ReadString("Korvane", "InName"), "In");
  }
}

// A file that is not text (UTF-16, NUL bytes) holds nothing of ours that can
// be read, and is never written: its bytes stay as they were.
TEST_F(SettingsFile, AFileThatIsNotTextIsLeftAlone) {
  auto utf16 = [](const std::string& text, bool littleEndian) {
    std::string out = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
    // Each character becomes two bytes with a zero, after the byte order mark for the chosen
    // order.
    for (char c : text) out += littleEndian ? std::string{c, '\0'} : std::string{'\0', c};
    return out;
  };
  const std::string text = "[MidiSet]\r\nLeft=5\r\n";
  const struct {
    const char* name;
    std::string bytes;
  } rows[] = {
      {"UTF-16 LE", utf16(text, true)},
      {"UTF-16 BE", utf16(text, false)},
      {"a NUL byte", "[MidiSet]\nLeft=5\n" + std::string(1, '\0') + "\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFile(Path(), row.bytes);
    MonitorState.WinLeft = 9;
    LoadSettings();
    // Nothing is read from the file, so Left takes its default 0 over the 9 set before.
    EXPECT_EQ(MonitorState.WinLeft, 0);
    MonitorState.WinLeft = 4;
    // The save throws rather than rewrite the file.
    EXPECT_THROW(SaveSettings(), EIniFileException);
    EXPECT_EQ(ReadFile(Path()), row.bytes);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"Korvane.ini"});
  }
}

TEST_F(SettingsFile, PortNamesLiveInASectionOfTheirOwnAndTouchNoOtherByte) {
  // Section MidiSet, other sections and the line ends stay as they are; the
  // names go to section Korvane, made at the end or updated where it is.
  const struct {
    const char* name;
    std::string before;
    std::string in, out;
    std::string after;
  } rows[] = {
      {"a file without our section",
       "[MidiSet]\r\nMidi_In1=0\r\nMidi_In2=0\r\nMidi_Out=0\r\nLeft=0\r\nTop=0\r\n"
       "TCstate=0\r\nFrames=0\r\n[Other]\r\nInName=theirs\r\n",
       "jack_midiseq:out", "Korvane Thru",
       "[MidiSet]\r\nMidi_In1=0\r\nMidi_In2=0\r\nMidi_Out=0\r\nLeft=0\r\nTop=0\r\n"
       "TCstate=0\r\nFrames=0\r\n[Other]\r\nInName=theirs\r\n"
       "[Korvane]\r\nInName=jack_midiseq:out\r\nOutName=Korvane Thru\r\n"},
      {"our section first, with a key of a later version",
       "[Korvane]\nInName = old\nFuture=1\n\n[MidiSet]\nMidi_In1=0\nMidi_In2=0\nMidi_Out=0\n"
       "Left=0\nTop=0\nTCstate=0\nFrames=0\n",
       "In B", "Out = A",
       "[Korvane]\nInName=In B\nFuture=1\nOutName=Out = A\n\n[MidiSet]\nMidi_In1=0\nMidi_In2=0\n"
       "Midi_Out=0\nLeft=0\nTop=0\nTCstate=0\nFrames=0\n"},
      {"nothing chosen keeps the names stored",
       "[MidiSet]\nMidi_In1=0\nMidi_In2=0\nMidi_Out=0\nLeft=0\nTop=0\nTCstate=0\nFrames=0\n"
       "[Korvane]\nInName=gone for now\n",
       "", "",
       "[MidiSet]\nMidi_In1=0\nMidi_In2=0\nMidi_Out=0\nLeft=0\nTop=0\nTCstate=0\nFrames=0\n"
       "[Korvane]\nInName=gone for now\n"},
      {"a name with a line break is not written",
       "[MidiSet]\nMidi_In1=0\nMidi_In2=0\nMidi_Out=0\nLeft=0\nTop=0\nTCstate=0\nFrames=0\n",
       "two\nlines", "",
       "[MidiSet]\nMidi_In1=0\nMidi_In2=0\nMidi_Out=0\nLeft=0\nTop=0\nTCstate=0\nFrames=0\n"},
  };
  // Empty names leave a stored name alone, and a name with a line break is left out. A name may
  // hold an equals sign, since "OutName=Out = A" reads back as "Out = A".
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFile(Path(), row.before);
    LoadSettings();
    SetAllSeven(0, 0, 0, 0, 0, 0, 0);
    MonitorState.InPortName = row.in;
    MonitorState.OutPortName = row.out;
    SaveSettings();
    EXPECT_EQ(ReadFile(Path()), row.after);
  }
  // And back: the names as written, blanks around "=" aside.
  LoadSettings();
  // The section name is in other letter case, and the blanks around the value are trimmed.
  WriteFile(Path(), "[korvane]\nInName = In B \nOutName=Out = A\n");
  LoadSettings();
  EXPECT_EQ(MonitorState.InPortName, "In B");
  EXPECT_EQ(MonitorState.OutPortName, "Out = A");
  // The file has no Korvane section, so loading clears the name read before.
  WriteFile(Path(), "[MidiSet]\nMidi_In1=1\n");
  LoadSettings();
  EXPECT_EQ(MonitorState.InPortName, "");
}

TEST_F(SettingsFile, MidiIn2GoesThroughAStartAndACloseUnchanged) {
  const struct {
    const char* line;
    const char* written;
  } rows[] = {
      {"Midi_In2=-123456\n", "Midi_In2=-123456\n"},
      {"Midi_In2=$7FFFFFFF\n", "Midi_In2=2147483647\n"},
      {"", "Midi_In2=0\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    // Midi_In1 gives the file a MidiSet section whether or not the row adds a Midi_In2 line.
    WriteFile(Path(), std::string("[MidiSet]\nMidi_In1=4\n") + row.line);
    LoadSettings();
    SaveSettings();
    EXPECT_NE(ReadFile(Path()).find(row.written), std::string::npos) << ReadFile(Path());
  }
}

TEST_F(SettingsFile, SaveGoesThroughASymbolicLinkToItsFile) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links need a privilege on Windows; the save replaces the link there";
#else
  const std::string real = folder_ + "real.ini";
  WriteFile(real, "[MidiSet]\nLeft=1\n");
  // A relative link to real.ini in the same folder.
  ASSERT_EQ(::symlink("real.ini", Path().c_str()), 0);
  MonitorState.WinLeft = 9;
  SaveSettings();
  // The link stays a link, and its target receives the new value.
  EXPECT_TRUE(fs::is_symlink(Path()));
  EXPECT_NE(ReadFile(real).find("Left=9\n"), std::string::npos);
#endif
}

// Refusals that hold for root too: CI runs as root, where permission bits
// alone refuse nothing.
class RefusedSave : public SettingsFile {
 protected:
  void ExpectRefused(const std::string& path) {
    try {
      SaveSettings();
      ADD_FAILURE() << "the save was not refused";
    } catch (const EIniFileException& e) {
      // The message names the settings file's full path.
      EXPECT_STREQ(e.what(), ("Unable to write to " + path).c_str());
    }
  }
};

TEST_F(RefusedSave, WhenTheSettingsFolderIsAFile) {
  const std::string plain = folder_ + "plain";
  WriteFile(plain, "not a folder\n");
  // The settings path lies beneath a plain file, so no save can create it.
  MonitorState.StartFolder = plain + "/";
  ExpectRefused(plain + "/Korvane.ini");
  EXPECT_EQ(ReadFile(plain), "not a folder\n");
}

TEST_F(RefusedSave, WhenTheFileIsReadOnly) {
  const std::string old = "[MidiSet]\nLeft=3\n";
  WriteFile(Path(), old);
  // On Windows: the read-only attribute.
  fs::permissions(Path(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  MonitorState.WinLeft = 4;
  ExpectRefused(Path());
  EXPECT_EQ(ReadFile(Path()), old);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"Korvane.ini"});
  fs::permissions(Path(), fs::perms::owner_write, fs::perm_options::add);  // so it can go
}

TEST_F(RefusedSave, WhenTheSettingsPathIsAFolder) {
  ASSERT_TRUE(fs::create_directory(Path()));
  // A folder stands under the file's name; it must survive the refused save.
  ExpectRefused(Path());
  EXPECT_TRUE(fs::is_directory(Path()));
}

TEST_F(RefusedSave, WhenTheSettingsPathIsAPipeWithoutHangingTheStart) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no named pipes in the file system's folders";
#else
  // A named pipe stands under the file's name. Opening a pipe for reading can wait for a writer,
  // so the load must not block; it reads nothing and leaves Left at its default 0.
  ASSERT_EQ(::mkfifo(Path().c_str(), 0644), 0);
  MonitorState.WinLeft = 4;
  LoadSettings();
  EXPECT_EQ(MonitorState.WinLeft, 0);
  ExpectRefused(Path());
#endif
}

TEST_F(RefusedSave, WhenTheDiskFillsInTheMiddleKeepsTheOldFileWhole) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no file size limit to fail a write part way through";
#else
  // A file size limit fails the write part way through, as a full disk would.
  const std::string old = "[MidiSet]\nLeft=3\n; " + std::string(200, 'x') + "\n";
  // The old file is about 220 bytes, larger than the 100-byte limit set below, so writing the new
  // one fails part way.
  WriteFile(Path(), old);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the process.
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
  rlimit small = saved;
  // Only the soft limit is lowered, so the saved limits can be set back afterwards.
  small.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  MonitorState.WinLeft = 4;
  ExpectRefused(Path());
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &previous, nullptr);
  // The old file is still whole, and no partly written temporary file remains.
  EXPECT_EQ(ReadFile(Path()), old);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"Korvane.ini"});
#endif
}

}  // namespace
}  // namespace korvane
