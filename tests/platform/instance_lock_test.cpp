/*
 * Checks that one holder at a time can lock a data directory, that destroying the holder frees it,
 * and that a lock file naming an ended process does not stop a new holder.
 */
#include "platform/instance_lock.hpp"

#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tav;

TEST(InstanceLock, OneHolderPerDirectoryAndReleasedOnDestruction) {
    QTemporaryDir dir;
    {
        InstanceLock first(dir.path());
        ASSERT_TRUE(first.tryLock());
        InstanceLock second(dir.path());
        EXPECT_FALSE(second.tryLock());
        EXPECT_FALSE(second.isLocked());
        // Another directory is free.
        InstanceLock elsewhere(dir.filePath("other"));
        EXPECT_TRUE(elsewhere.tryLock());
    }
    // The block has ended, so both the holder and the refused contender are gone by now.
    InstanceLock later(dir.path());
    EXPECT_TRUE(later.tryLock());
}

TEST(InstanceLock, ALockLeftByADeadProcessIsTakenOver) {
    QTemporaryDir dir;
    // A lock file naming a process that no longer runs.
    QProcess finished;
    finished.start("sleep", {"0.1"});
    ASSERT_TRUE(finished.waitForStarted());
    // Read while the process still runs: QProcess reports a pid of 0 once it has finished.
    const qint64 deadPid = finished.processId();
    ASSERT_TRUE(finished.waitForFinished());
    QFile stale(dir.filePath(".instance.lock"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write(QByteArray::number(deadPid) + "\nsleep\n" + QSysInfo::machineHostName().toUtf8() +
                "\n");
    stale.close();
    InstanceLock lock(dir.path());
    EXPECT_TRUE(lock.tryLock());
}
