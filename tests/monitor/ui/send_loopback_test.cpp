// Send SYX end to end over the real driver's built-in devices: a dump opened
// from a .syx file goes out on "Korvane Loopback" and comes back byte for
// byte, message after message, with at least the chosen pause between them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QTemporaryDir>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "monitor/core/monitorstate.h"
#include "monitor/core/sysexsend.h"
#include "monitor/ui/errorreport.h"
#include "monitor/ui/filedialog.h"
#include "monitor/ui/korvanep.h"  // first: see the note on `slots` in it
#include "monitor/ui/messagepump.h"
#include "monitor/ui/window_probe.h"
#include "platform/mididriver.h"

namespace korvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Sysex(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>((i * 3 + seed) & 0x7F);
  bytes.front() = 0xF0;
  bytes.back() = 0xF7;
  return bytes;
}

TEST(SendLoopbackTest, ADumpFromAFileComesBackWholeWithThePausesKept) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString previousFolder = QDir::currentPath();
  QDir::setCurrent(folder.path());
  {
    std::ofstream settings("Korvane.ini");  // keeps the settings in this folder
  }
  std::destroy_at(&MonitorState);
  std::construct_at(&MonitorState);
  std::vector<std::string> reports;
  ErrorReportHook previousHook =
      SetErrorReportHook([&](const std::string& text) { reports.push_back(text); });

  // Messages larger than one input buffer of 4,096 bytes arrive in pieces.
  const std::vector<Bytes> messages = {Sysex(10, 1), Sysex(5000, 2), Sysex(300, 3), Sysex(9, 4)};
  const std::string path = (QDir(folder.path()).filePath(QStringLiteral("bank.syx"))).toStdString();
  {
    std::ofstream file(path, std::ios::binary);
    for (const Bytes& m : messages)
      file.write(reinterpret_cast<const char*>(m.data()), static_cast<std::streamsize>(m.size()));
  }
  FileDialogHook previousDialog = SetFileDialogHook([&](TFileDialog& dialog) {
    dialog.FileName = path;
    return true;
  });

  const char* previousApi = std::getenv("KORVANE_MIDI_API");
  const std::string keptApi = previousApi != nullptr ? previousApi : "";
  ::setenv("KORVANE_MIDI_API", "none", 1);
  std::unique_ptr<MidiDriver> driver = CreateMidiDriver();
  if (previousApi != nullptr)
    ::setenv("KORVANE_MIDI_API", keptApi.c_str(), 1);
  else
    ::unsetenv("KORVANE_MIDI_API");

  TMessagePump pump;
  {
    TMonitorForm form(*driver);
    form.show();
    // The window's input is the demo, whose messages thru would mix into
    // what the loopback carries.
    MonitorState.ThruEnabled = 0;
    const int at = Probe(form).cmbOutput()->findText(QStringLiteral("Korvane Loopback"));
    ASSERT_GE(at, 0);
    Probe(form).cmbOutput()->setCurrentIndex(at);
    emit Probe(form).cmbOutput()->activated(at);
    ASSERT_EQ(Probe(form).lout()->text(), " Open ");

    // What comes back: the system-exclusive pieces with their time stamps.
    TMidiInput input(*driver);
    input.SetProductName("Korvane Loopback");
    input.SetSysexBufferSize(4096);
    Bytes stream;
    std::vector<std::uint32_t> starts, ends;  // stamps of each message's first and last piece
    input.OnMidiInput = [&](TMidiInput& port) {
      while (port.EventCount() > 0) {
        std::unique_ptr<TMyMidiEvent> event = port.TakeEvent();
        if (!event || event->SysexData == nullptr) continue;
        if (event->SysexData[0] == 0xF0) starts.push_back(event->TimeStamp);
        stream.insert(stream.end(), event->SysexData, event->SysexData + event->SysexSize);
        if (event->SysexData[event->SysexSize - 1] == 0xF7) ends.push_back(event->TimeStamp);
      }
    };
    input.Open();
    ASSERT_EQ(input.State(), TPortState::stOpen);
    input.Start();

    Probe(form).OpenSYX1()->trigger();
    ASSERT_EQ(MonitorState.DumpCount, 5319);
    constexpr int kDelay = 100;
    form.SetSendDelay(kDelay);
    QElapsedTimer clock;
    clock.start();
    Probe(form).SendSYX1()->trigger();
    while ((form.Sending() || ends.size() < messages.size()) && clock.elapsed() < 10000)
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_FALSE(form.Sending());
    EXPECT_GE(clock.elapsed(), 3 * kDelay);

    Bytes expected;
    for (const Bytes& m : messages) expected.insert(expected.end(), m.begin(), m.end());
    EXPECT_EQ(stream, expected);
    ASSERT_EQ(starts.size(), messages.size());
    ASSERT_EQ(ends.size(), messages.size());
    // Stamps are whole milliseconds: a millisecond of rounding is allowed.
    for (std::size_t i = 1; i < messages.size(); ++i)
      EXPECT_GE(starts[i] - ends[i - 1], static_cast<std::uint32_t>(kDelay - 1)) << "pause " << i;
    EXPECT_EQ(form.StatusText(), "4 of 4 messages (5319 of 5319 bytes) sent");
    EXPECT_TRUE(reports.empty()) << reports.front();
    input.Close();
    form.close();
  }
  SetFileDialogHook(std::move(previousDialog));
  SetErrorReportHook(std::move(previousHook));
  QDir::setCurrent(previousFolder);
}

}  // namespace
}  // namespace korvane
