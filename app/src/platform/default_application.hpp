#pragma once

#include <QString>
#include <QStringList>

namespace tav {

// Where the desktop keeps its file associations and application entries (the XDG base
// directories): each list from the most important.
struct DesktopApplicationDirectories {
    QString configHome;
    QStringList configDirs;
    QString dataHome;
    QStringList dataDirs;
    // The names of the running desktop, lower-cased ($XDG_CURRENT_DESKTOP).
    QStringList desktops;

    // From the environment, with the usual defaults.
    static DesktopApplicationDirectories fromEnvironment();
};

// The desktop entry (its id, "org.example.Viewer.desktop") of the application that opens
// files of `mimeType`, or "" when none does: the defaults of the mimeapps.list files, then
// the added associations, then the installed entries that name the type, each for the type
// and then for the types it is a kind of. Only entries that are installed, not hidden,
// applications with a command (and whose TryExec program exists) count.
QString defaultApplicationFor(const QString& mimeType, const DesktopApplicationDirectories& dirs);

} // namespace tav
