// Recording in the window: File > Record MIDI File... takes every message
// the input delivers, whatever the log shows; the history saved as a MIDI
// file; the log saved as CSV. Files are read back by mido and Python's csv
// module, not by our own code.
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "monitor/ui/filedialog.h"
#include "monitor/ui/window_fixture.h"
#include "support/midi_recording.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing::ReadMidiFile;
using testing::TReadBack;
using Bytes = std::vector<std::uint8_t>;

class RecordingTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    previousDialogHook_ = SetFileDialogHook([this](TFileDialog& dialog) {
      if (nextName_.empty()) return false;
      dialog.FileName = nextName_;
      dialog.FilterIndex = nextFilter_;
      return true;
    });
  }
  void TearDown() override {
    SetFileDialogHook(std::move(previousDialogHook_));
    WindowTest::TearDown();
  }
  std::string InFolder(const std::string& name) const {
    return (fs::path(folder_.path().toStdString()) / name).string();
  }
  // Event kinds and bytes as the reader saw them, with times from the first.
  static std::vector<std::string> Events(const TReadBack& back) {
    std::vector<std::string> events;
    for (const auto& e : back.Events) {
      std::ostringstream text;
      text << e.Tick - back.Events.front().Tick << ' ' << e.Kind;
      for (const std::uint8_t b : e.Bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", b);
        text << hex;
      }
      events.push_back(text.str());
    }
    return events;
  }

  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string nextName_;
  int nextFilter_ = 1;
  FileDialogHook previousDialogHook_;
};

TEST_F(RecordingTest, RecordsEveryMessageWhateverTheLogShows) {
  TMonitorForm& form = Start();
  TRecordingController& recording = *form.Recording;
  // After every item the File menu had.
  const QList<QAction*> items = Probe(form).File1()->actions();
  ASSERT_GE(items.size(), 2);
  EXPECT_EQ(items[items.size() - 2], recording.RecordMidiFile1);
  EXPECT_EQ(items.back(), recording.SaveHistoryMidiFile1);
  EXPECT_EQ(ShownText(recording.RecordMidiFile1), "Record MIDI File...");
  EXPECT_EQ(ShownText(recording.SaveHistoryMidiFile1), "Save History as MIDI File...");

  // The log hides clock and Active Sensing (Show AS is off); the recording
  // takes them all the same.
  Probe(form).HideClock1()->trigger();
  nextName_ = InFolder("take.mid");
  recording.RecordMidiFile1->trigger();
  EXPECT_TRUE(reports_.empty()) << reports_.front();
  EXPECT_EQ(ShownText(recording.RecordMidiFile1), "Stop Recording");
  EXPECT_TRUE(recording.Lrecording->isVisibleTo(&form));
  EXPECT_EQ(recording.Lrecording->text(), "Recording: 0 events, 0:00");

  driver_->FeedShort(0x643C90, 1000);
  driver_->FeedShort(0xF8, 1010);
  driver_->FeedShort(0xFE, 1020);
  driver_->FeedShort(0x23F1, 1030);  // a quarter frame ends the log's handler
  driver_->FeedShort(0x23F1, 1031);
  driver_->SyncAndProcess();
  FeedSysex({0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7});  // stamped 0x1234
  driver_->FeedShort(0x003C80, 5000);
  driver_->SyncAndProcess();
  EXPECT_EQ(recording.Messages(), 7u);

  recording.RecordMidiFile1->trigger();
  EXPECT_EQ(ShownText(recording.RecordMidiFile1), "Record MIDI File...");
  EXPECT_FALSE(recording.Lrecording->isVisibleTo(&form));
  EXPECT_EQ(form.StatusText(), QString::fromStdString("Recorded: 7 events to " + nextName_));
  const TReadBack back = ReadMidiFile(nextName_);
  ASSERT_TRUE(back.Read) << back.Error;
  EXPECT_EQ(Events(back),
            (std::vector<std::string>{"0 message 90 3C 64", "10 escape F8", "20 escape FE",
                                      "30 escape F1 23", "31 escape F1 23",
                                      "3660 sysex F0 7E 7F 06 01 F7", "4000 message 80 3C 00"}));

  // A file that cannot be made is told, and nothing records.
  nextName_ = folder_.path().toStdString();
  recording.RecordMidiFile1->trigger();
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_NE(reports_[0].find("The recording could not be started"), std::string::npos);
  EXPECT_FALSE(recording.Recording());
}

