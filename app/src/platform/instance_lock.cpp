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
    _heldElsewhere = false;
    if (!QDir().mkpath(_directory)) {
        _failure = QStringLiteral("无法创建数据目录（磁盘已满或没有写入权限）：%1").arg(_directory);
        return false;
    }
    _lock =
        std::make_unique<QLockFile>(QDir(_directory).filePath(QStringLiteral(".instance.lock")));
    // A lock whose process has died is stale and taken over at once.
    _lock->setStaleLockTime(0);
    if (!_lock->tryLock(0)) {
        // Only a lock that is held means another process; anything else is this directory.
        _heldElsewhere = _lock->error() == QLockFile::LockFailedError;
        _failure =
            _heldElsewhere
                ? refusedMessage()
                : QStringLiteral("无法写入数据目录（磁盘已满或没有写入权限）：%1").arg(_directory);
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
