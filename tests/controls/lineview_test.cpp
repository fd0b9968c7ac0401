#include "controls/lineview.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QTextLayout>
#include <QWindow>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvane {
namespace {

void WaitUntil(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A shown view over a list of texts that a test may change under it, as the
// log's texts change when its decoded column is turned on.
struct Lines {
  std::vector<QString> texts;
  std::unique_ptr<TLineView> view = std::make_unique<TLineView>();

  explicit Lines(std::vector<QString> initial, QSize size = {240, 120})
      : texts(std::move(initial)) {
    QFont font(QStringLiteral("Monospace"));
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(12);
    view->setFont(font);
    view->resize(size);
    view->SetLineText([this](std::uint64_t line) { return texts.at(line); });
    view->SetLines(0, texts.size());
    view->show();
    QApplication::processEvents();
  }

  // What a paint of the whole view shows.
  QImage Shot() const { return view->viewport()->grab().toImage(); }
  // What the window shows now, whatever was painted how.
  QImage OnScreen() const {
    const QPoint at = view->viewport()->mapTo(view.get(), QPoint());
    const QSize size = view->viewport()->size();
    return QGuiApplication::primaryScreen()
        ->grabWindow(view->winId(), at.x(), at.y(), size.width(), size.height())
        .toImage();
  }
  // Lines [first, end) exist; back once the newest is painted.
  void Show(std::uint64_t first, std::uint64_t end) {
    std::uint64_t newest = 0;
    view->OnPainted = [&](std::uint64_t line) { newest = line; };
    view->SetLines(first, end);
    WaitUntil([&] { return newest + 1 == end; });
    view->OnPainted = nullptr;
    QApplication::processEvents();
  }
};

// A line is laid out once and reused; whatever changes what it looks like
// must show, exactly as a view made afresh in that state shows it.
TEST(LineView, ShowsWhatChangedUnderALineItHasLaidOut) {
  const QString wide = QStringLiteral("90 3C 40  Note On   ch 1  C4 velocity 64 and more to wrap");
  const struct {
    const char* name;
    std::function<void(Lines&)> change;
  } rows[] = {
      {"new text at the same number",
       [](Lines& l) {
         l.texts[1] = QStringLiteral("80 3C 00  Note Off");
         l.view->viewport()->update();
       }},
      {"narrower", [](Lines& l) { l.view->resize(120, 120); }},
      {"wider", [](Lines& l) { l.view->resize(480, 120); }},
      {"another font size",
       [](Lines& l) {
         QFont font = l.view->font();
         font.setPixelSize(16);
         l.view->setFont(font);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Lines changed({QStringLiteral("F8"), wide, QStringLiteral("FE")});
    changed.Shot();  // laid out as it was
    row.change(changed);

    Lines fresh({QStringLiteral("F8"), wide, QStringLiteral("FE")});
    row.change(fresh);
    EXPECT_EQ(changed.Shot(), fresh.Shot());
    // What is frozen is the text painted.
    changed.view->SetFrozen(true);
    EXPECT_EQ(changed.view->Text(1), changed.texts[1]);
  }
}

// A line that fits on one row is set from glyphs kept per character rather
// than shaped; it must look exactly as Qt's own layout draws it.
TEST(LineView, LinesSetFromKeptGlyphsLookAsLaidOutByQt) {
  const std::vector<QString> texts = {
      QStringLiteral("F8"), QStringLiteral("90 3C 40  Note On   ch 1  C4 velocity 64"),
      QStringLiteral(""), QString::fromLatin1("F0 43 10  \xC7\xE0\xFF ~ {|} \xA0\xB5 F7")};
  Lines lines(texts, {480, 120});
  const QImage shot = lines.Shot();

  QImage expected(shot.size(), shot.format());
  expected.setDevicePixelRatio(shot.devicePixelRatio());
  QPainter painter(&expected);
  const QPalette& colors = lines.view->palette();
  painter.fillRect(QRect(QPoint(), lines.view->viewport()->size()), colors.color(QPalette::Base));
  painter.setPen(colors.color(QPalette::Text));
  qreal top = 4;  // the margin a plain text editor leaves
  for (const QString& text : texts) {
    QTextLayout layout(text, lines.view->font());
    layout.beginLayout();
    QTextLine row = layout.createLine();
    row.setLineWidth(lines.view->viewport()->width() - 8);
    layout.endLayout();
    layout.draw(&painter, QPointF(4, top));
    top += std::max(static_cast<int>(row.height() + 0.5), lines.view->fontMetrics().lineSpacing());
  }
  painter.end();
  EXPECT_EQ(shot, expected);
}

// New lines move the ones on screen up rather than drawing them again; what
// the screen then shows must be what a paint of the whole view shows.
TEST(LineView, LinesMovedUpShowAsAWholePaint) {
  std::vector<QString> texts;
  for (int i = 0; i < 40; ++i) texts.push_back(QStringLiteral("%1  90 3C 40  Note On").arg(i));
  texts[25] =
      QStringLiteral("25  a line long enough to wrap at the width of this view, twice over");
  const struct {
    const char* name;
    std::function<void(Lines&)> before;  // set up before lines come
    std::pair<std::uint64_t, std::uint64_t> first, then;
  } rows[] = {
      {"a few, then more than the view holds", nullptr, {0, 3}, {0, 14}},
      {"one by one past the bottom", nullptr, {0, 12}, {0, 13}},
      {"old ones leave at the top while few", nullptr, {0, 3}, {2, 5}},
      {"a line that wraps comes", nullptr, {0, 24}, {0, 27}},
      {"a selected line moves up", [](Lines& l) { l.view->SelectLines(10, 11); }, {0, 12}, {0, 14}},
      {"a found line moves up",
       [](Lines& l) { l.view->SetMarked([](std::uint64_t line) { return line == 11; }); },
       {0, 12},
       {0, 15}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Lines lines({texts[0]});
    lines.texts = texts;
    WaitUntil(
        [&] { return lines.view->windowHandle() && lines.view->windowHandle()->isExposed(); });
    lines.Show(row.first.first, row.first.second);
    if (row.before) row.before(lines);
    lines.Show(row.first.first, row.first.second);
    for (std::uint64_t end = row.first.second + 1; end <= row.then.second; ++end)
      lines.Show(std::min(row.then.first, end - 1), end);
    EXPECT_EQ(lines.OnScreen(), lines.Shot());
  }
}

// Lines that come faster than the screen shows them are painted once per
// frame, and the newest is painted without anything else having to happen.
TEST(LineView, NewLinesArePaintedAtMostOncePerFrameAndTheNewestAlways) {
  std::vector<QString> texts(2000, QStringLiteral("90 3C 40"));
  Lines lines({texts[0]});
  lines.texts = texts;
  WaitUntil([&] { return lines.view->windowHandle() && lines.view->windowHandle()->isExposed(); });
  QApplication::processEvents();

  int paints = 0;
  std::uint64_t newest = 0;
  lines.view->OnPainted = [&](std::uint64_t line) {
    ++paints;
    newest = line;
  };
  QElapsedTimer clock;
  clock.start();
  constexpr std::uint64_t kCalls = 1000;
  for (std::uint64_t end = 2; end <= kCalls; ++end) {
    lines.view->SetLines(0, end);
    QApplication::processEvents();
  }
  const qint64 elapsed = clock.elapsed();
  EXPECT_LE(paints, elapsed / TLineView::kFrameMs + 2) << elapsed << " ms";
  WaitUntil([&] { return newest == kCalls - 1; });
  EXPECT_EQ(newest, kCalls - 1);
}

}  // namespace
}  // namespace korvane
