#include "controls/lineview.h"

#include <QAction>
#include <QApplication>
#include <QBackingStore>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>

namespace korvane {

namespace {
// The space around the text, as a plain text editor leaves it.
constexpr int kMargin = 4;
// Found lines: a dim yellow that the log's green text stays readable on.
const QColor kMarkColor(96, 96, 0);
}  // namespace

TLineView::TLineView(QWidget* parent) : QAbstractScrollArea(parent) {
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setCursor(Qt::IBeamCursor);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    if (!movingBar_) BarMoved(value);
  });
  contextMenu_ = new QMenu(this);
  copyAction_ = contextMenu_->addAction(QStringLiteral("&Copy"));
  connect(copyAction_, &QAction::triggered, this, [this] { Copy(); });
  // The view paints every pixel itself: no background fill first.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  viewport()->setAutoFillBackground(false);
  frameTimer_ = new QTimer(this);
  frameTimer_->setSingleShot(true);
  frameTimer_->setTimerType(Qt::PreciseTimer);
  connect(frameTimer_, &QTimer::timeout, this, [this] { ShowNewLines(); });
}

TLineView::~TLineView() = default;

void TLineView::SetLineText(LineText text) {
  lineText_ = std::move(text);
  viewport()->update();
}

void TLineView::SetLines(std::uint64_t first, std::uint64_t end) {
  first_ = first;
  end_ = std::max(first, end);
  if (first_ == end_) {
    // Emptied: nothing of the old lines stays, frozen or not.
    frozenText_.clear();
    hasSelection_ = false;
  }
  // Without hold, a scroll lasts until the next line comes.
  if (!following_ && !holdOnScroll_ && !frozen_) SetFollowing(true);
  if (!following_ && top_ < LowestLine()) top_ = LowestLine();
  UpdateScrollBar();
  if (!frozen_) NewLinesCame();
}

void TLineView::NewLinesCame() {
  // At once (at the next turn of the event loop, after whatever else came
  // in this one) when the last paint is a frame old. Else with the first
  // input after the frame, which saves the thread a wake-up of its own for
  // the paint, and at the latest by the timer.
  const qint64 since = sincePaint_.isValid() ? sincePaint_.elapsed() : kFrameMs;
  if (since >= kFrameMs) {
    if (!frameTimer_->isActive() || frameTimer_->remainingTime() > 0) frameTimer_->start(0);
  } else if (!frameTimer_->isActive()) {
    frameTimer_->start(static_cast<int>(kLatestMs - since));
  }
}

void TLineView::ShowNewLines() {
  // A move already waits for its paint, or the screen shows something else
  // than the last lines placed: all of it is painted.
  if (!shownValid_ || movedForFrame_ || shown_.empty()) {
    viewport()->update();
    return;
  }
  const std::vector<Placed> placed = Place();
  if (placed.empty() || placed.front().line < shown_.front().line ||
      placed.front().line > shown_.back().line) {
    viewport()->update();
    return;
  }
  // The lines on screen must stay as they are, only higher up by the same
  // height each, and every line below them must be new.
  const std::size_t from = placed.front().line - shown_.front().line;
  const std::size_t common = std::min(placed.size(), shown_.size() - from);
  const int dy = shown_[from].top - placed.front().top;
  bool same = dy >= 0 && from + common == shown_.size();
  for (std::size_t k = 0; same && k < common; ++k) {
    const Placed& now = placed[k];
    const Shown& was = shown_[from + k];
    same = !now.fresh && now.height == was.height && was.top - now.top == dy &&
           Selected(now.line) == was.selected && (marked_ && marked_(now.line)) == was.marked;
  }
  if (!same) {
    viewport()->update();
    return;
  }
  if (dy == 0 && common == placed.size()) return;  // nothing the eye would see changed
  const int width = viewport()->width();
  const int height = viewport()->height();
  // Moved on the backing store (and by the window system), not drawn again.
  if (dy > 0) viewport()->scroll(0, -dy);
  QRegion fresh;
  // Fewer lines than the view holds: the band above the first was moved too.
  if (placed.front().top > 0) fresh += QRect(0, 0, width, placed.front().top);
  const int newTop =
      common < placed.size() ? placed[common].top : shown_.back().top + shown_.back().height - dy;
  if (newTop < height) fresh += QRect(0, newTop, width, height - newTop);
  movedForFrame_ = true;
  viewport()->update(fresh);
}

