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

private:
    QString _directory;
    std::unique_ptr<QLockFile> _lock;
};

} // namespace tav
