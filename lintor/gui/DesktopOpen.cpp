// Opening files with the desktop's default application; the system information tool.
#include "lintor/gui/DesktopOpen.h"

#include "common/MInfDisplay.h"
#include "common/Process.h"
#include "lintor/core/Settings.h"
#include "lintor/gui/DetachedProgram.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QStandardPaths>

namespace DesktopOpen {

namespace {

// A function-local static: one opener shared by every call, empty until SetOpener fills it.
std::function<bool(const QUrl&)>& Opener() {
    static std::function<bool(const QUrl&)> opener;
    return opener;
}

void PlainMessage(const std::string& text) {
    MInfDisplay::CurrentDisplay().Show(
        {text, "", MInfDisplay::Icon::Information, MInfDisplay::Buttons::Ok});
}

} // namespace

bool OpenFile(const QString& path) {
    // A relative path is made absolute against the current directory before it becomes a file URL.
    const QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    // While a test opener is set, it alone decides and QDesktopServices is not called.
    if (Opener())
        return Opener()(url);
    return QDesktopServices::openUrl(url);
}

void ShowFile(const QString& path) {
    if (!OpenFile(path))
        PlainMessage("No application is set up to open the file '" + path.toStdString() + "'.");
}

void SetOpener(std::function<bool(const QUrl&)> opener) {
    Opener() = std::move(opener);
}

void OpenHelpFile() {
    // RootDir is joined without a separator, so it must end with one.
    const QString help = QString::fromStdString(MainMod::Settings().RootDir) + "bin/LINTOR.HLP";
    // A missing file is not passed to any opener; both failures give the same message.
    if (!QFileInfo(help).isFile() || !OpenFile(help))
        PlainMessage("No help file is installed.");
}

void StartSystemInfo() {
    // System information tools of the common desktops, first found wins.
    for (const char* tool : {"hardinfo", "kinfocenter", "gnome-system-monitor"}) {
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(tool));
        if (found.isEmpty())
            continue;
        try {
            DetachedProgram::Start({found.toStdString()});
            return;
        } catch (const std::exception&) {
            break;
        }
    }
    PlainMessage("No system information tool is installed.");
}

} // namespace DesktopOpen
