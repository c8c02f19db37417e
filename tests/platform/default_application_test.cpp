// The application that opens a kind of file, found in the desktop's associations and entries
// (a tree of XDG directories made for each case).

#include "platform/default_application.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tav;

namespace {

void write(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

QByteArray entry(const char* mimeTypes, const char* extra = "") {
    return QByteArray("[Desktop Entry]\nType=Application\nName=App\nExec=true %f\nMimeType=") +
           mimeTypes + "\n" + extra;
}

} // namespace

TEST(DefaultApplication, DefaultsThenAssociationsThenEntriesForTheTypeAndItsParents) {
    QTemporaryDir root;
    DesktopApplicationDirectories dirs;
    dirs.configHome = root.filePath("config");
    dirs.configDirs = {root.filePath("etc")};
    dirs.dataHome = root.filePath("home-data");
    dirs.dataDirs = {root.filePath("share")};
    dirs.desktops = {"kde"};
    const QString apps = root.filePath("share/applications/");
    write(apps + "viewer.desktop", entry("application/pdf;"));
    write(apps + "other-viewer.desktop", entry("application/pdf;"));
    write(apps + "editor.desktop", entry("text/plain;"));
    write(apps + "hidden.desktop", entry("image/png;", "Hidden=true\n"));
    write(apps + "gone.desktop", entry("image/png;", "TryExec=/nonexistent/tavelin-viewer\n"));
    write(apps + "link.desktop",
          "[Desktop Entry]\nType=Link\nURL=https://example.org\nMimeType=image/gif;\n");
    write(apps + "kde/archiver.desktop", entry("application/x-7z-compressed;"));
    write(root.filePath("home-data/applications/viewer.desktop"), entry("", "Hidden=true\n"));
    write(root.filePath("config/kde-mimeapps.list"),
          "[Default Applications]\napplication/pdf=missing.desktop;other-viewer.desktop;\n");
    write(root.filePath("etc/mimeapps.list"),
          "[Added Associations]\napplication/zip=kde-archiver.desktop;editor.desktop\n"
          "[Removed Associations]\napplication/zip=kde-archiver.desktop\n");

    const struct {
        const char* type;
        const char* application;
    } cases[] = {
        // The desktop's own list names a default; a missing one is passed over.
        {"application/pdf", "other-viewer.desktop"},
        // A log is a kind of plain text.
        {"text/x-log", "editor.desktop"},
        // Removed in the same file, so the next added one.
        {"application/zip", "editor.desktop"},
        // Sub-folders make the id.
        {"application/x-7z-compressed", "kde-archiver.desktop"},
        // Hidden, a missing program, a link: nothing opens these.
        {"image/png", ""},
        {"image/gif", ""},
        {"application/x-tavelin-unknown", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(defaultApplicationFor(QString::fromLatin1(c.type), dirs),
                  QString::fromLatin1(c.application));
    }
    // A user's hidden copy of an entry hides the system's.
    dirs.desktops.clear();
    QFile::remove(root.filePath("config/kde-mimeapps.list"));
    EXPECT_EQ(defaultApplicationFor("application/pdf", dirs), "other-viewer.desktop");
}
