// The dump commands of the main window: Save SYX, Open SYX, Recv, Send SYX
// and Send Delay..., the dump buffer to and from files and ports, with the
// life of the send dialog. The window owns it and its menu items call it.
// UI thread only.
#pragma once

namespace korvane {

class TMonitorForm;
class TSendSyxForm;

class TDumpCommands {
 public:
  explicit TDumpCommands(TMonitorForm& form) : form_(form) {}

  // A dump in the buffer into a file the user names.
  void Save();
  // A .syx file into the buffer; refused while the buffer is sent.
  void Open();
  // The reception dialog, modal; capture runs while it is open.
  void Receive();
  // The buffer's messages on the output port, paced, with a progress
  // dialog; the window goes on working meanwhile.
  void Send();
  void AskSendDelay();
  // The pause between sent messages, 0 to 2,000 ms, kept in the settings.
  void SetSendDelay(int milliseconds);
  int SendDelay() const;
  // Send SYX offered only with something to send, the reason in its tooltip.
  void UpdateSendItem();

 private:
  // Asks for a file name and writes DumpCount bytes of the dump buffer.
  void SaveFile();
  void SendEnded(TSendSyxForm& form);
  // Refuses a command that would change the dump buffer while it is sent.
  void RefuseWhileSending() const;

  TMonitorForm& form_;
};

}  // namespace korvane
