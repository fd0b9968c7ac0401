#include "monitor/ui/viewmode.h"

#include <QWidget>
#include <algorithm>

#include "monitor/ui/winfuncties.h"

namespace korvane {

void TViewMode::SetMadeSize(QSize size) {
  made_ = size;
  window_.resize(size);
}

void TViewMode::Restore(const TViewExtras& extras) {
  if (state_.TcView == 1) {
    SetOuterHeight(100);
    SetOuterWidth(200);
  } else if (extras.Width > 0) {
    window_.resize(extras.Width, extras.Height);
  }
}

bool TViewMode::ToggleSmall() {
  state_.SmallView = static_cast<std::uint8_t>(1 - state_.SmallView);
  SetOuterHeight(state_.SmallView == 1 ? 167 : 310);
  SetOuterWidth(688);
  state_.TcView = 0;
  return state_.SmallView == 1;
}

bool TViewMode::ToggleTimecode() {
  state_.TcView = static_cast<std::uint8_t>(1 - state_.TcView);
  if (state_.TcView != 1) return false;
  SetOuterHeight(100);
  SetOuterWidth(200);
  return true;
}

void TViewMode::SetOuterHeight(int height) {
  const int frame = window_.frameGeometry().height() - window_.geometry().height();
  window_.resize(window_.width(), std::max(0, height - frame));
  if (!window_.isVisible()) pendingOuter_.setHeight(height);
}

void TViewMode::SetOuterWidth(int width) {
  const int frame = window_.frameGeometry().width() - window_.geometry().width();
  window_.resize(std::max(0, width - frame), window_.height());
  if (!window_.isVisible()) pendingOuter_.setWidth(width);
}

void TViewMode::Shown() {
  // Before the first show the frame is not known yet: a view chosen at
  // start-up gets its outer size once it is.
  if (pendingOuter_.isValid()) {
    const QSize outer = pendingOuter_;
    pendingOuter_ = QSize();
    SetOuterSize(&window_, outer);
  }
}

std::optional<QSize> TViewMode::SizeToKeep(const TViewExtras& extras) const {
  // The small and timecode views have sizes of their own. A window never
  // resized writes nothing.
  if (state_.SmallView != 0 || state_.TcView != 0) return std::nullopt;
  if (window_.size() == made_ && extras.Width == 0) return std::nullopt;
  return window_.size();
}

}  // namespace korvane
