#include "platform/atomic_file.hpp"

#include "core/errors.hpp"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tav {

namespace {

// Tries before giving up on finding a free pending name (each is 64 random bits).
constexpr int kPendingNameTries = 8;

bool writeAndSync(int fd, QByteArrayView data) {
    const char* cursor = data.data();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, cursor, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        cursor += written;
        left -= written;
    }
    return ::fsync(fd) == 0;
}

// Writes `data` to a new pending file beside `target`, flushed to disk. The name is new
// (`target.pending.<random hex>`) and opened exclusively without following links, so a file
// or link someone placed beside the target is never written through.
enum class Staged { Written, NotOpened, Failed };

Staged stage(const QByteArray& target, QByteArrayView data, unsigned mode, QByteArray& pending) {
    int fd = -1;
    for (int attempt = 0; attempt < kPendingNameTries && fd < 0; ++attempt) {
        pending = target + ".pending." +
                  QByteArray::number(QRandomGenerator::system()->generate64(), 16)
                      .rightJustified(16, '0');
        fd = ::open(pending.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(mode));
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        pending.clear();
        return Staged::NotOpened;
    }
    bool ok = writeAndSync(fd, data);
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        ::unlink(pending.constData());
        pending.clear();
        return Staged::Failed;
    }
    return Staged::Written;
}

// Makes a rename in the directory of `target` survive a power loss. A file system that
// cannot sync a directory says so with EINVAL; that is not a failure of this write.
bool syncDirectoryOf(const QString& target) {
    const QByteArray directory = QFile::encodeName(QFileInfo(target).absolutePath());
    const int fd = ::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return ok;
}

// A name this helper gives, or gave, a pending file of `fileName`: the name with ".pending",
// or with ".pending." and 16 hex digits.
bool isPendingName(QByteArrayView entry, QByteArrayView fileName) {
    static constexpr QByteArrayView kSuffix(".pending");
    if (!entry.startsWith(fileName) || !entry.sliced(fileName.size()).startsWith(kSuffix)) {
        return false;
    }
    const QByteArrayView rest = entry.sliced(fileName.size() + kSuffix.size());
    if (rest.isEmpty()) {
        return true;
    }
    if (rest.size() != 17 || rest.front() != '.') {
        return false;
    }
    for (const char digit : rest.sliced(1)) {
        if (!((digit >= '0' && digit <= '9') || (digit >= 'a' && digit <= 'f'))) {
            return false;
        }
    }
    return true;
}

[[noreturn]] void cannotWrite(const QString& path) {
    throw FileSystemError(QStringLiteral("无法写入文件：%1").arg(path));
}

} // namespace

void removeStalePendingFiles(const QString& path) {
    const QFileInfo info(path);
    const QByteArray directory = QFile::encodeName(info.absolutePath());
    const QByteArray fileName = QFile::encodeName(info.fileName());
    DIR* listing = ::opendir(directory.constData());
    if (!listing) {
        return;
    }
    const int directoryFd = ::dirfd(listing);
    while (const dirent* entry = ::readdir(listing)) {
        if (isPendingName(QByteArrayView(entry->d_name), fileName)) {
            // Removes a link itself, never what it leads to.
            ::unlinkat(directoryFd, entry->d_name, 0);
        }
    }
    ::closedir(listing);
}

void writeFileAtomically(const QString& path, QByteArrayView data, unsigned mode) {
    const QByteArray target = QFile::encodeName(path);
    // What an interrupted earlier write left behind goes first.
    removeStalePendingFiles(path);
    QByteArray pending;
    // The target is never written in place: a write that stopped half-way (a full disk, a
    // quota) would leave neither the old content nor the new. When no pending file can be
    // made (no free inodes, a directory that takes no new entries, a name too long for the
    // suffix) or it cannot be written in full or renamed, the old file stays whole and the
    // caller is told.
    if (stage(target, data, mode, pending) != Staged::Written) {
        cannotWrite(path);
    }
    if (::rename(pending.constData(), target.constData()) != 0) {
        ::unlink(pending.constData());
        cannotWrite(path);
    }
    if (!syncDirectoryOf(path)) {
        cannotWrite(path);
    }
}

bool createFileAtomically(const QString& path, QByteArrayView data, unsigned mode) {
    const QByteArray target = QFile::encodeName(path);
    QByteArray pending;
    if (stage(target, data, mode, pending) != Staged::Written) {
        cannotWrite(path);
    }
    // The rename never replaces: whatever appeared at the target meanwhile stays. A file
    // system without that kind of rename gets a hard link, which refuses an existing name
    // the same way.
    int renamed =
        ::renameat2(AT_FDCWD, pending.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE);
    if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
        renamed = ::link(pending.constData(), target.constData());
        if (renamed == 0) {
            ::unlink(pending.constData());
        }
    }
    if (renamed != 0) {
        const int error = errno;
        ::unlink(pending.constData());
        if (error == EEXIST) {
            return false;
        }
        cannotWrite(path);
    }
    if (!syncDirectoryOf(path)) {
        cannotWrite(path);
    }
    return true;
}

bool setPosixMode(const QString& path, unsigned mode) {
    const QByteArray name = QFile::encodeName(path);
    // A link is never followed: its target may be anybody's (a shared folder).
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        const bool changed = ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
        ::close(fd);
        return changed;
    }
    if (errno == ELOOP) {
        return false;
    }
    // Not readable by its owner: still change it, when it is no link.
    struct stat status {};
    if (::lstat(name.constData(), &status) != 0 || S_ISLNK(status.st_mode)) {
        return false;
    }
    return ::chmod(name.constData(), static_cast<mode_t>(mode)) == 0;
}

} // namespace tav
