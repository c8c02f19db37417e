#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tav::test {

// A directory in which no new file can be made, as on a full disk, while the files already
// in it stay readable and writable. Where this process may mount one, the directory gets a
// small file system of its own (a tmpfs with few inodes) whose free inodes `fill` takes;
// elsewhere `fill` makes the directory immutable (root) or read-only (anybody else).
class FullDirectory {
public:
    // `path` must be an existing, empty directory; make the files the test keeps in it
    // afterwards.
    explicit FullDirectory(QString path) : _path(QFile::encodeName(path)) {
        _mounted = ::mount("tavelin-test", _path.constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                           "size=4m,nr_inodes=64,mode=0700") == 0;
    }
    ~FullDirectory() {
        release();
        if (_mounted) {
            ::umount2(_path.constData(), MNT_DETACH);
        }
    }
    FullDirectory(const FullDirectory&) = delete;
    FullDirectory& operator=(const FullDirectory&) = delete;

    bool mounted() const { return _mounted; }

    // Takes the room that is left. False when this machine offers no way to (the test then
    // skips): a new file could still be made.
    bool fill() {
        if (_mounted) {
            for (int index = 0;; ++index) {
                const QByteArray name = _path + "/filler-" + QByteArray::number(index);
                const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                if (fd < 0) {
                    break;
                }
                ::close(fd);
                _fillers.append(name);
            }
        } else if (setImmutable(true)) {
            _immutable = true;
        } else if (::chmod(_path.constData(), 0500) == 0) {
            _readOnly = true;
        }
        const QByteArray probe = _path + "/probe";
        const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(probe.constData());
            return false;
        }
        return true;
    }

    // Frees the room again: new files can be made.
    void release() {
        for (const QByteArray& name : std::as_const(_fillers)) {
            ::unlink(name.constData());
        }
        _fillers.clear();
        if (_immutable) {
            setImmutable(false);
            _immutable = false;
        }
        if (_readOnly) {
            ::chmod(_path.constData(), 0700);
            _readOnly = false;
        }
    }

private:
    bool setImmutable(bool on) {
        const int fd = ::open(_path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }

    QByteArray _path;
    bool _mounted = false;
    bool _immutable = false;
    bool _readOnly = false;
    QList<QByteArray> _fillers;
};

} // namespace tav::test
