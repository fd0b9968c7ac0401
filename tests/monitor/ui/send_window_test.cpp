// File > Send SYX over the scripted driver: the refusals, the messages of the
// buffer byte for byte and in order, the progress dialog, Cancel, a driver
// error, and the pause kept in the settings file.
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <functional>
#include <optional>

#include "monitor/core/sysexsend.h"
#include "monitor/ui/sendsyxf.h"
#include "monitor/ui/window_fixture.h"

namespace korvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Sysex(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>((i * 7 + seed) & 0x7F);
  bytes.front() = 0xF0;
  bytes.back() = 0xF7;
  return bytes;
}

class SendTest : public WindowTest {
 protected:
  // Three messages with bytes around them that must not go out.
  const std::vector<Bytes> messages_ = {{0xF0, 0x7D, 0x01, 0xF7}, Sysex(3000, 5), Sysex(100, 9)};

  void FillBuffer(const std::vector<Bytes>& parts) {
    std::size_t at = 0;
    for (const Bytes& part : parts) {
      std::copy(part.begin(), part.end(), MonitorState.DumpBuffer.begin() + at);
      at += part.size();
    }
    MonitorState.DumpCount = static_cast<std::int32_t>(at);
    // Filled here rather than by a command: the window is told, as a command
    // tells it.
    if (form_) form_->UpdateSendSyx();
  }
  void FillWithMessagesAndJunk() {
    FillBuffer({{0x12}, messages_[0], messages_[1], {0x90, 0x3C}, messages_[2]});
  }

  // Dispatches the driver's notices and runs the window's timers until `done`.
  bool PumpUntil(const std::function<bool()>& done, int limitMs = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
      if (clock.elapsed() > limitMs) return false;
      driver_->SyncAndProcess();
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
  }
};

TEST_F(SendTest, NothingIsSentWithoutAnOpenOutputOrAValidMessage) {
  struct Row {
    const char* name;
    bool closeOutput;
    Bytes buffer;
    std::string report;
  };
  // The closed output last: the rows before it use the open one.
  const std::vector<Row> rows = {
      {"empty buffer", false, {}, kNoValidSysexText},
      {"message without its F7", false, {0xF0, 0x01, 0x02}, kNoValidSysexText},
      {"broken message", false, {0xF0, 0x01, 0x90, 0x3C, 0x40}, kNoValidSysexText},
      {"output closed", true, {0xF0, 0x01, 0xF7}, "There is no output port open"},
  };
  TMonitorForm& form = Start();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    reports_.clear();
    if (row.closeOutput) Probe(form).Close1()->trigger();
    FillBuffer({row.buffer});
    QAction* send = Probe(form).SendSYX1();
    send->trigger();
    if (row.report == kNoValidSysexText) {
      // Nothing to send: the item is greyed, its tooltip says why.
      EXPECT_FALSE(send->isEnabled());
      EXPECT_EQ(send->toolTip().toStdString(), row.report);
      EXPECT_TRUE(reports_.empty());
    } else {
      ASSERT_EQ(reports_.size(), 1u);
      EXPECT_EQ(reports_[0].rfind(row.report, 0), 0u) << reports_[0];
    }
    EXPECT_FALSE(form.Sending());
    EXPECT_TRUE(driver_->SentLong().empty());
  }
}

TEST_F(SendTest, TheMessagesGoOutWholeAndInOrderWithTheProgressShown) {
  TMonitorForm& form = Start();
  // A pause long enough for each message's progress to be seen.
  form.SetSendDelay(20);
  FillWithMessagesAndJunk();
  Probe(form).SendSYX1()->trigger();
  ASSERT_TRUE(form.Sending());
  // The first message is on its way, its done notice not yet taken in.
  TSendSyxForm& dialog = *Probe(form).SendForm();
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_FALSE(dialog.isModal());
  EXPECT_EQ(dialog.LProgress->text(), "Message 1 of 3, 4 bytes sent");
  EXPECT_EQ(dialog.Progress->maximum(), 3104);
  EXPECT_EQ(dialog.Progress->value(), 4);
  QStringList seen;
  ASSERT_TRUE(PumpUntil([&] {
    if (Probe(form).SendForm() != nullptr &&
        !seen.contains(Probe(form).SendForm()->LProgress->text()))
      seen << Probe(form).SendForm()->LProgress->text();
    return !form.Sending();
  }));
  EXPECT_EQ(seen, (QStringList{"Message 1 of 3, 4 bytes sent", "Message 2 of 3, 3,004 bytes sent",
                               "Message 3 of 3, 3,104 bytes sent"}));
  EXPECT_EQ(driver_->SentLong(), messages_);
  EXPECT_EQ(form.StatusText(),
            "3 of 3 messages (3104 of 3104 bytes) sent; 3 bytes outside complete messages were "
            "left out");
  EXPECT_TRUE(reports_.empty()) << reports_.front();
}

