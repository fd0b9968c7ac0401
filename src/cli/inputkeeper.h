// Keeps korvane-cli's input by name while the MIDI system changes under it:
// a port whose device or server went away is closed and told of, opened
// again once a port of its name is listed (the window's rule, from
// portwatch), and the time it was away is added up for the summary.
// The program's one thread calls Look between turns of its event loop.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "midi/midiin.h"
#include "monitor/core/portwatch.h"
#include "platform/mididriver.h"

namespace korvane::cli {

class TInputKeeper {
 public:
  using Clock = std::chrono::steady_clock;
  // How often the system is looked at, as often as the window looks.
  static constexpr auto kLookEvery = std::chrono::milliseconds(250);

  // Opens the input of that name from a list read anew, with the command's
  // handlers; throws when it cannot.
  using Opener = std::function<std::unique_ptr<TMidiInput>(const std::string& name)>;
  // One line for standard error.
  using Teller = std::function<void(const std::string& line)>;

  // Called with a port about to be closed: what it counted is taken first.
  using Closing = std::function<void(TMidiInput& port)>;

  TInputKeeper(MidiDriver& driver, std::string name, std::unique_ptr<TMidiInput> input, Opener open,
               Teller tell, Closing closing = {});

  // The open input, or null while it is away.
  TMidiInput* Input() const noexcept { return input_.get(); }
  Clock::time_point NextLook() const noexcept { return lastLook_ + kLookEvery; }

  // Looks at the system once; call it when NextLook has come.
  void Look(Clock::time_point now);

  // How long the input was away in all, counting a time away that goes on.
  Clock::duration TimeAway(Clock::time_point now) const noexcept;
  bool WasAway() const noexcept { return everAway_; }
  bool Away() const noexcept { return lost_; }

  // The summary's words on it: "" when it never went away, otherwise
  // "input disconnected for 2.5 s".
  std::string AwayText(Clock::time_point now) const;

  // Closes the input for good (at the end of the command).
  void Close();

 private:
  MidiDriver& driver_;
  std::string name_;
  std::unique_ptr<TMidiInput> input_;
  Opener open_;
  Teller tell_;
  Closing closing_;
  TListPoll poll_;
  bool listed_ = true;
  bool lost_ = false;
  bool everAway_ = false;
  Clock::time_point lastLook_{};
  Clock::time_point awaySince_{};
  Clock::duration awayBefore_{};
};

}  // namespace korvane::cli