TEST_F(RecordingTest, ExitEndsTheRecordingWithTheFileKept) {
  TMonitorForm& form = Start();
  nextName_ = InFolder("exit.mid");
  form.Recording->RecordMidiFile1->trigger();
  Feed({0x643C90, 0x003C80});
  Probe(form).Exit1()->trigger();
  const TReadBack back = ReadMidiFile(nextName_);
  ASSERT_TRUE(back.Read) << back.Error;
  EXPECT_EQ(Events(back), (std::vector<std::string>{"0 message 90 3C 64", "0 message 80 3C 00"}));
}

TEST_F(RecordingTest, SaveHistoryAsMidiFileWritesWhatTheHistoryHolds) {
  TMonitorForm& form = Start();
  driver_->FeedShort(0x643C90, 100);
  driver_->FeedShort(0xF8, 150);
  driver_->FeedShort(0x003C80, 400);
  driver_->SyncAndProcess();
  nextName_ = InFolder("history.mid");
  form.Recording->SaveHistoryMidiFile1->trigger();
  EXPECT_TRUE(reports_.empty()) << reports_.front();
  EXPECT_EQ(form.StatusText(), QString::fromStdString("History saved: 3 events to " + nextName_));
  const TReadBack back = ReadMidiFile(nextName_);
  ASSERT_TRUE(back.Read) << back.Error;
  EXPECT_EQ(Events(back), (std::vector<std::string>{"0 message 90 3C 64", "50 escape F8",
                                                    "300 message 80 3C 00"}));
}

constexpr char kCsvReader[] =
    "import csv, sys\n"
    "for row in csv.reader(open(sys.argv[1], newline='')):\n"
    "    print('|'.join(row))\n";

TEST_F(RecordingTest, SaveLogWritesCsvForTheLinesShown) {
  TMonitorForm& form = Start();
  Probe(form).HideClock1()->trigger();  // the filter applies as it does to the log
  Probe(form).Decoded1()->trigger();
  driver_->FeedShort(0x643C90, 100);
  driver_->FeedShort(0xF8, 150);
  driver_->SyncAndProcess();
  FeedSysex({0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7});
  // Chosen by the dialog's filter ...
  nextName_ = InFolder("log");
  nextFilter_ = 2;
  EXPECT_EQ(Probe(form).SaveLogDialog1()->Filter, "Text files|*.txt|CSV|*.csv|All Files|*.*");
  Probe(form).SaveLog1()->trigger();
  EXPECT_TRUE(reports_.empty()) << reports_.front();
  const std::string path = nextName_ + ".csv";  // a bare name gets the form's extension
  // ... or by the name's extension.
  nextName_ = InFolder("log.CSV");
  nextFilter_ = 1;
  Probe(form).SaveLog1()->trigger();
  EXPECT_EQ(ReadFile(path), ReadFile(nextName_));

  const std::string command =
      "/usr/bin/python3 -c \"" + std::string(kCsvReader) + "\" '" + path + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string rows;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) rows.append(chunk, n);
  ASSERT_EQ(::pclose(pipe), 0) << rows;
  std::istringstream lines(rows);
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  ASSERT_EQ(got.size(), 3u) << rows;
  EXPECT_EQ(got[0], "Time (ms)|Status|Data|Description|Decoded");
  EXPECT_EQ(got[1], "100|90|3C 64|Note On|ch 1, C4, velocity 100");
  const std::string sysex = "4660|F0|F0 41 10 42 12 40 00 7F 00 41 F7|Sysex (11)|";
  EXPECT_EQ(got[2].substr(0, sysex.size()), sysex);
  // The decoded column as the log shows it, commas and all.
  const QString shown = Probe(form).Memo1()->Text(Probe(form).Memo1()->EndLine() - 1);
  EXPECT_TRUE(shown.endsWith(QString::fromStdString(got[2].substr(sysex.size()))))
      << shown.toStdString();
}

}  // namespace
}  // namespace korvane
