#include "core/errors.hpp"
#include "platform/atomic_file.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tav;

namespace {
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}
} // namespace

TEST(AtomicFile, ReplacesTheTargetAndLeavesNoPendingFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("record");
    writeFileAtomically(path, "first", 0600);
    writeFileAtomically(path, "second", 0600);
    EXPECT_EQ(readAll(path), "second");
    EXPECT_FALSE(QFile::exists(path + ".pending"));
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther),
              QFile::Permissions{});
}

TEST(AtomicFile, WritesDirectlyWhenThePendingFileCannotBeUsed) {
    QTemporaryDir dir;
    const QString path = dir.filePath("record");
    // A directory in the way of the pending file makes the first route fail.
    ASSERT_TRUE(QDir(dir.path()).mkdir("record.pending"));
    writeFileAtomically(path, "direct");
    EXPECT_EQ(readAll(path), "direct");
}

TEST(AtomicFile, FailsWhenNothingCanBeWritten) {
    QTemporaryDir dir;
    EXPECT_THROW(writeFileAtomically(dir.filePath("missing/record"), "x"), FileSystemError);
    EXPECT_TRUE(setPosixMode(dir.path(), 0700));
    EXPECT_FALSE(setPosixMode(dir.filePath("missing"), 0700));
}

TEST(AtomicFile, AFailedPendingWriteLeavesTheTargetAlone) {
    QTemporaryDir dir;
    const QString path = dir.filePath("record");
    writeFileAtomically(path, "old");
    // Every write to /dev/full fails with "no space left on device".
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), path + ".pending"));
    EXPECT_THROW(writeFileAtomically(path, "new"), FileSystemError);
    EXPECT_EQ(readAll(path), "old");
    EXPECT_FALSE(QFileInfo::exists(path + ".pending"));
}
