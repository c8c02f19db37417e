#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <sys/stat.h>

namespace tav::test {

// The permission bits of a file or directory; 0 when it does not exist.
inline unsigned posixMode(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return 0;
    }
    return info.st_mode & 07777U;
}

// A file in `dir` that is no shared object, for loaders that must refuse it.
inline QString writeNotALibrary(const QDir& dir) {
    const QString path = dir.filePath(QStringLiteral("garbage.so"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write("this is no shared object");
    }
    return path;
}

} // namespace tav::test
