/*
 * Checks who may hold a data directory and what a refused holder is told. The locks are taken by
 * separate objects within one process, so exclusion applies between objects too, and a lock ends
 * with the object that holds it. The last test separates the two reasons for a refusal: a
 * directory that cannot be written and one already held.
 */
#include "platform/instance_lock.hpp"
#include "support/full_directory.hpp"

#include <QDir>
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
        // The test never creates this directory, so taking the lock must also work where none
        // exists yet.
        EXPECT_TRUE(elsewhere.tryLock());
    }
    InstanceLock later(dir.path());
    EXPECT_TRUE(later.tryLock());
}

TEST(InstanceLock, ALockLeftByADeadProcessIsTakenOver) {
    QTemporaryDir dir;
    // A lock file naming a process that no longer runs.
    QProcess finished;
    finished.start("sleep", {"0.1"});
    ASSERT_TRUE(finished.waitForStarted());
    // Read while the process runs, because QProcess forgets the number once it has finished.
    const qint64 deadPid = finished.processId();
    ASSERT_TRUE(finished.waitForFinished());
    QFile stale(dir.filePath(".instance.lock"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    // The host name is this machine's, since a process number can only be checked on the machine
    // it belongs to.
    stale.write(QByteArray::number(deadPid) + "\nsleep\n" + QSysInfo::machineHostName().toUtf8() +
                "\n");
    stale.close();
    InstanceLock lock(dir.path());
    EXPECT_TRUE(lock.tryLock());
}

TEST(InstanceLock, ADirectoryThatCannotBeWrittenIsNotReportedAsAnotherProcess) {
    QTemporaryDir dir;
    const QString data = dir.filePath("data");
    ASSERT_TRUE(QDir().mkpath(data));
    test::FullDirectory disk(data);
    if (!disk.fill()) {
        GTEST_SKIP() << "no way to fill a directory here";
    }
    InstanceLock lock(data);
    EXPECT_FALSE(lock.tryLock());
    EXPECT_FALSE(lock.heldElsewhere());
    EXPECT_EQ(lock.failureMessage(),
              QStringLiteral("无法写入数据目录（磁盘已满或没有写入权限）：") + data);

    // Held by another holder, it is.
    disk.release();
    InstanceLock first(data);
    ASSERT_TRUE(first.tryLock());
    // The object that failed on the full disk tries again, so its reason and message must follow
    // the latest attempt.
    EXPECT_FALSE(lock.tryLock());
    EXPECT_TRUE(lock.heldElsewhere());
    EXPECT_EQ(lock.failureMessage(), InstanceLock::refusedMessage());
}