bool TLineView::Selected(std::uint64_t line) const noexcept {
  const auto [low, high] = Selection();
  return line >= low && line < high;
}

QString TLineView::Text(std::uint64_t line) const {
  if (frozen_) {
    auto it = frozenText_.constFind(line);
    if (it != frozenText_.constEnd()) return *it;
  }
  if (line < first_ || line >= end_ || !lineText_) return {};
  return lineText_(line);
}

std::uint64_t TLineView::LowestLine() const noexcept {
  return frozen_ && !frozenText_.isEmpty() ? std::min(first_, frozenFirst_) : first_;
}

void TLineView::SetHoldOnScroll(bool hold) {
  holdOnScroll_ = hold;
  setVerticalScrollBarPolicy(hold ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  if (!hold && !frozen_) ScrollToEnd();
}

void TLineView::SetFrozen(bool frozen) {
  if (frozen == frozen_) return;
  const bool wasHolding = Holding();
  if (frozen) {
    const std::vector<Placed> placed = Place();
    frozenText_.clear();
    for (const Placed& p : placed) frozenText_.insert(p.line, p.shape->text);
    frozenFirst_ = placed.empty() ? first_ : placed.front().line;
    top_ = frozenFirst_;
    following_ = false;
    frozen_ = true;
  } else {
    frozen_ = false;
    frozenText_.clear();
    following_ = true;
  }
  UpdateScrollBar();
  viewport()->update();
  if (Holding() != wasHolding) emit HoldingChanged(Holding());
}

void TLineView::ScrollToEnd() {
  SetFollowing(true);
  UpdateScrollBar();
  viewport()->update();
}

void TLineView::SetFollowing(bool following) {
  if (following == following_) return;
  const bool wasHolding = Holding();
  following_ = following;
  if (Holding() != wasHolding) emit HoldingChanged(Holding());
}

void TLineView::UpdateScrollBar() {
  // One step per line; the end of the bar is the newest line at the bottom.
  const int lineHeight = std::max(1, fontMetrics().lineSpacing());
  const auto inView = static_cast<std::uint64_t>(std::max(1, viewport()->height() / lineHeight));
  const std::uint64_t lowest = LowestLine();
  const std::uint64_t count = end_ - lowest;
  const std::uint64_t maximum = count > inView ? count - inView : 0;
  const int barMax = static_cast<int>(std::min<std::uint64_t>(maximum, INT32_MAX));
  movingBar_ = true;
  QScrollBar* bar = verticalScrollBar();
  bar->setRange(0, barMax);
  bar->setPageStep(static_cast<int>(inView));
  bar->setValue(following_ ? barMax
                           : static_cast<int>(std::min<std::uint64_t>(top_ - lowest, barMax)));
  movingBar_ = false;
}

void TLineView::BarMoved(int value) {
  if (value >= verticalScrollBar()->maximum() && !frozen_) {
    SetFollowing(true);
  } else {
    top_ = LowestLine() + static_cast<std::uint64_t>(value);
    SetFollowing(false);
  }
  viewport()->update();
}

const TLineView::Glyphs& TLineView::QuickGlyphs() const {
  if (glyphs_.made) return glyphs_;
  glyphs_ = Glyphs{};
  glyphs_.made = true;
  // In a proportional font, shaping moves glyphs apart or together (kerning);
  // in a fixed-pitch one, glyph after glyph is what it gives.
  if (!QFontInfo(font()).fixedPitch()) return glyphs_;
  QRawFont raw = QRawFont::fromFont(font());
  if (!raw.isValid()) return glyphs_;
  // The printable Latin-1 characters: none joins, combines or runs right to
  // left. The soft hyphen shows only where a line breaks: left to shaping.
  QString chars;
  for (char16_t c = 0x20; c <= 0xFF; ++c)
    if (c < 0x7F || (c >= 0xA0 && c != 0xAD)) chars += QChar(c);
  const QList<quint32> indexes = raw.glyphIndexesForString(chars);
  if (indexes.size() != chars.size()) return glyphs_;
  const QList<QPointF> advances = raw.advancesForGlyphIndexes(indexes);
  for (qsizetype i = 0; i < chars.size(); ++i) {
    const char16_t c = chars[i].unicode();
    glyphs_.index[c] = indexes[i];
    glyphs_.advance[c] = advances.value(i).x();
  }
  // One row's height and baseline, as a line laid out by Qt has them.
  QTextLayout row(QStringLiteral("0"), font());
  row.beginLayout();
  QTextLine line = row.createLine();
  if (!line.isValid()) {
    row.endLayout();
    return glyphs_;
  }
  line.setLineWidth(1e6);
  row.endLayout();
  glyphs_.font = raw;
  glyphs_.ascent = line.ascent();
  glyphs_.rowHeight = std::max(static_cast<int>(line.height() + 0.5), fontMetrics().lineSpacing());
  glyphs_.usable = true;
  return glyphs_;
}

std::shared_ptr<const TLineView::Shape> TLineView::SetQuickly(const QString& text,
                                                              qreal width) const {
  const Glyphs& glyphs = QuickGlyphs();
  if (!glyphs.usable) return nullptr;
  QList<quint32> indexes(text.size());
  QList<QPointF> positions(text.size());
  qreal x = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c > 0xFF || glyphs.index[c] == 0) return nullptr;
    indexes[i] = glyphs.index[c];
    positions[i] = QPointF(x, 0);
    x += glyphs.advance[c];
  }
  if (x >= width) return nullptr;  // wraps: laid out by Qt
  auto shape = std::make_shared<Shape>();
  shape->text = text;
  shape->height = glyphs.rowHeight;
  if (!indexes.isEmpty()) {
    shape->run.setRawFont(glyphs.font);
    shape->run.setGlyphIndexes(indexes);
    shape->run.setPositions(positions);
  }
  return shape;
}

