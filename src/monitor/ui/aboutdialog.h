// Help > About Korvane: the version, the licence, where the settings file
// is and how to report a fault; and the program's icon for every window.
// UI thread.
#pragma once

#include <QIcon>
#include <QString>

class QWidget;

namespace korvane {

// The text of the About box (rich text); `settingsFile` is the file this
// run reads and writes; `licence` the one the build names (empty: none, which
// the text says plainly).
QString AboutText(const QString& version, const QString& settingsFile, const QString& licence);

// Shows the About box over `parent`.
void ShowAbout(QWidget* parent);

// The installed icon from the desktop's theme; where it is not installed
// (a build run in place), the same picture built into the program.
QIcon ProgramIcon();

}  // namespace korvane
