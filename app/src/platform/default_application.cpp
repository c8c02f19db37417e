/*
 * Finds the desktop entry id that should open a MIME type, working from the XDG directories. The
 * directories give an ordered list of mimeapps.list files, which are parsed into groups, and an
 * index of installed .desktop files. For the type itself, then its aliases and ancestors, the
 * search tries configured defaults, then added associations, then entries that declare the type
 * themselves. Each candidate has to be installed and runnable, which the index works out on first
 * demand and remembers.
 */
#include "platform/default_application.hpp"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QSet>
#include <QStandardPaths>
#include <QTextStream>

namespace tav {

namespace {

// One group of an ini-style desktop file: key → value (unlocalised keys only).
using Group = QHash<QString, QString>;

// A file that cannot be opened gives no groups, so callers can pass paths that may not exist.
QHash<QString, Group> readGroups(const QString& path) {
    QHash<QString, Group> groups;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return groups;
    }
    QString current;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) {
            continue;
        }
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            current = line.mid(1, line.size() - 2);
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        // Drops lines without "=", lines with nothing before it, and everything ahead of the first
        // group header.
        if (equals <= 0 || current.isEmpty()) {
            continue;
        }
        const QString key = line.left(equals).trimmed();
        // The first value of a key stands; a group that appears twice is merged under the same
        // rule.
        if (!groups[current].contains(key)) {
            groups[current].insert(key, line.mid(equals + 1).trimmed());
        }
    }
    return groups;
}

QStringList splitList(const QString& value) {
    QStringList items;
    for (const QString& item : value.split(u';', Qt::SkipEmptyParts)) {
        if (!item.trimmed().isEmpty()) {
            items.append(item.trimmed());
        }
    }
    return items;
}

// The user's data directory comes before the system ones. Both the association files and the index
// of entries take their precedence from this order.
QStringList applicationDirectories(const DesktopApplicationDirectories& dirs) {
    QStringList result;
    if (!dirs.dataHome.isEmpty()) {
        result.append(QDir(dirs.dataHome).filePath(QStringLiteral("applications")));
    }
    for (const QString& dir : dirs.dataDirs) {
        result.append(QDir(dir).filePath(QStringLiteral("applications")));
    }
    return result;
}

// The mimeapps.list files in the order they are consulted.
QStringList associationFiles(const DesktopApplicationDirectories& dirs) {
    QStringList folders;
    if (!dirs.configHome.isEmpty()) {
        folders.append(dirs.configHome);
    }
    folders.append(dirs.configDirs);
    folders.append(applicationDirectories(dirs));
    QStringList files;
    for (const QString& folder : folders) {
        // Within a folder the desktop's own file goes before the general one, but folder order
        // weighs more: with "gnome", the general file in configHome still precedes
        // gnome-mimeapps.list in configDirs.
        for (const QString& desktop : dirs.desktops) {
            files.append(QDir(folder).filePath(desktop + QStringLiteral("-mimeapps.list")));
        }
        files.append(QDir(folder).filePath(QStringLiteral("mimeapps.list")));
    }
    return files;
}

// Index of the installed entries by id. Construction only collects paths; an entry is read when
// usable() first asks for it.
class Applications {
public:
    explicit Applications(const DesktopApplicationDirectories& dirs) {
        // The first directory that holds an id wins; sub-folders make ids with "-".
        for (const QString& root : applicationDirectories(dirs)) {
            QDirIterator it(root, {QStringLiteral("*.desktop")}, QDir::Files,
                            QDirIterator::Subdirectories);
            QStringList found;
            while (it.hasNext()) {
                found.append(it.next());
            }
            // Directory iteration has no fixed order, so sorting keeps results repeatable. It also
            // decides clashes: a-b.desktop and a/b.desktop both become the id "a-b.desktop", and
            // the first wins because "-" sorts before "/".
            found.sort();
            for (const QString& path : found) {
                QString id = QDir(root).relativeFilePath(path);
                id.replace(u'/', u'-');
                // The earlier file masks later ones even if it turns out unusable, so a user's
                // entry with Hidden=true switches off the system entry of the same id.
                if (!_paths.contains(id)) {
                    _paths.insert(id, path);
                    _order.append(id);
                }
            }
        }
    }

