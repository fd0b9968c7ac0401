// A view of numbered text lines that are made only when they are painted.
// It holds no text: a callback gives the text of a line by its number, so a
// million lines cost the view nothing and a new line costs a repaint at most
// once per frame. Lines are numbered upwards and never renumbered; the lines
// that exist are [FirstLine(), EndLine()), and old ones may leave at the top.
// Long lines wrap at the view's width. UI thread only.
//
// Painting is kept cheap for a log that grows all the time: a line is laid
// out (shaped) once and reused while its text stays the same, new lines are
// painted at most once per frame however often they come.
#pragma once

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QHash>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QAction;
class QMenu;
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
  struct Placed {
    std::uint64_t line;
    int top;
    int height;
    std::shared_ptr<QTextLayout> layout;
  };
  // The lines in view, top to bottom, laid out for the current width.
  std::vector<Placed> Place() const;
  std::shared_ptr<QTextLayout> LayOut(std::uint64_t line, int& height) const;
  // New lines are shown at the next frame, not at every call.
  void NewLinesCame();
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
  struct Laid {
    QString text;
    std::shared_ptr<QTextLayout> layout;
    int height;
  };
  mutable QHash<std::uint64_t, Laid> laid_;
  mutable QHash<std::uint64_t, Laid> placing_;  // filled by Place(), then swapped in
  mutable int laidWidth_ = -1;

  QTimer* frameTimer_;        // the paint held back until the frame is over
  QElapsedTimer sincePaint_;  // since the last paint began
};

}  // namespace korvane
