// Hot-plug in the main window: the lists follow the system and keep the
// chosen ports by name; a port whose device vanishes is closed and told,
// and opened again when a port of its name is back; the names go into the
// settings; and a long status text never widens the window.
#include <QAbstractItemView>
#include <QElapsedTimer>
#include <QStatusBar>
#include <QTimer>

#include "monitor/ui/recievef.h"
#include "monitor/ui/window_fixture.h"

namespace korvane {
namespace {

QStringList Items(const QComboBox* combo) {
  QStringList items;
  for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
  return items;
}

// The user picks a port in a list, as a click in its drop-down does.
void Choose(QComboBox* combo, const QString& name) {
  const int at = combo->findText(name);
  ASSERT_GE(at, 0) << name.toStdString();
  combo->setCurrentIndex(at);
  emit combo->activated(at);
}

TEST_F(WindowTest, TheListsFollowTheSystemWithinTwoSecondsAndKeepTheChoiceByName) {
  TMonitorForm& form = Start();
  Choose(Probe(form).cmbInput(), QStringLiteral("In B"));
  ASSERT_TRUE(driver_->InputStarted(1));

  // In A goes and In C comes; nobody touches the window.
  driver_->VanishInput(0);
  driver_->AddInput(ScriptedDevice{.name = "In C"});
  driver_->AddOutput(ScriptedDevice{.name = "Out C"});
  QElapsedTimer clock;
  clock.start();
  while (Items(Probe(form).cmbInput()) != QStringList{"In B", "In C"} && clock.elapsed() < 5000)
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  EXPECT_LT(clock.elapsed(), 2000);
  EXPECT_EQ(Items(Probe(form).cmbInput()), (QStringList{"In B", "In C"}));
  EXPECT_EQ(Items(Probe(form).cmbOutput()), (QStringList{"Out A", "Out B", "Out C"}));

  // In B moved up a place and is still the one chosen and open.
  EXPECT_EQ(Probe(form).cmbInput()->currentText(), "In B");
  EXPECT_EQ(MonitorState.InPortIndex, 0);
  EXPECT_EQ(Probe(form).cmbOutput()->currentText(), "Out A");
  EXPECT_TRUE(driver_->InputStarted(0));
  EXPECT_EQ(Probe(form).lopen()->text(), " Open ");
  EXPECT_TRUE(form.StatusText().isEmpty()) << form.StatusText().toStdString();
  Feed({0x403C90}, 0);
  EXPECT_EQ(MemoLines().last(), Line(0x403C90));
  EXPECT_TRUE(reports_.empty());
}

TEST_F(WindowTest, AVanishedInputIsClosedAndToldAndReopenedByNameWhenItIsBack) {
  TMonitorForm& form = Start();
  Feed({0x403C90});
  // One more note is with the window, not yet handled, when the device goes.
  driver_->FeedShort(0x403E90, 0x1234, 0);
  driver_->Sync();
  driver_->VanishInput(0);
  form.RefreshPorts();

  EXPECT_EQ(Probe(form).lopen()->text(), " Closed ");
  EXPECT_EQ(Background(Probe(form).lopen()), kRed);
  EXPECT_EQ(MonitorState.InClosed, 1);
  EXPECT_EQ(form.StatusText(), "Input In A disconnected");
  EXPECT_EQ(Items(Probe(form).cmbInput()), QStringList{"In B"});
  EXPECT_EQ(Probe(form).cmbInput()->currentIndex(), -1);
  EXPECT_EQ(driver_->OpenHandles(), 1u) << "the input's handle is given back";
  EXPECT_EQ(MemoLines().mid(1), (QStringList{Line(0x403C90), Line(0x403E90)}));
  EXPECT_TRUE(reports_.empty());
  // Looking again changes nothing while it stays away.
  form.RefreshPorts();
  EXPECT_EQ(form.StatusText(), "Input In A disconnected");

  // Back, at another place in the list.
  driver_->AddInput(ScriptedDevice{.name = "In A"});
  form.RefreshPorts();
  EXPECT_EQ(form.StatusText(), "Input In A reconnected");
  EXPECT_EQ(Probe(form).lopen()->text(), " Open ");
  EXPECT_EQ(Probe(form).cmbInput()->currentText(), "In A");
  EXPECT_TRUE(driver_->InputStarted(1));
  Feed({0x404090}, 1);
  EXPECT_EQ(MemoLines().last(), Line(0x404090));
  EXPECT_TRUE(reports_.empty());
}

TEST_F(WindowTest, AnInputThatWentAndCameBackBetweenTwoLooksIsReopened) {
  TMonitorForm& form = Start();
  // The list reads the same as before; only the driver knows the open
  // handle lost its device.
  driver_->VanishInput(0);
  driver_->AddInput(ScriptedDevice{.name = "In A"});
  driver_->RemoveInput(0);  // "In B" goes, so "In A" is back at its old place
  driver_->AddInput(ScriptedDevice{.name = "In B"});
  form.RefreshPorts();
  EXPECT_EQ(form.StatusText(), "Input In A disconnected");
  EXPECT_EQ(Probe(form).lopen()->text(), " Closed ");
  form.RefreshPorts();
  EXPECT_EQ(form.StatusText(), "Input In A reconnected");
  EXPECT_EQ(Probe(form).lopen()->text(), " Open ");
  Feed({0x404090}, 0);
  EXPECT_EQ(MemoLines().last(), Line(0x404090));
  EXPECT_TRUE(reports_.empty());
}

TEST_F(WindowTest, AVanishedOutputIsClosedAndToldAndThruGoesOnOnceItIsBack) {
  TMonitorForm& form = Start();
  driver_->VanishOutput(0);
  form.RefreshPorts();
  EXPECT_EQ(Probe(form).lout()->text(), " Closed ");
  EXPECT_EQ(form.StatusText(), "Output Out A disconnected");
  EXPECT_EQ(Probe(form).lopen()->text(), " Open ") << "the input is not touched";

  driver_->AddOutput(ScriptedDevice{.name = "Out A"});
  form.RefreshPorts();
  EXPECT_EQ(form.StatusText(), "Output Out A reconnected");
  EXPECT_EQ(Probe(form).lout()->text(), " Open ");
  driver_->ClearSent();
  Feed({0x403C90});
  ASSERT_EQ(driver_->Sent().size(), 1u);
  EXPECT_EQ(driver_->Sent()[0].device, 1u);
  EXPECT_TRUE(reports_.empty());
}

TEST_F(WindowTest, TheWholeSystemGoingAndComingBackReopensBothPorts) {
  TMonitorForm& form = Start();
  Choose(Probe(form).cmbOutput(), QStringLiteral("Out B"));
  // A server that stops takes every port with it; only what is ours stays.
  for (int i = 0; i < 2; ++i) driver_->VanishInput(0);
  for (int i = 0; i < 2; ++i) driver_->VanishOutput(0);
  form.RefreshPorts();
  EXPECT_EQ(Probe(form).cmbInput()->count(), 0);
  EXPECT_EQ(Probe(form).cmbOutput()->count(), 0);
  EXPECT_EQ(form.StatusText(), "Input In A disconnected; Output Out B disconnected");
  EXPECT_EQ(driver_->OpenHandles(), 0u);

  for (const char* name : {"In B", "In A"}) driver_->AddInput(ScriptedDevice{.name = name});
  for (const char* name : {"Out B", "Out A"}) driver_->AddOutput(ScriptedDevice{.name = name});
  form.RefreshPorts();
  EXPECT_EQ(form.StatusText(), "Input In A reconnected; Output Out B reconnected");
  EXPECT_TRUE(driver_->InputStarted(1));
  EXPECT_TRUE(driver_->OutputOpen(0));
  EXPECT_TRUE(reports_.empty());
}

TEST_F(WindowTest, APortTheUserClosedOrNeverHadIsNotOpenedByTheSystem) {
  TMonitorForm& form = Start();
  Probe(form).Close1()->trigger();
  driver_->VanishInput(0);
  driver_->AddInput(ScriptedDevice{.name = "In A"});
  form.RefreshPorts();
  EXPECT_EQ(Probe(form).lopen()->text(), " Closed ");
  EXPECT_TRUE(form.StatusText().isEmpty());

  // Lost, then the user picks another port: the lost one stays closed.
  Probe(form).Open1()->trigger();
  ASSERT_EQ(Probe(form).cmbInput()->currentText(), "In A");
  driver_->VanishInput(1);
  form.RefreshPorts();
  Choose(Probe(form).cmbInput(), QStringLiteral("In B"));
  driver_->AddInput(ScriptedDevice{.name = "In A"});
  form.RefreshPorts();
  EXPECT_EQ(Probe(form).cmbInput()->currentText(), "In B");
  EXPECT_TRUE(driver_->InputStarted(0));
  EXPECT_FALSE(driver_->InputOpen(1));
}

TEST_F(WindowTest, AnInputThatComesAfterAStartWithoutAnyIsListed) {
  driver_ = std::make_unique<ScriptedDriver>(std::vector<std::string>{},
                                             std::vector<std::string>{"Out A"});
  TMonitorForm& form = Start();
  ASSERT_EQ(form.MidiInput1, nullptr);
  driver_->AddInput(ScriptedDevice{.name = "In A"});
  form.RefreshPorts();
  EXPECT_EQ(Items(Probe(form).cmbInput()), QStringList{"In A"});
  Choose(Probe(form).cmbInput(), QStringLiteral("In A"));
  EXPECT_EQ(Probe(form).lopen()->text(), " Open ");
  Feed({0x403C90});
  EXPECT_EQ(MemoLines().last(), Line(0x403C90));
}

TEST_F(WindowTest, StoredPortNamesWinOverTheIndexesAndAreWrittenBack) {
  const struct {
    const char* what;
    std::string settings;
    QString in, out;
    std::string written;
  } rows[] = {
      {"names found", "[MidiSet]\nMidi_In1=0\nMidi_Out=0\n[Korvane]\nInName=In B\nOutName=Out B\n",
       "In B", "Out B", "[Korvane]\nInName=In B\nOutName=Out B\n"},
      {"a name not there: the index chooses",
       "[MidiSet]\nMidi_In1=1\nMidi_Out=0\n[Korvane]\nInName=Gone\n", "In B", "Out A",
       "[Korvane]\nInName=In B\nOutName=Out A\n"},
      {"no names yet", "[MidiSet]\nMidi_In1=1\nMidi_Out=1\n", "In B", "Out B",
       "[Korvane]\nInName=In B\nOutName=Out B\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::destroy_at(&MonitorState);
    std::construct_at(&MonitorState);
    WriteSettings(row.settings);
    TMonitorForm& form = Start();
    EXPECT_EQ(Probe(form).cmbInput()->currentText(), row.in);
    EXPECT_EQ(Probe(form).cmbOutput()->currentText(), row.out);
    form.close();
    const std::string text = SettingsText();
    const std::size_t own = text.find("[Korvane]");
    ASSERT_NE(own, std::string::npos) << text;
    EXPECT_EQ(text.substr(own), row.written);
    form_.reset();
  }
}

TEST_F(WindowTest, ALongStatusTextNeverWidensTheWindow) {
  TMonitorForm& form = Start();
  const int before = form.minimumSizeHint().width();
  form.SetStatusText(QStringLiteral("Writing File : ") + QString(300, u'x'));
  QApplication::processEvents();
  EXPECT_EQ(form.minimumSizeHint().width(), before);
  EXPECT_LE(form.minimumWidth(), 200);
  Probe(form).TimeCode1()->trigger();
  QApplication::processEvents();
  EXPECT_EQ(OuterSize(), QSize(200, 100));
}

TEST_F(WindowTest, TheReceptionDialogHasItsSizeAndTheWindowsFont) {
  TMonitorForm& form = Start();
  TRecieveForm dialog(&form);
  dialog.show();
  QApplication::processEvents();
  EXPECT_EQ(dialog.frameGeometry().size(), QSize(432, 168));
  EXPECT_EQ(dialog.font().family(), form.font().family());
  EXPECT_EQ(dialog.font().pixelSize(), form.font().pixelSize());
  // "Bytes Recieved:" ends before the count begins.
  EXPECT_LE(dialog.Label1->geometry().right(), dialog.StRecv->geometry().left());
  dialog.hide();
}

}  // namespace
}  // namespace korvane
