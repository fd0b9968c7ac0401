/*
 * Keeps one named MIDI input alive across disconnections. Each Look checks whether the open port's
 * device is gone and whether the name is still listed, then DecidePort chooses to drop or reopen
 * the port. Dropping passes on buffered events, runs the closing callback, closes the port and
 * reports it through the teller. Reopening goes through the opener and reports too. Time spent
 * away adds up for AwayText.
 */
#include "cli/inputkeeper.h"

#include <cstdio>
#include <exception>

namespace korvane::cli {

TInputKeeper::TInputKeeper(MidiDriver& driver, std::string name, std::unique_ptr<TMidiInput> input,
                           Opener open, Teller tell, Closing closing)
    : driver_(driver),
      name_(std::move(name)),
      input_(std::move(input)),
      open_(std::move(open)),
      tell_(std::move(tell)),
      closing_(std::move(closing)),
      lastLook_(Clock::now()) {}

void TInputKeeper::Look(Clock::time_point now) {
  lastLook_ = now;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
  const bool open = input_ && input_->State() == TPortState::stOpen;
  const bool gone = open && driver_.midiInIsGone(input_->Handle());
  // The device list is scanned only when the poll is due for the driver's list generation or the
  // driver says the port is gone; otherwise listed_ keeps its last answer.
  if (poll_.Due(driver_.DeviceListGeneration(), ms.count()) || gone)
    listed_ = IndexOfName(InputDevices(driver_).listed, name_) >= 0;
  TPortView view;
  view.open = open;
  view.lost = lost_;
  view.listed = listed_;
  view.driverSaysGone = gone;
  const TPortAction action = DecidePort(view);
  if (action == TPortAction::kLost) {
    // What came before it went is taken first.
    if (input_->OnMidiInput && input_->EventCount() > 0) input_->OnMidiInput(*input_);
    if (closing_) closing_(*input_);
    try {
      input_->Close();
    } catch (const std::exception&) {  // its device is gone: nothing is left to close
    }
    input_.reset();
    lost_ = everAway_ = true;
    awaySince_ = now;
    tell_("input \"" + name_ + "\" disconnected");
  } else if (action == TPortAction::kReopen) {
    try {
      input_ = open_(name_);
    } catch (const std::exception&) {
      return;  // listed but not ready yet (a server still starting): the next look tries again
    }
    lost_ = false;
    // Adds this absence to earlier ones, so TimeAway sums every disconnection: 2 s away and then 3
    // s away gives 5 s.
    awayBefore_ += now - awaySince_;
    tell_("input \"" + name_ + "\" reconnected");
  }
}

TInputKeeper::Clock::duration TInputKeeper::TimeAway(Clock::time_point now) const noexcept {
  return awayBefore_ + (lost_ ? now - awaySince_ : Clock::duration::zero());
}

std::string TInputKeeper::AwayText(Clock::time_point now) const {
  // Empty when the input was never lost.
  if (!everAway_) return {};
  const double seconds = std::chrono::duration<double>(TimeAway(now)).count();
  char text[64];
  std::snprintf(text, sizeof text, "input disconnected for %.1f s", seconds);
  return text;
}

void TInputKeeper::Close() {
  if (!input_) return;
  // Cleared first so the input callback is no longer reached through this port while it closes.
  input_->OnMidiInput = nullptr;
  if (closing_) closing_(*input_);
  input_->Close();
}

}  // namespace korvane::cli
