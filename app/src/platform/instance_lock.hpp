#pragma once

#include <QString>
#include <memory>

class QLockFile;

namespace tav {

// One process per support directory: a second process that would write the same wallet and
// history files is refused instead of racing the first. The lock is released when the
// object goes away or the process ends (a lock left by a dead process is taken over).
class InstanceLock {
public:
    explicit InstanceLock(const QString& supportDirectory);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // True when this process now holds the directory.
    bool tryLock();
    bool isLocked() const;

    // The message a refused process shows.
    static QString refusedMessage();
    // Why the last tryLock() failed: another process holds the directory (refusedMessage),
    // or the directory or its lock file cannot be written (a full disk, no permission).
    QString failureMessage() const { return _failure; }
    // Whether the last tryLock() failed because another process holds the directory.
    bool heldElsewhere() const { return _heldElsewhere; }

private:
    QString _directory;
    QString _failure;
    bool _heldElsewhere = false;
    std::unique_ptr<QLockFile> _lock;
};

} // namespace tav