// While the dialog waits out the pause, the window logs input and refuses what
// would change the buffer; Cancel ends the sending before the next message.
TEST_F(SendTest, CancelStopsBeforeTheNextMessageAndTheWindowWorksMeanwhile) {
  TMonitorForm& form = Start();
  form.SetSendDelay(2000);
  FillWithMessagesAndJunk();
  const Bytes before(MonitorState.DumpBuffer.begin(),
                     MonitorState.DumpBuffer.begin() + MonitorState.DumpCount);
  Probe(form).SendSYX1()->trigger();
  ASSERT_TRUE(form.Sending());
  ASSERT_TRUE(PumpUntil([&] { return form.MidiOutput1->LongMessagesInFlight() == 0; }));

  Feed({0x403C90});
  EXPECT_TRUE(MemoLines().contains(Line(0x403C90)));
  for (QAction* action : {Probe(form).OpenSYX1(), Probe(form).Recv1()}) {
    reports_.clear();
    action->trigger();
    ASSERT_EQ(reports_.size(), 1u) << action->text().toStdString();
    EXPECT_EQ(reports_[0],
              "A dump is being sent from the buffer; wait for it to end or cancel it first.");
  }
  EXPECT_EQ(Bytes(MonitorState.DumpBuffer.begin(),
                  MonitorState.DumpBuffer.begin() + MonitorState.DumpCount),
            before);

  reports_.clear();
  Probe(form).SendForm()->BCancel->click();
  EXPECT_FALSE(form.Sending());
  EXPECT_EQ(form.StatusText().toStdString().rfind("Sending cancelled: 1 of 3 messages (4 of 3104 "
                                                  "bytes) sent",
                                                  0),
            0u)
      << form.StatusText().toStdString();
  EXPECT_EQ(driver_->SentLong(), std::vector<Bytes>{messages_[0]});
  EXPECT_TRUE(reports_.empty());
}

TEST_F(SendTest, ADriverErrorStopsTheSendingAndNamesTheMessage) {
  TMonitorForm& form = Start();
  form.SetSendDelay(0);
  FillWithMessagesAndJunk();
  driver_->Fail("midiOutLongMsg", kMidiErrNotReady, 1, 1);
  Probe(form).SendSYX1()->trigger();
  ASSERT_TRUE(PumpUntil([&] { return !form.Sending(); }));
  EXPECT_EQ(driver_->SentLong(), std::vector<Bytes>{messages_[0]});
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0],
            "Message 2 of 3 was not sent: " + form.MidiOutput1->DriverErrorText(kMidiErrNotReady));
  EXPECT_EQ(form.StatusText().toStdString().rfind("1 of 3 messages (4 of 3104 bytes) sent", 0), 0u);
}

// A port closed during the pause (its device vanished) gets no more of it.
TEST_F(SendTest, AnOutputLostWhileSendingEndsItWithAReport) {
  TMonitorForm& form = Start();
  form.SetSendDelay(500);
  FillWithMessagesAndJunk();
  Probe(form).SendSYX1()->trigger();
  ASSERT_TRUE(PumpUntil([&] { return form.MidiOutput1->LongMessagesInFlight() == 0; }));
  driver_->VanishOutput(0);
  ASSERT_TRUE(PumpUntil([&] { return !form.Sending(); }));
  EXPECT_EQ(driver_->SentLong(), std::vector<Bytes>{messages_[0]});
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0], "Message 2 of 3 was not sent: the output port was closed");
}

TEST_F(SendTest, ThePauseIsKeptInSectionKorvaneAndTheRestOfTheFileStays) {
  const std::string midiSet = "[MidiSet]\nInPort=1\nOutPort=0\n";
  WriteSettings(midiSet);
  TMonitorForm& form = Start();
  std::vector<int> offered;
  std::optional<int> answer;
  form.AskSendDelay = [&](int current) {
    offered.push_back(current);
    return answer;
  };
  Probe(form).SendDelay1()->trigger();  // cancelled: nothing written
  answer = 120;
  Probe(form).SendDelay1()->trigger();
  answer = 5000;  // beyond the range: the largest pause
  Probe(form).SendDelay1()->trigger();
  answer = std::nullopt;
  Probe(form).SendDelay1()->trigger();
  EXPECT_EQ(offered, (std::vector<int>{kSendDelayDefault, kSendDelayDefault, 120, kSendDelayMax}));
  const std::string text = SettingsText();
  EXPECT_EQ(text.substr(0, midiSet.size()), midiSet);
  EXPECT_NE(text.find("[Korvane]\nSendDelay=2000\n"), std::string::npos) << text;
  form.close();  // the settings written at the end keep it
  EXPECT_NE(SettingsText().find("SendDelay=2000\n"), std::string::npos) << SettingsText();
  EXPECT_TRUE(reports_.empty());
}

// Without a settings file in the start-up folder the user's folder holds it,
// which does not exist before the first write.
TEST_F(SendTest, ThePauseIsWrittenIntoAUserSettingsFolderNotMadeYet) {
  ASSERT_TRUE(QFile::remove(QDir(folder_.path()).filePath(QStringLiteral("Korvane.ini"))));
  const QString config = QDir(folder_.path()).filePath(QStringLiteral("config"));
  const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", config.toUtf8());
  TMonitorForm& form = Start();
  form.AskSendDelay = [](int) { return std::optional<int>(300); };
  Probe(form).SendDelay1()->trigger();
  qputenv("XDG_CONFIG_HOME", previous);
  EXPECT_TRUE(reports_.empty()) << reports_.front();
  QFile file(config + QStringLiteral("/Korvane/Korvane.ini"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll().toStdString(), "[Korvane]\nSendDelay=300\n");
  EXPECT_EQ(form.SendDelay(), 300);
}

TEST_F(SendTest, FileMenuKeepsItsItemsAndAddsTheSendItemsAfterThem) {
  TMonitorForm& form = Start();
  QStringList texts;
  for (QAction* action : Probe(form).File1()->actions()) texts << ShownText(action);
  const qsizetype send = texts.indexOf(QStringLiteral("Send SYX"));
  ASSERT_GE(send, 0);
  EXPECT_EQ(texts.mid(send, 2), (QStringList{"Send SYX", "Send Delay..."}));
  EXPECT_EQ(texts.indexOf(QStringLiteral("Save SYX")), 0);
  EXPECT_EQ(texts.indexOf(QStringLiteral("Open SYX")), 1);
  EXPECT_LT(texts.indexOf(QStringLiteral("Save Log...")),
            texts.indexOf(QStringLiteral("Send SYX")));
}

}  // namespace
}  // namespace korvane
