// A view of numbered text lines that are made only when they are painted.
// It holds no text: a callback gives the text of a line by its number, so a
// million lines cost the view nothing and a new line costs a repaint at most
// once per frame. Lines are numbered upwards and never renumbered; the lines
// that exist are [FirstLine(), EndLine()), and old ones may leave at the top.
// Long lines wrap at the view's width. UI thread only.
//
// Painting is kept cheap for a log that grows all the time: a line is laid
// out (shaped) once and reused while its text stays the same, a line that
// fits on one row in a fixed-pitch font is set from cached glyphs without
// shaping, new lines are painted at most once per frame however often they
// come, and the lines already on screen are moved up rather than drawn again.
#pragma once

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QGlyphRun>
#include <QHash>
#include <QRawFont>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QAction;
class QMenu;
class QPainter;
class QTextLayout;
class QTimer;

namespace korvane {

class TLineView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  using LineText = std::function<QString(std::uint64_t line)>;

  // New lines are painted at most this often. Input comes in bursts (a
  // driver period, a turn of the message pump) far more often than a screen
  // shows them, and a paint costs much the same however little it adds;
  // short enough that a line is on screen well within the blink of an eye.
  static constexpr int kFrameMs = 10;
  // Lines that come within a frame of the last paint are painted with the
  // first input after the frame is over, in the same wake-up of the thread
  // (input comes in bursts, one per driver period), or at the latest this
  // long after the last paint when no more comes.
  static constexpr int kLatestMs = 15;

  explicit TLineView(QWidget* parent = nullptr);
  ~TLineView() override;

  void SetLineText(LineText text);
  // The lines that exist now. A following view shows the newest; a holding
  // one keeps its top line, or the oldest left when that one has gone.
  void SetLines(std::uint64_t first, std::uint64_t end);
  std::uint64_t FirstLine() const noexcept { return first_; }
  std::uint64_t EndLine() const noexcept { return end_; }
  // The text shown for a line (the one frozen on screen while frozen).
  QString Text(std::uint64_t line) const;

  // With hold on, scrolling away from the newest line holds the view there
  // until it is scrolled to the end again; without, new lines bring the view
  // back to the newest (the view has no scroll bar then).
  void SetHoldOnScroll(bool hold);
  // Frozen: what is on screen stays, whatever comes, until unfrozen, which
  // shows the newest line again.
  void SetFrozen(bool frozen);
  bool Frozen() const noexcept { return frozen_; }
  // Held by a scroll or frozen: new lines do not show.
  bool Holding() const noexcept { return !following_ && (holdOnScroll_ || frozen_); }
  void ScrollToEnd();

  // The selection, whole lines: [first, end) of those that still exist;
  // first == end when there is none.
  std::pair<std::uint64_t, std::uint64_t> Selection() const noexcept;
  bool HasSelection() const noexcept;
  void SelectLines(std::uint64_t anchor, std::uint64_t current);
  void ClearSelection();
  // The selected lines, one per text line, onto the clipboard.
  void Copy();
  // Selects one line and brings it into view (a found line).
  void ShowLine(std::uint64_t line);
  // Lines for which `marked` holds are painted on a marking colour (found
  // lines); asked only for the lines in view. Null: nothing marked.
  void SetMarked(std::function<bool(std::uint64_t line)> marked);

  // The lines in view, top to bottom (frozen ones included).
  std::vector<std::uint64_t> LinesInView() const;
  // Where a line is painted, in viewport coordinates; empty when not in view.
  QRect LineRect(std::uint64_t line) const;
  // The line painted at a viewport point; EndLine() when none is.
  std::uint64_t LineAt(QPoint point) const;

  // The right-button menu; its first item is "Copy". Others may be added.
  QMenu* ContextMenu() const noexcept { return contextMenu_; }
  QAction* CopyAction() const noexcept { return copyAction_; }

  // Called after each paint with the newest line painted (for measurements).
  std::function<void(std::uint64_t line)> OnPainted;

 signals:
  void HoldingChanged(bool holding);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  // A line made ready to draw: laid out (wrapped) by Qt, or, when it fits
  // on one row in glyphs the view knows, set from those without shaping.
  struct Shape {
    QString text;
    int height = 0;
    std::unique_ptr<QTextLayout> layout;
    QGlyphRun run;
    void Draw(QPainter& painter, QPointF at, qreal ascent) const;
  };
  struct Placed {
    std::uint64_t line;
    int top;
    int height;
    std::shared_ptr<const Shape> shape;
    bool fresh;  // laid out anew by this placing: not as it was painted
  };
  // What a paint left on screen for one line.
  struct Shown {
    std::uint64_t line;
    int top;
    int height;
    bool selected;
    bool marked;
  };
  // The lines in view, top to bottom, laid out for the current width.
  std::vector<Placed> Place() const;
  std::shared_ptr<const Shape> LayOut(std::uint64_t line, bool& fresh) const;
  // The glyphs of the printable Latin-1 characters in the view's font, made
  // when first needed after a font change; usable only for a fixed-pitch
  // font, where setting glyph after glyph is what shaping would give.
  struct Glyphs {
    bool made = false;
    bool usable = false;
    QRawFont font;
    qreal ascent = 0;
    int rowHeight = 0;
    std::array<quint32, 256> index{};  // 0: not in the font, or not printable
    std::array<qreal, 256> advance{};
  };
  const Glyphs& QuickGlyphs() const;
  std::shared_ptr<const Shape> SetQuickly(const QString& text, qreal width) const;
  // New lines are shown at the next frame, not at every call.
  void NewLinesCame();
  // The frame is due: the lines already on screen are moved up by what
  // came, and only the new ones painted, when nothing else changed.
  void ShowNewLines();
  bool Selected(std::uint64_t line) const noexcept;
  std::uint64_t LowestLine() const noexcept;
  void UpdateScrollBar();
  void BarMoved(int value);
  void SetFollowing(bool following);
  void MoveCurrent(std::int64_t by, bool extend);

  LineText lineText_;
  std::uint64_t first_ = 0;
  std::uint64_t end_ = 0;
  std::uint64_t top_ = 0;  // the top line while not following
  bool following_ = true;
  bool holdOnScroll_ = false;
  bool frozen_ = false;
  bool movingBar_ = false;
  std::function<bool(std::uint64_t)> marked_;
  QHash<std::uint64_t, QString> frozenText_;  // what was on screen when frozen
  std::uint64_t frozenFirst_ = 0;
  bool hasSelection_ = false;
  std::uint64_t anchor_ = 0;
  std::uint64_t current_ = 0;
  QMenu* contextMenu_;
  QAction* copyAction_;

  // Lines laid out for the current width and font, by number, with the text
  // they were made from: reused only while that text is the same. Holds the
  // lines placed last, so it never grows past a screenful.
  mutable QHash<std::uint64_t, std::shared_ptr<const Shape>> laid_;
  mutable QHash<std::uint64_t, std::shared_ptr<const Shape>>
      placing_;  // by Place(), then swapped in
  mutable int laidWidth_ = -1;
  mutable Glyphs glyphs_;

  // What the last paint on screen showed, valid while nothing but new lines
  // has come since: then a frame only moves it and paints what is new.
  std::vector<Shown> shown_;
  bool shownValid_ = false;
  bool movedForFrame_ = false;  // the coming paint follows such a move

  QTimer* frameTimer_;        // the paint held back until the frame is over
  QElapsedTimer sincePaint_;  // since the last paint began
};

}  // namespace korvane