    // Whether the entry `id` is installed and can run.
    bool usable(const QString& id) {
        const auto known = _usable.constFind(id);
        if (known != _usable.constEnd()) {
            return *known;
        }
        bool ok = false;
        const auto path = _paths.constFind(id);
        if (path != _paths.constEnd()) {
            const Group entry = readGroups(*path).value(QStringLiteral("Desktop Entry"));
            const QString tryExec = entry.value(QStringLiteral("TryExec"));
            ok = entry.value(QStringLiteral("Type")) == QStringLiteral("Application") &&
                 entry.value(QStringLiteral("Hidden")) != QStringLiteral("true") &&
                 !entry.value(QStringLiteral("Exec")).isEmpty() &&
                 (tryExec.isEmpty() || (QFileInfo(tryExec).isAbsolute()
                                            ? QFileInfo(tryExec).isExecutable()
                                            : !QStandardPaths::findExecutable(tryExec).isEmpty()));
            // Filled as a side effect of the first check, which is why naming() has to call
            // usable() before it looks here.
            _mimeTypes.insert(id, splitList(entry.value(QStringLiteral("MimeType"))));
        }
        _usable.insert(id, ok);
        return ok;
    }
    // The installed entries that name `mimeType`, in directory order.
    QStringList naming(const QString& mimeType) {
        // Looks at every indexed entry, so the first call reads all the desktop files not yet
        // read.
        QStringList result;
        for (const QString& id : std::as_const(_order)) {
            if (usable(id) && _mimeTypes.value(id).contains(mimeType)) {
                result.append(id);
            }
        }
        return result;
    }

private:
    QHash<QString, QString> _paths;
    QStringList _order;
    QHash<QString, bool> _usable;
    QHash<QString, QStringList> _mimeTypes;
};

} // namespace

DesktopApplicationDirectories DesktopApplicationDirectories::fromEnvironment() {
    const auto paths = [](const char* name, const QString& fallback) {
        // An empty variable counts as unset and takes the fallback.
        const QString value = qEnvironmentVariable(name);
        return (value.isEmpty() ? fallback : value).split(u':', Qt::SkipEmptyParts);
    };
    const auto home = [](const char* name, const QString& fallback) {
        const QString value = qEnvironmentVariable(name);
        return value.isEmpty() ? QDir::home().filePath(fallback) : value;
    };
    DesktopApplicationDirectories dirs;
    dirs.configHome = home("XDG_CONFIG_HOME", QStringLiteral(".config"));
    dirs.configDirs = paths("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg"));
    dirs.dataHome = home("XDG_DATA_HOME", QStringLiteral(".local/share"));
    dirs.dataDirs = paths("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share"));
    // Lowercased to match the file names: "ubuntu:GNOME" leads to ubuntu-mimeapps.list, then
    // gnome-mimeapps.list.
    for (const QString& desktop : paths("XDG_CURRENT_DESKTOP", QString())) {
        dirs.desktops.append(desktop.toLower());
    }
    return dirs;
}

QString defaultApplicationFor(const QString& mimeType, const DesktopApplicationDirectories& dirs) {
    QStringList types{mimeType};
    const QMimeType known = QMimeDatabase().mimeTypeForName(mimeType);
    if (known.isValid()) {
        // The canonical name goes first even when an alias was asked for. A type the database does
        // not know is searched under its given name alone.
        types = QStringList{known.name()} + known.aliases() + known.allAncestors();
    }
    // Parsed once up front, since every type walks all the lists twice.
    QList<QHash<QString, Group>> lists;
    for (const QString& file : associationFiles(dirs)) {
        lists.append(readGroups(file));
    }
    Applications applications(dirs);
    for (const QString& type : std::as_const(types)) {
        // Defaults from all files are tried before any addition, and removals have no effect on
        // them. An id that is not usable is passed over for the next in the list.
        for (const auto& list : std::as_const(lists)) {
            for (const QString& id :
                 splitList(list.value(QStringLiteral("Default Applications")).value(type))) {
                if (applications.usable(id)) {
                    return id;
                }
            }
        }
        // A file's removals hide its own additions and those of the files after it.
        QSet<QString> removed;
        // Here removals and additions are taken file by file: if the first file adds an id and the
        // second removes it, the id is still returned from the first. The set starts empty for
        // each type, so an entry removed for one type can still be chosen through its ancestor.
        for (const auto& list : std::as_const(lists)) {
            for (const QString& id :
                 splitList(list.value(QStringLiteral("Removed Associations")).value(type))) {
                removed.insert(id);
            }
            for (const QString& id :
                 splitList(list.value(QStringLiteral("Added Associations")).value(type))) {
                if (!removed.contains(id) && applications.usable(id)) {
                    return id;
                }
            }
        }
        // By now the set holds the removals of every file for this type, so one in the last file
        // also hides an entry's own MimeType claim.
        for (const QString& id : applications.naming(type)) {
            if (!removed.contains(id)) {
                return id;
            }
        }
    }
    // An empty id means that no usable entry handles the type, its aliases or its ancestors.
    return {};
}

} // namespace tav
