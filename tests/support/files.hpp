#pragma once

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

} // namespace tav::test
