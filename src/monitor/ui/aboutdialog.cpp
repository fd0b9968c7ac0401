/*
 * Builds the About box's rich text from a version, a settings path and a licence, and shows it in
 * a modal message box with the program's icon. ShowAbout gathers the three inputs: the application
 * version, the settings file path and the licence macro the build defines. It hands them to
 * AboutText, which has no other inputs, so tests can check the text directly. ProgramIcon supplies
 * the same picture to the box and to any window that asks.
 */
#include "monitor/ui/aboutdialog.h"

#include <QApplication>
#include <QMessageBox>

#include "monitor/core/inifile.h"

#ifndef KORVANE_HOMEPAGE_URL
#define KORVANE_HOMEPAGE_URL ""
#endif
#ifndef KORVANE_LICENSE
#define KORVANE_LICENSE ""
#endif

namespace korvane {

// The box uses rich text, so each supplied value is HTML-escaped; a settings path such as "a&b"
// then shows literally instead of starting an entity.
QString AboutText(const QString& version, const QString& settingsFile, const QString& licence) {
  QString text = QStringLiteral("<p><b>Korvane %1</b><br>A monitor for MIDI messages.</p>")
                     .arg(version.toHtmlEscaped());
  // The licence is the one the build names; the program never guesses it.
  text +=
      QStringLiteral("<p>Licence: %1</p>")
          .arg(licence.isEmpty() ? QStringLiteral("none named. This build names no licence; ask "
                                                  "whoever gave you this copy under what "
                                                  "terms you may use, copy or pass it on.")
                                 : licence.toHtmlEscaped());
  text += QStringLiteral("<p>Settings file:<br>%1</p>").arg(settingsFile.toHtmlEscaped());
  // Only an address the build was given: a made-up one would lead nowhere.
  const QString homepage = QStringLiteral(KORVANE_HOMEPAGE_URL);
  QString report = QStringLiteral(
      "To report a fault, say what you did, what you saw and what you expected, with this "
      "version and the output of <tt>korvane-cli list</tt>");
  // With no homepage address built in, the fault-report sentence points to whoever supplied the
  // copy and carries no link.
  if (!homepage.isEmpty())
    report += QStringLiteral(", at <a href=\"%1\">%1</a>.").arg(homepage.toHtmlEscaped());
  else
    report += QStringLiteral(", to whoever gave you this copy (for a package, its maintainer).");
  text += QStringLiteral("<p>") + report + QStringLiteral("</p>");
  return text;
}

void ShowAbout(QWidget* parent) {
  QMessageBox box(parent);
  box.setWindowTitle(QStringLiteral("About Korvane"));
  box.setTextFormat(Qt::RichText);
  box.setText(AboutText(QApplication::applicationVersion(),
                        QString::fromStdString(SettingsFilePath()),
                        QStringLiteral(KORVANE_LICENSE)));
  // The icon is rendered at 48 by 48 pixels.
  box.setIconPixmap(ProgramIcon().pixmap(48, 48));
  box.exec();
}

// The theme's icon of this name is used when one is installed; otherwise the picture compiled into
// the program's resources is used.
QIcon ProgramIcon() {
  return QIcon::fromTheme(QStringLiteral("org.korvane.Korvane"),
                          QIcon(QStringLiteral(":/korvane/org.korvane.Korvane.png")));
}

}  // namespace korvane
