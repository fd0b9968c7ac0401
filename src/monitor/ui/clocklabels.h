// The window's labels of what a running clock and timecode say: the tempo
// beside the Active Sensing lamp, the transport under it and the timecode's
// rate under the time. Each shows only while View > Tempo and Timecode Rate
// is chosen, has something to say and has room in the view shown, so the
// window looks as ever without a clock or timecode coming in. The window
// owns it. UI thread only.
#pragma once

#include "monitor/core/liveinput.h"
#include "monitor/core/viewextras.h"

class QLabel;
class QWidget;

namespace korvane {

class TClockLabels {
 public:
  TClockLabels(const TLiveInput& live, const TViewExtras& extras) noexcept
      : live_(live), extras_(extras) {}

  // Makes the labels, hidden, in the window's panel.
  void Build(QWidget* panel);
  // The small view's upper line: the rate takes its place in the normal view.
  void SetSmallViewLine(QLabel* line) noexcept { smallViewLine_ = line; }

  void ShowAll();
  void ShowRate();
  // The transport's text as the clock last told it.
  void TransportChanged();
  // The tempo of a running clock; runs on a timer.
  void UpdateTempo();

  QLabel* Ltempo = nullptr;      // "120.0 BPM" while a clock runs
  QLabel* Ltransport = nullptr;  // "playing" or "stopped" once Start, Continue or Stop came
  QLabel* Lrate = nullptr;       // "25 fps, forward" under the timecode, once a rate is known

 private:
  void ShowTransport();

  const TLiveInput& live_;
  const TViewExtras& extras_;
  QWidget* panel_ = nullptr;
  QLabel* smallViewLine_ = nullptr;
};

}  // namespace korvane
