/*
 * Holds a lock file inside the support directory for as long as the object lives, creating the
 * directory first if needed.
 */
#include "platform/instance_lock.hpp"

#include <QDir>
#include <QLockFile>

namespace tav {

InstanceLock::InstanceLock(const QString& supportDirectory) : _directory(supportDirectory) {}

InstanceLock::~InstanceLock() = default;

bool InstanceLock::tryLock() {
    if (isLocked()) {
        return true;
    }
    if (!QDir().mkpath(_directory)) {
        return false;
    }
    _lock =
        std::make_unique<QLockFile>(QDir(_directory).filePath(QStringLiteral(".instance.lock")));
    // A lock whose process has died is stale and taken over at once.
    _lock->setStaleLockTime(0);
    // Zero means no waiting: a directory held by a running process is refused immediately.
    if (!_lock->tryLock(0)) {
        // Dropped so that a later attempt starts afresh.
        _lock.reset();
        return false;
    }
    return true;
}

bool InstanceLock::isLocked() const {
    return _lock && _lock->isLocked();
}

QString InstanceLock::refusedMessage() {
    return QStringLiteral("另一个Tavelin进程正在使用这个数据目录，请先关闭它。");
}

} // namespace tav