void TLineView::Shape::Draw(QPainter& painter, QPointF at, qreal ascent) const {
  if (layout)
    layout->draw(&painter, at);
  else if (!run.isEmpty())
    painter.drawGlyphRun(QPointF(at.x(), at.y() + ascent), run);
}

std::shared_ptr<const TLineView::Shape> TLineView::LayOut(std::uint64_t line, bool& fresh) const {
  QString text = Text(line);
  if (auto it = laid_.constFind(line); it != laid_.constEnd() && (*it)->text == text) {
    placing_.insert(line, *it);
    fresh = false;
    return *it;
  }
  fresh = true;
  const qreal width = std::max(1, viewport()->width() - 2 * kMargin);
  std::shared_ptr<const Shape> made = SetQuickly(text, width);
  if (!made) {
    auto shape = std::make_shared<Shape>();
    shape->layout = std::make_unique<QTextLayout>(text, font());
    QTextLayout& layout = *shape->layout;
    // Kept whole after the layout, so that drawing it again shapes nothing.
    layout.setCacheEnabled(true);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    qreal y = 0;
    layout.beginLayout();
    for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine()) {
      row.setLineWidth(width);
      row.setPosition(QPointF(0, y));
      y += row.height();
    }
    layout.endLayout();
    shape->height = std::max(static_cast<int>(y + 0.5), fontMetrics().lineSpacing());
    shape->text = std::move(text);
    made = std::move(shape);
  }
  placing_.insert(line, made);
  return made;
}

std::vector<TLineView::Placed> TLineView::Place() const {
  std::vector<Placed> placed;
  const int bottom = viewport()->height();
  const std::uint64_t lowest = LowestLine();
  // What was laid out and is not placed now is let go.
  struct Keep {
    const TLineView* view;
    ~Keep() {
      view->laid_.swap(view->placing_);
      view->placing_.clear();
    }
  } keep{this};
  // Wrapped at another width (the window resized, the scroll bar shown or
  // hidden): laid out anew.
  if (viewport()->width() != laidWidth_) {
    laid_.clear();
    laidWidth_ = viewport()->width();
  }
  if (end_ == lowest || bottom <= 0) return placed;
  if (following_) {
    // From the newest line upwards, the newest at the bottom.
    int y = bottom - kMargin;
    for (std::uint64_t line = end_; line > lowest && y > 0;) {
      --line;
      bool fresh = false;
      auto shape = LayOut(line, fresh);
      y -= shape->height;
      placed.push_back({line, y, shape->height, std::move(shape), fresh});
    }
    std::reverse(placed.begin(), placed.end());
    // Fewer lines than the view holds: they start at the top, as in an editor.
    if (!placed.empty() && placed.front().top > kMargin) {
      const int shift = placed.front().top - kMargin;
      for (Placed& p : placed) p.top -= shift;
    }
  } else {
    int y = kMargin;
    for (std::uint64_t line = std::max(top_, lowest); line < end_ && y < bottom; ++line) {
      bool fresh = false;
      auto shape = LayOut(line, fresh);
      const int height = shape->height;
      placed.push_back({line, y, height, std::move(shape), fresh});
      y += height;
    }
  }
  return placed;
}

