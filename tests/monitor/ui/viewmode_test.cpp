// The views' sizes on a bare window: which size is kept for the next start.
#include "monitor/ui/viewmode.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <functional>
#include <optional>

namespace korvane {
namespace {

// Only a size the user gave the normal view is kept: the small and timecode
// views' own sizes must never replace it, and a window left as made writes
// nothing unless a size was kept before.
TEST(ViewModeTest, OnlyTheNormalViewsOwnSizeIsKept) {
  const QSize made(713, 240);
  struct Case {
    const char* name;
    int keptWidth;  // a size kept at an earlier start (0: none)
    std::function<void(QWidget&, TViewMode&)> act;
    std::optional<QSize> kept;
  };
  const Case cases[] = {
      {"left as made", 0, [](QWidget&, TViewMode&) {}, std::nullopt},
      {"resized", 0, [](QWidget& w, TViewMode&) { w.resize(900, 420); }, QSize(900, 420)},
      {"back at the made size", 900, [](QWidget&, TViewMode&) {}, made},
      {"small view", 900, [](QWidget&, TViewMode& v) { v.ToggleSmall(); }, std::nullopt},
      {"timecode view", 900, [](QWidget&, TViewMode& v) { v.ToggleTimecode(); }, std::nullopt},
      {"small and back", 0,
       [](QWidget&, TViewMode& v) {
         v.ToggleSmall();
         v.ToggleSmall();
       },
       QSize(688, 310)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget window;
    TViewState state;
    TViewMode view(window, state);
    view.SetMadeSize(made);
    TViewExtras extras;
    extras.Width = c.keptWidth;
    extras.Height = c.keptWidth > 0 ? 420 : 0;
    c.act(window, view);
    EXPECT_EQ(view.SizeToKeep(extras), c.kept);
  }
}

}  // namespace
}  // namespace korvane
