/*
 * Implements a two-button stepper: the upper half of the widget steps the position up, the lower
 * half steps it down. A left press picks the half under the cursor, clicks once at once, and
 * starts a timer that clicks that half again until the left button is released. Each click asks
 * OnChanging, then steps with clamping or wrapping, then calls OnClick.
 */
#include "controls/updown.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <algorithm>

namespace korvane {

namespace {
constexpr int kFirstRepeatMs = 400;
constexpr int kRepeatMs = 100;
}  // namespace

TUpDown::TUpDown(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::TabFocus);
  // The first timeout shortens the interval, so the first repeat comes after kFirstRepeatMs and
  // later ones every kRepeatMs.
  connect(&repeat_, &QTimer::timeout, this, [this] {
    repeat_.setInterval(kRepeatMs);
    Click(pressedButton_);
  });
}

void TUpDown::SetPosition(std::int32_t position) noexcept {
  // std::max keeps the upper bound at least min_, so a reversed range clamps to min_: with min 5
  // and max 2, any position becomes 5.
  position_ = std::clamp(position, min_, std::max(min_, max_));
  update();
}

void TUpDown::SetRange(std::int32_t min, std::int32_t max) noexcept {
  min_ = min;
  max_ = max;
  SetPosition(position_);
}

void TUpDown::Click(TUDBtnType button) {
  bool allow = true;
  if (OnChanging) OnChanging(*this, allow);
  if (allow) {
    // 64-bit so a range at the ends of the 32-bit numbers cannot overflow.
    std::int64_t next = std::int64_t{position_} + (button == TUDBtnType::btNext ? 1 : -1);
    // With min 0, max 10 and position 10, a step up gives 11, which becomes 0 when wrapping and
    // stays 10 otherwise.
    if (next > max_) next = wrap_ ? min_ : max_;
    if (next < min_) next = wrap_ ? max_ : min_;
    position_ = static_cast<std::int32_t>(next);
    update();
  }
  // OnClick runs even when OnChanging refused the step.
  if (OnClick) OnClick(*this, button);
}

TUDBtnType TUpDown::ButtonAt(int y) const noexcept {
  // With height 9, half is 4: rows 0 to 3 step up and rows 4 to 8 step down, matching the
  // rectangles paintEvent draws.
  return y < height() / 2 ? TUDBtnType::btNext : TUDBtnType::btPrev;
}

void TUpDown::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (focusPolicy() != Qt::NoFocus) setFocus(Qt::MouseFocusReason);
  pressed_ = true;
  pressedButton_ = ButtonAt(event->position().toPoint().y());
  update();
  repeat_.start(kFirstRepeatMs);
  Click(pressedButton_);
}

void TUpDown::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pressed_ = false;
  repeat_.stop();
  update();
}

void TUpDown::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QPalette& pal = palette();
  const int half = height() / 2;
  const QRect buttons[2] = {QRect(0, 0, width(), half), QRect(0, half, width(), height() - half)};
  for (int i = 0; i < 2; ++i) {
    const QRect& r = buttons[i];
    // Index 0 is the upper rectangle, which matches btNext by its position first in the enum.
    const bool down = pressed_ && static_cast<int>(pressedButton_) == i;
    painter.fillRect(r, pal.button());
    // A raised button: light top-left edges, dark bottom-right; pressed the other way round.
    painter.setPen(down ? pal.dark().color() : pal.light().color());
    painter.drawLine(r.topLeft(), r.topRight());
    painter.drawLine(r.topLeft(), r.bottomLeft());
    painter.setPen(down ? pal.light().color() : pal.dark().color());
    painter.drawLine(r.bottomLeft(), r.bottomRight());
    painter.drawLine(r.topRight(), r.bottomRight());
    const int cx = r.center().x() + (down ? 1 : 0);
    const int cy = r.center().y() + (down ? 1 : 0);
    QPolygon arrow;
    if (i == 0)
      arrow << QPoint(cx - 2, cy + 1) << QPoint(cx + 2, cy + 1) << QPoint(cx, cy - 1);
    else
      arrow << QPoint(cx - 2, cy - 1) << QPoint(cx + 2, cy - 1) << QPoint(cx, cy + 1);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isEnabled() ? pal.buttonText() : pal.mid());
    painter.drawPolygon(arrow);
  }
}

}  // namespace korvane
