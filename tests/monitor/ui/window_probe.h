// The tests' way into the main window: its units and widgets, reached here
// rather than through public members, so the window's surface stays its
// published operations.
#pragma once

#include "monitor/ui/korvanep.h"  // first: see the note on `slots` in it

namespace korvane {

// Holds only a reference to the window, so a probe must not outlive the window it was made from.
// Each accessor hands back the member itself rather than a copy, so a test can both read it and
// act on it: click a button, trigger an action, set a value or replace a handler.
class TMonitorFormProbe {
 public:
  // Explicit, so a TMonitorForm never turns into a probe by implicit conversion; binding the
  // reference is all it does.
  explicit TMonitorFormProbe(TMonitorForm& form) noexcept : form_(form) {}

  // The log panel is returned by its own type, unlike the components below, whose types follow
  // from the members through auto&.
  TLogPanel& Log() const noexcept { return form_.log_; }

  // The window's components, by their names.
  auto& pnlColumnHeading() const noexcept { return form_.pnlColumnHeading; }
  // auto& deduces each member's declared type, so the result is a reference to the stored member;
  // the tests reach the widgets through it with ->, as in Probe(form).Lmess()->text().
  auto& Label1() const noexcept { return form_.Label1; }
  auto& Memo1() const noexcept { return form_.Memo1; }
  auto& Lmess() const noexcept { return form_.Lmess; }
  auto& lvorig() const noexcept { return form_.lvorig; }
  auto& Ltc() const noexcept { return form_.Ltc; }
  auto& Timer1() const noexcept { return form_.Timer1; }
  auto& Label2() const noexcept { return form_.Label2; }
  auto& Label3() const noexcept { return form_.Label3; }
  auto& lopen() const noexcept { return form_.lopen; }
  auto& lout() const noexcept { return form_.lout; }
  auto& cmbInput() const noexcept { return form_.cmbInput; }
  auto& cmbOutput() const noexcept { return form_.cmbOutput; }
  auto& SBframes() const noexcept { return form_.SBframes; }
  auto& PopupMenu1() const noexcept { return form_.PopupMenu1; }
  auto& PExit1() const noexcept { return form_.PExit1; }
  auto& SmallView1() const noexcept { return form_.SmallView1; }
  auto& OpenDialog1() const noexcept { return form_.OpenDialog1; }
  auto& SaveDialog1() const noexcept { return form_.SaveDialog1; }
  auto& Lwritten() const noexcept { return form_.Lwritten; }
  auto& StatusBar() const noexcept { return form_.StatusBar; }
  auto& Lactive() const noexcept { return form_.Lactive; }
  auto& Label4() const noexcept { return form_.Label4; }
  auto& MainMenu1() const noexcept { return form_.MainMenu1; }
  auto& File1() const noexcept { return form_.File1; }
  auto& View1() const noexcept { return form_.View1; }
  auto& Midi1() const noexcept { return form_.Midi1; }
  auto& Recv1() const noexcept { return form_.Recv1; }
  auto& Exit1() const noexcept { return form_.Exit1; }
  auto& Small1() const noexcept { return form_.Small1; }
  auto& TimeCode1() const noexcept { return form_.TimeCode1; }
  auto& Open1() const noexcept { return form_.Open1; }
  auto& Close1() const noexcept { return form_.Close1; }
  auto& N1() const noexcept { return form_.N1; }
  auto& Clear1() const noexcept { return form_.Clear1; }
  auto& N2() const noexcept { return form_.N2; }
  auto& HideMenu1() const noexcept { return form_.HideMenu1; }
  auto& ShowMenu1() const noexcept { return form_.ShowMenu1; }
  auto& N3() const noexcept { return form_.N3; }
  auto& SaveSYX1() const noexcept { return form_.SaveSYX1; }
  auto& ViewTimer1() const noexcept { return form_.ViewTimer1; }
  auto& ShowAS1() const noexcept { return form_.ShowAS1; }
  auto& UpDown1() const noexcept { return form_.UpDown1; }
  auto& SpTimer() const noexcept { return form_.SpTimer; }
  auto& OpenSYX1() const noexcept { return form_.OpenSYX1; }
  auto& PortTimer() const noexcept { return form_.PortTimer; }
  auto& Pause1() const noexcept { return form_.Pause1; }
  auto& History1() const noexcept { return form_.History1; }
  auto& SaveLog1() const noexcept { return form_.SaveLog1; }
  auto& SaveLogDialog1() const noexcept { return form_.SaveLogDialog1; }
  auto& Filter1() const noexcept { return form_.Filter1; }
  auto& HideClock1() const noexcept { return form_.HideClock1; }
  auto& Decoded1() const noexcept { return form_.Decoded1; }
  auto& MiddleC31() const noexcept { return form_.MiddleC31; }
  auto& Find1() const noexcept { return form_.Find1; }
  // These three labels belong to the window's clock_ member rather than to the window itself; the
  // probe hides that extra step from the tests.
  auto& Ltempo() const noexcept { return form_.clock_.Ltempo; }
  auto& Ltransport() const noexcept { return form_.clock_.Ltransport; }
  auto& Lrate() const noexcept { return form_.clock_.Lrate; }
  // Like the rest, a plain forwarder; no accessor here checks that the member has been created.
  auto& SendSYX1() const noexcept { return form_.SendSYX1; }
  auto& SendDelay1() const noexcept { return form_.SendDelay1; }
  auto& SendForm() const noexcept { return form_.SendForm; }
  auto& TempoRate1() const noexcept { return form_.TempoRate1; }
  auto& ThruAll1() const noexcept { return form_.ThruAll1; }
  auto& Help1() const noexcept { return form_.Help1; }
  auto& About1() const noexcept { return form_.About1; }
  auto& LdecodedHeading() const noexcept { return form_.LdecodedHeading; }

 private:
  // Bound once at construction and never reseated; every accessor above reads through it.
  TMonitorForm& form_;
};

// Returned by value and meant to be made afresh in each expression, as in Probe(form).cmbInput(),
// so no probe is kept between steps.
inline TMonitorFormProbe Probe(TMonitorForm& form) noexcept {
  return TMonitorFormProbe(form);
}

}  // namespace korvane
