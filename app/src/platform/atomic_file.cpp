#include "platform/atomic_file.hpp"

#include "core/errors.hpp"

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tav {

namespace {

enum class WriteResult { Written, NotOpened, Failed };

WriteResult writeAll(const QByteArray& nativePath, QByteArrayView data, unsigned mode) {
    const int fd = ::open(nativePath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                          static_cast<mode_t>(mode));
    if (fd < 0) {
        return WriteResult::NotOpened;
    }
    const char* cursor = data.data();
    qsizetype left = data.size();
    bool ok = true;
    while (left > 0) {
        const ssize_t written = ::write(fd, cursor, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            ok = false;
            break;
        }
        cursor += written;
        left -= written;
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    return ok ? WriteResult::Written : WriteResult::Failed;
}

} // namespace

void writeFileAtomically(const QString& path, QByteArrayView data, unsigned mode) {
    const QByteArray target = QFile::encodeName(path);
    const QByteArray pending = QFile::encodeName(path + QStringLiteral(".pending"));
    const WriteResult staged = writeAll(pending, data, mode);
    if (staged == WriteResult::Written && ::rename(pending.constData(), target.constData()) == 0) {
        return;
    }
    ::unlink(pending.constData());
    // A pending file that was opened but could not be written in full (a full disk, an I/O
    // error) says the direct write would fail the same way, after truncating the target: the
    // old content is kept and the caller told.
    if (staged == WriteResult::Failed) {
        throw FileSystemError(QStringLiteral("无法写入文件：%1").arg(path));
    }
    if (writeAll(target, data, mode) != WriteResult::Written) {
        throw FileSystemError(QStringLiteral("无法写入文件：%1").arg(path));
    }
}

bool setPosixMode(const QString& path, unsigned mode) {
    return ::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)) == 0;
}

} // namespace tav
