#include "controls/lineview.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QWindow>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvane {
namespace {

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
};

void WaitUntil(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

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
