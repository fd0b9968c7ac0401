#include "monitor/ui/dumpcommands.h"

#include <QAction>
#include <QLabel>
#include <algorithm>
#include <chrono>
#include <span>
#include <stdexcept>
#include <vector>

#include "monitor/core/dumpcapture.h"
#include "monitor/core/dumpfile.h"
#include "monitor/core/monitorstate.h"
#include "monitor/core/settings.h"
#include "monitor/core/sysexsend.h"
#include "monitor/core/syxfile.h"
#include "monitor/ui/errorreport.h"
#include "monitor/ui/filedialog.h"
#include "monitor/ui/korvanep.h"  // first: see the note on `slots` in it
#include "monitor/ui/recievef.h"
#include "monitor/ui/sendsyxf.h"
#include "monitor/ui/winfuncties.h"

namespace korvane {

void TDumpCommands::Save() {
  // A dump starts with the system-exclusive status byte; nothing else is checked.
  if (MonitorState.DumpBuffer[0] != 0xF0) {
    ShowInformation("There is no valid Sysex-Message in the buffer");
    return;
  }
  SaveFile();
}

namespace {
// Written or read in pieces of this size, so the label shows progress without
// a label update per byte.
constexpr std::size_t kDumpChunk = 64 * 1024;

QString Counted(const char* text, std::uint64_t count) {
  return QString::fromLatin1(text) + QString::number(count);
}
}  // namespace

void TDumpCommands::SaveFile() {
  form_.SaveDialog1->FileName = MonitorState.SysexFileName;
  if (!form_.SaveDialog1->Execute(&form_)) return;
  // Asked here, for the name the dump is saved under (".syx" may be added).
  if (!ConfirmReplace(&form_, SyxFilePath(form_.SaveDialog1->FileName))) return;
  MonitorState.SysexFileName = form_.SaveDialog1->FileName;
  SyxFile file = SyxFile::Create(SyxFilePath(MonitorState.SysexFileName));
  form_.SetStatusText(QStringLiteral("Writing File : ") +
                      QString::fromStdString(MonitorState.SysexFileName));
  // DumpCount never passes the buffer's end: the capture stops there.
  const auto count =
      static_cast<std::size_t>(std::clamp(MonitorState.DumpCount, 0, kDumpBufferSize));
  for (std::size_t done = 0; done < count;) {
    const std::size_t piece = std::min(kDumpChunk, count - done);
    file.Write(MonitorState.DumpBuffer.data() + done, piece);
    done += piece;
    form_.Lwritten->setText(Counted("Bytes written: ", done));
  }
  file.Close();
  form_.SetStatusText(Counted("Bytes written: ", count));
}

void TDumpCommands::Open() {
  RefuseWhileSending();
  form_.OpenDialog1->FileName = MonitorState.SysexFileName;
  if (!form_.OpenDialog1->Execute(&form_)) return;
  MonitorState.SysexFileName = form_.OpenDialog1->FileName;
  // Refused before anything is stored, and read whole before it replaces
  // anything: a failed read leaves the dump in the buffer as it was.
  TDumpReadProgress progress;
  progress.OnSize = [this](std::uint64_t size) {
    form_.SetStatusText(Counted(" File size: ", size));
  };
  progress.OnRead = [this](std::size_t done) {
    form_.Lwritten->setText(Counted("Bytes read: ", done));
  };
  const std::vector<std::uint8_t> bytes =
      ReadDumpFile(SyxFilePath(MonitorState.SysexFileName), progress);
  const std::uint64_t size = bytes.size();
  std::copy(bytes.begin(), bytes.end(), MonitorState.DumpBuffer.begin());
  // Save SYX writes DumpCount bytes: after an Open that is the loaded dump.
  MonitorState.DumpCount = static_cast<std::int32_t>(size);
  form_.UpdateSendSyx();
  form_.SetStatusText(Counted("Bytes read into buffer: ", size));
}

void TDumpCommands::Receive() {
  RefuseWhileSending();
  form_.live_.BeginReception();
  // Capture stops with the dialog, whatever way it closes; Send SYX then
  // follows what was received.
  struct StopReceiving {
    TMonitorForm& form;
    ~StopReceiving() {
      form.live_.EndReception();
      form.UpdateSendSyx();
    }
  } stop{form_};
  if (RecieveForm == nullptr) throw std::runtime_error("The reception dialog is not there");
  RecieveForm->StRecv->setText(QStringLiteral("0"));
  form_.SetStatusText(QStringLiteral(" Waiting for Dump ... "));
  // Its modal loop keeps dispatching the input port's notifications.
  RecieveForm->exec();
}

// ---- Sending the dump back ------------------------------------------------

void TDumpCommands::RefuseWhileSending() const {
  if (form_.Sending())
    throw std::runtime_error(
        "A dump is being sent from the buffer; wait for it to end or cancel it first.");
}

void TDumpCommands::Send() {
  if (form_.Sending()) {
    form_.SendForm->raise();
    return;
  }
  if (MonitorState.Receiving == 1)
    throw std::runtime_error("A dump is being received into the buffer; it cannot be sent now.");
  if (form_.MidiOutput1->State() != TPortState::stOpen)
    throw std::runtime_error(
        "There is no output port open: choose one in the list of output ports to send the dump "
        "to.");
  const auto count =
      static_cast<std::size_t>(std::clamp(MonitorState.DumpCount, 0, kDumpBufferSize));
  auto* form = new TSendSyxForm(
      *form_.MidiOutput1, std::span<const std::uint8_t>(MonitorState.DumpBuffer.data(), count),
      std::chrono::milliseconds(SendDelay()), &form_);
  if (std::string refusal = form->Refusal(); !refusal.empty()) {
    delete form;
    throw std::runtime_error(refusal);
  }
  form->OnEnd = [this](TSendSyxForm& ended) { SendEnded(ended); };
  form_.SendForm = form;
  form_.SetStatusText(QStringLiteral("Sending SYX ..."));
  form_.UpdateSendSyx();
  form->Start();
}

void TDumpCommands::SendEnded(TSendSyxForm& form) {
  form_.SendForm = nullptr;
  form_.UpdateSendSyx();
  // Not deleted here: this runs inside the dialog's own call.
  form.deleteLater();
  const TSysexPacer& pacer = form.Pacer();
  const QString summary = QString::fromStdString(pacer.SummaryText());
  switch (pacer.State()) {
    case TSysexPacer::TState::Finished:
      form_.SetStatusText(summary);
      break;
    case TSysexPacer::TState::Cancelled:
      form_.SetStatusText(QStringLiteral("Sending cancelled: ") + summary);
      break;
    default:
      form_.SetStatusText(summary);
      ShowErrorReport(pacer.FailureText());
      break;
  }
}

int TDumpCommands::SendDelay() const {
  return ReadSendDelay(Settings().Text());
}

void TDumpCommands::AskSendDelay() {
  if (!form_.AskSendDelay) return;
  const std::optional<int> delay = form_.AskSendDelay(SendDelay());
  if (delay) SetSendDelay(*delay);
}

void TDumpCommands::SetSendDelay(int milliseconds) {
  // Only this key of section "Korvane" changes; the rest of the file stays.
  Settings().Change([milliseconds](TIniText& ini) { WriteSendDelay(ini, milliseconds); });
}

void TDumpCommands::UpdateSendItem() {
  const auto count =
      static_cast<std::size_t>(std::clamp(MonitorState.DumpCount, 0, kDumpBufferSize));
  const bool valid =
      !SplitSysex(std::span<const std::uint8_t>(MonitorState.DumpBuffer.data(), count))
           .Messages.empty();
  // While a dump is sent the item brings its dialog forward.
  const bool offered = valid || form_.Sending();
  form_.SendSYX1->setEnabled(offered);
  form_.SendSYX1->setToolTip(offered ? QString() : QString::fromLatin1(kNoValidSysexText));
}

}  // namespace korvane
