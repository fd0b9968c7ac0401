// The start-up folder that holds the settings file, short notices to the
// user, and what the windows share of their looks. UI thread only.
#pragma once

#include <QFont>
#include <QSize>
#include <string>

class QWidget;

namespace korvane {

// MonitorState.StartFolder := the working folder now, followed by '/', and
// MonitorState.SettingsFile := where the settings live (LocateSettingsFile).
// Called once, first thing at start-up, so the settings file stays where it
// is even when the working folder changes later. StartFolder is left empty
// (a settings file there then lies in whatever the working folder is) when
// the working folder can no longer be found.
void InitFolders();

// A modal information box centred on the screen: caption "Information", the
// information icon, the text, and one "OK" button that is both the default
// and the Escape button. Returns when the user closes it.
void ShowInformation(const std::string& text);

// MS Sans Serif of the original layout: a proportional font of the platform.
// Liberation Sans where it is installed, as its widths come closest to the
// original's and the labels keep their places; else the general font.
QFont ProportionalFont(int pixelSize);

// Gives a top-level window the outer size `outer`: frame and caption
// included. A window manager frames a window only after its first show, so
// while the frame is not known yet (for a second at most) the size is set
// again as soon as it is. A later call replaces an earlier one still waiting.
void SetOuterSize(QWidget* window, QSize outer);

}  // namespace korvane