void TLineView::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  // A grab paints a picture of its own; only a paint onto the backing store
  // changes what the screen shows.
  QBackingStore* store = viewport()->backingStore();
  const bool onScreen = store != nullptr && painter.paintEngine() != nullptr &&
                        painter.paintEngine()->paintDevice() == store->paintDevice();
  const QRegion& region = event->region();
  const bool whole = (QRegion(viewport()->rect()) - region).isEmpty();
  if (onScreen) {
    sincePaint_.start();
    if (whole) frameTimer_->stop();  // whatever it held back is painted now
  }
  const QPalette& colors = palette();
  painter.fillRect(region.boundingRect(), colors.color(QPalette::Base));
  painter.setPen(colors.color(QPalette::Text));
  const std::vector<Placed> placed = Place();
  const auto [selFirst, selEnd] = Selection();
  const int width = viewport()->width();
  const qreal ascent = QuickGlyphs().ascent;
  std::vector<Shown> shown;
  shown.reserve(placed.size());
  for (const Placed& p : placed) {
    const bool selected = p.line >= selFirst && p.line < selEnd;
    const bool marked = marked_ && marked_(p.line);
    shown.push_back({p.line, p.top, p.height, selected, marked});
    const QRect rect(0, p.top, width, p.height);
    if (!region.intersects(rect)) continue;
    if (selected) {
      painter.fillRect(rect, colors.color(QPalette::Highlight));
      painter.setPen(colors.color(QPalette::HighlightedText));
      p.shape->Draw(painter, QPointF(kMargin, p.top), ascent);
      painter.setPen(colors.color(QPalette::Text));
    } else {
      if (marked) painter.fillRect(rect, kMarkColor);
      p.shape->Draw(painter, QPointF(kMargin, p.top), ascent);
    }
  }
  if (onScreen) {
    // Lines outside a partial paint show what they showed before, which
    // only a move of ours keeps true to the lines placed now.
    shownValid_ = whole || movedForFrame_;
    movedForFrame_ = false;
    shown_ = std::move(shown);
  }
  if (OnPainted && !placed.empty()) OnPainted(placed.back().line);
}

void TLineView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollBar();
}

void TLineView::scrollContentsBy(int, int) {
  // The bar follows the lines, not the other way round: a moved bar paints
  // through BarMoved, and new lines through their frame, never at once.
}

void TLineView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) {
    laid_.clear();
    glyphs_.made = false;
  }
  QAbstractScrollArea::changeEvent(event);
}

std::vector<std::uint64_t> TLineView::LinesInView() const {
  std::vector<std::uint64_t> lines;
  for (const Placed& p : Place()) lines.push_back(p.line);
  return lines;
}

QRect TLineView::LineRect(std::uint64_t line) const {
  for (const Placed& p : Place())
    if (p.line == line) return QRect(kMargin, p.top, viewport()->width() - 2 * kMargin, p.height);
  return {};
}

std::uint64_t TLineView::LineAt(QPoint point) const {
  const std::vector<Placed> placed = Place();
  if (placed.empty()) return end_;
  // Above or below the lines: the nearest one, so a drag can run past them.
  if (point.y() < placed.front().top) return placed.front().line;
  for (const Placed& p : placed)
    if (point.y() < p.top + p.height) return p.line;
  return placed.back().line;
}

std::pair<std::uint64_t, std::uint64_t> TLineView::Selection() const noexcept {
  if (!hasSelection_) return {end_, end_};
  const std::uint64_t low = std::max(std::min(anchor_, current_), LowestLine());
  const std::uint64_t high = std::min(std::max(anchor_, current_) + 1, end_);
  return low < high ? std::make_pair(low, high) : std::make_pair(end_, end_);
}

bool TLineView::HasSelection() const noexcept {
  const auto [low, high] = Selection();
  return low < high;
}

