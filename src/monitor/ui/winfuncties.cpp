#include "monitor/ui/winfuncties.h"

#include <unistd.h>

#include <QFontDatabase>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "monitor/core/inifile.h"
#include "monitor/core/monitorstate.h"

namespace korvane {

void InitFolders() {
  // getcwd with no buffer sizes its own, so a working folder of any length
  // fits.
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  MonitorState.StartFolder = cwd ? cwd.get() : "";
  if (cwd && (MonitorState.StartFolder.empty() || MonitorState.StartFolder.back() != '/')) {
    MonitorState.StartFolder += '/';
  }
  MonitorState.SettingsFile = LocateSettingsFile(MonitorState.StartFolder);
}

void ShowInformation(const std::string& text) {
  // No parent: the box is centred on the screen, not on a window.
  QMessageBox box(QMessageBox::Information, QStringLiteral("Information"),
                  QString::fromStdString(text));
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(Qt::ApplicationModal);
  // Our own button rather than the standard one, whose text follows the
  // installed translation.
  QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  box.setDefaultButton(ok);
  box.setEscapeButton(ok);
  box.exec();
}

QFont ProportionalFont(int pixelSize) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  if (QFontDatabase::hasFamily(QStringLiteral("Liberation Sans")))
    font.setFamily(QStringLiteral("Liberation Sans"));
  font.setPixelSize(pixelSize);
  return font;
}

namespace {
QSize FrameOf(const QWidget* window) {
  return window->frameGeometry().size() - window->geometry().size();
}
}  // namespace

void SetOuterSize(QWidget* window, QSize outer) {
  static const QString kWatchName = QStringLiteral("OuterSizeWatch");
  delete window->findChild<QTimer*>(kWatchName, Qt::FindDirectChildrenOnly);
  const QSize frame = FrameOf(window);
  window->resize((outer - frame).expandedTo(QSize(0, 0)));
  // No frame yet: it may still come (a window manager at work), or never
  // (none runs, or the window is not shown yet and waits for its show).
  if (frame != QSize(0, 0) || !window->isVisible()) return;
  auto* watch = new QTimer(window);
  watch->setObjectName(kWatchName);
  watch->setInterval(20);
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  QObject::connect(watch, &QTimer::timeout, window, [window, watch, outer, giveUp] {
    const QSize framed = FrameOf(window);
    if (framed != QSize(0, 0)) {
      window->resize((outer - framed).expandedTo(QSize(0, 0)));
    } else if (std::chrono::steady_clock::now() < giveUp) {
      return;
    }
    watch->deleteLater();
    watch->stop();
  });
  watch->start();
}

}  // namespace korvane
