// The main window's three views, each with an outer size of its own: the
// normal view, the small view (the panel and the log's last two lines) and
// the timecode view (the time alone). Outer sizes are as the user sees them,
// frame, caption and menu included; one asked for before the window was first
// shown is given again once the frame is known. Only the normal view's size
// is the user's own and kept for the next start. The window owns it. UI
// thread only.
#pragma once

#include <QSize>
#include <optional>

#include "monitor/core/monitorstate.h"
#include "monitor/core/viewextras.h"

class QWidget;

namespace korvane {

class TViewMode {
 public:
  TViewMode(QWidget& window, TViewState& state) noexcept : window_(window), state_(state) {}

  // The window takes the size it is made at; one still at it was never
  // resized by the user.
  void SetMadeSize(QSize size);
  // At start-up: the timecode view's size, else the normal view's size the
  // user left it at, if any.
  void Restore(const TViewExtras& extras);

  // View > Small: into the small view, or back to the normal one (false).
  // Either way the timecode view is left.
  bool ToggleSmall();
  // View > TimeCode: true when the timecode view is now shown; leaving it
  // only clears the flag, the caller then toggles the small view.
  bool ToggleTimecode();

  void SetOuterHeight(int height);
  void SetOuterWidth(int width);
  // The window was shown: a size asked for before the frame was known is
  // given now.
  void Shown();

  // The size to keep for the next start: the normal view's, once the user
  // changed it (or one was kept before); nothing in the other views.
  std::optional<QSize> SizeToKeep(const TViewExtras& extras) const;

 private:
  QWidget& window_;
  TViewState& state_;
  QSize made_;
  QSize pendingOuter_;  // an outer size asked for before the frame was known
};

}  // namespace korvane