void TLineView::SelectLines(std::uint64_t anchor, std::uint64_t current) {
  anchor_ = anchor;
  current_ = current;
  hasSelection_ = true;
  viewport()->update();
}

void TLineView::ClearSelection() {
  hasSelection_ = false;
  viewport()->update();
}

void TLineView::Copy() {
  const auto [low, high] = Selection();
  if (low >= high) return;
  QStringList lines;
  for (std::uint64_t line = low; line < high; ++line) lines << Text(line);
  QApplication::clipboard()->setText(lines.join(u'\n'));
}

void TLineView::ShowLine(std::uint64_t line) {
  if (line < LowestLine() || line >= end_) return;
  SelectLines(line, line);
  const std::vector<Placed> placed = Place();
  for (const Placed& p : placed)
    if (p.line == line && p.top >= 0 && p.top + p.height <= viewport()->height()) return;
  if (line + 1 == end_ && !frozen_) {
    SetFollowing(true);
  } else {
    top_ = line;
    SetFollowing(false);
  }
  UpdateScrollBar();
  viewport()->update();
}

void TLineView::SetMarked(std::function<bool(std::uint64_t line)> marked) {
  marked_ = std::move(marked);
  viewport()->update();
}

void TLineView::MoveCurrent(std::int64_t by, bool extend) {
  if (end_ == LowestLine()) return;
  std::uint64_t from = hasSelection_ ? current_ : (by < 0 ? end_ : LowestLine() - 1);
  std::int64_t to = static_cast<std::int64_t>(from) + by;
  to = std::clamp<std::int64_t>(to, static_cast<std::int64_t>(LowestLine()),
                                static_cast<std::int64_t>(end_ - 1));
  const auto line = static_cast<std::uint64_t>(to);
  SelectLines(extend && hasSelection_ ? anchor_ : line, line);
  // Brought into view: above the view it becomes the top line; below it,
  // the view moves down by as many lines.
  const std::vector<Placed> placed = Place();
  if (placed.empty()) return;
  const bool wholeLast = placed.back().top + placed.back().height <= viewport()->height();
  if (line < placed.front().line) {
    top_ = line;
    SetFollowing(false);
  } else if (line > placed.back().line || (line == placed.back().line && !wholeLast)) {
    if (line + 1 == end_ && !frozen_) {
      SetFollowing(true);
    } else {
      top_ = placed.front().line + (line - placed.back().line) + 1;
      SetFollowing(false);
    }
  } else {
    return;
  }
  UpdateScrollBar();
}

void TLineView::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    Copy();
    return;
  }
  if (event->matches(QKeySequence::SelectAll)) {
    SelectLines(LowestLine(), end_ > 0 ? end_ - 1 : 0);
    return;
  }
  const bool extend = (event->modifiers() & Qt::ShiftModifier) != 0;
  const auto page = static_cast<std::int64_t>(std::max(1, verticalScrollBar()->pageStep()));
  switch (event->key()) {
    case Qt::Key_Up:
      MoveCurrent(-1, extend);
      return;
    case Qt::Key_Down:
      MoveCurrent(1, extend);
      return;
    case Qt::Key_PageUp:
      MoveCurrent(-page, extend);
      return;
    case Qt::Key_PageDown:
      MoveCurrent(page, extend);
      return;
    case Qt::Key_End:
      // End and Ctrl+End: back to the newest line, following again (a
      // frozen view stays as it is until it is unfrozen).
      if (!frozen_) ScrollToEnd();
      return;
    default:
      QAbstractScrollArea::keyPressEvent(event);
  }
}

void TLineView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  const std::uint64_t line = LineAt(event->position().toPoint());
  if (line == end_) return;
  const bool extend = (event->modifiers() & Qt::ShiftModifier) != 0 && hasSelection_;
  SelectLines(extend ? anchor_ : line, line);
}

void TLineView::mouseMoveEvent(QMouseEvent* event) {
  if ((event->buttons() & Qt::LeftButton) == 0 || !hasSelection_) return;
  const std::uint64_t line = LineAt(event->position().toPoint());
  if (line != end_ && line != current_) SelectLines(anchor_, line);
}

void TLineView::contextMenuEvent(QContextMenuEvent* event) {
  copyAction_->setEnabled(HasSelection());
  contextMenu_->popup(event->globalPos());
}

}  // namespace korvane
