// Opening files with the desktop's default application (the log viewer, the help file) and
// starting the system information tool. Tests install an opener to see what would be opened.
#pragma once

#include <QString>
#include <QUrl>
#include <functional>

namespace DesktopOpen {

// Opens the file with the desktop's default application; false when nothing could open it.
bool OpenFile(const QString& path);

// The same, and when nothing could open the file a plain message that says so.
void ShowFile(const QString& path);

// Replaces the real opener (QDesktopServices::openUrl); an empty function restores it.
void SetOpener(std::function<bool(const QUrl&)> opener);

// The program's help file (bin/LINTOR.HLP under the root folder), or a plain message saying that
// no help file is installed.
void OpenHelpFile();

// Starts the first system information tool found on PATH, or shows a plain message saying that
// none is installed.
void StartSystemInfo();

} // namespace DesktopOpen
