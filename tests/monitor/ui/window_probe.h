// The tests' way into the main window: its units and widgets, reached here
// rather than through public members, so the window's surface stays its
// published operations.
#pragma once

#include "monitor/ui/korvanep.h"  // first: see the note on `slots` in it

namespace korvane {

class TMonitorFormProbe {
 public:
  explicit TMonitorFormProbe(TMonitorForm& form) noexcept : form_(form) {}

  TLogPanel& Log() const noexcept { return form_.log_; }

 private:
  TMonitorForm& form_;
};

inline TMonitorFormProbe Probe(TMonitorForm& form) noexcept {
  return TMonitorFormProbe(form);
}

}  // namespace korvane
