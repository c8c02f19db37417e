/*
 * Runs the atomic file functions against real temporary directories and judges them by what is
 * left on disk: the target holds its old bytes or the whole new ones, and no pending file of its
 * own stays beside it. Failures are provoked with a filled directory, a lowered file size limit,
 * an overlong name and a missing parent. Writing replaces an existing target, while creating
 * answers false and leaves it as it is.
 */
#include "core/errors.hpp"
#include "platform/atomic_file.hpp"
#include "support/full_directory.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>

using namespace tav;

namespace {
// The marker keeps a file that cannot be opened apart from an empty one.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A failed ASSERT_TRUE returns from this helper only; the calling test is marked as failed but
// runs on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Every entry of the directory, links and hidden ones included.
QStringList entries(const QTemporaryDir& dir) {
    // QDir::System is needed for links that lead nowhere, which would otherwise be left out.
    // Sorting by name lets the result be compared with a fixed list.
    return QDir(dir.path())
        .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                   QDir::Name);
}

// Lowers the largest file this process may write for its lifetime: a longer write fails
// with "file too large", as a full disk would.
class FileSizeLimit {
public:
    // SIGXFSZ ends the process by default, so it is ignored before the limit drops; only then does
    // a long write return an error. Just the soft limit is lowered, because an unprivileged
    // process could not raise the hard one again.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &_saved);
        _oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = _saved;
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    // The limit goes back up before the old handler returns, so no write can meet the low limit
    // while the signal is deadly again.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &_saved);
        std::signal(SIGXFSZ, _oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit _saved{};
    void (*_oldHandler)(int) = nullptr;
};
} // namespace

TEST(AtomicFile, ReplacesTheTargetAndLeavesNoPendingFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("record");
    writeFileAtomically(path, "first", 0600);
    writeFileAtomically(path, "second", 0600);
    EXPECT_EQ(readAll(path), "second");
    EXPECT_EQ(entries(dir), QStringList{"record"});
    // Mode 0600 leaves no read permission for group or others, so the masked set is empty.
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther),
              QFile::Permissions{});
}

TEST(AtomicFile, ALinkAtAPendingNameIsNeverWrittenThrough) {
    QTemporaryDir dir;
    const QString path = dir.filePath("record");
    writeFileAtomically(path, "old", 0600);
    // Someone who can write to the directory puts links where a pending file could go: one
    // to a file of theirs, one to a name that does not exist yet.
    writeFile(dir.filePath("victim"), "victim's own");
    ASSERT_TRUE(QFile::link(dir.filePath("victim"), path + ".pending"));
    ASSERT_TRUE(QFile::link(dir.filePath("planted"), path + ".pending.0"));
    writeFileAtomically(path, "new", 0600);
    EXPECT_EQ(readAll(path), "new");
    // Renaming a planted link into place would also make the path readable, so the target itself
    // must not be a link.
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_EQ(readAll(dir.filePath("victim")), "victim's own");
    // Writing through the dangling link would have created this file.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("planted")));
    // The link at the old pending name went as a leftover; the other one is no name of ours.
    EXPECT_EQ(entries(dir), (QStringList{"record", "record.pending.0", "victim"}));
}

TEST(AtomicFile, PendingFilesLeftByAnInterruptedWriteGoWithTheNextWrite) {
    QTemporaryDir dir;
    const QString path = dir.filePath("record");
    // A pending name is the record's name with ".pending", alone or followed by a dot and 16
    // lowercase hex digits. The names in the second list each miss that by one thing: another
    // record's name, uppercase digits, a wrong length or a missing dot.
    const QStringList leftovers{"record.pending", "record.pending.0123456789abcdef"};
    const QStringList others{"other.pending",
                             "other.pending.0123456789abcdef",
                             "record.pending.0123456789ABCDEF",
                             "record.pending.x",
                             "record.pendingx",
                             "record.pending.0123456789abcdef0"};
    for (const QString& name : leftovers + others) {
        writeFile(dir.filePath(name), "half a wri");
    }
    writeFileAtomically(path, "whole", 0600);
    EXPECT_EQ(readAll(path), "whole");
    QStringList expected = others;
    expected << "record";
    // The order has to match the sorted listing from entries().
    expected.sort();
    EXPECT_EQ(entries(dir), expected);

    // The cleanup also works without a write, and without a file named "other" being there. The
    // leftover-like names of "record" stay.
    removeStalePendingFiles(dir.filePath("other"));
    expected.removeAll("other.pending");
    expected.removeAll("other.pending.0123456789abcdef");
    EXPECT_EQ(entries(dir), expected);
}

TEST(AtomicFile, NeverWritesInPlaceWhenNoPendingFileCanBeMade) {
    // A full disk: the directory takes no new entry, but the record can still be opened.
    QTemporaryDir dir;
    const QString full = dir.filePath("full");
    ASSERT_TRUE(QDir().mkpath(full));
    test::FullDirectory disk(full);
    const QString path = full + "/record";
    const QByteArray old(20000, 'o');
    // The record is written while there is still room, so the failing write below has old content
    // to lose.
    writeFileAtomically(path, old, 0600);
    if (!disk.fill()) {
        GTEST_SKIP() << "no way to fill a directory here";
    }
    EXPECT_THROW(writeFileAtomically(path, QByteArray(60000, 'n'), 0600), FileSystemError);
    EXPECT_EQ(readAll(path), old);
    disk.release();
    writeFileAtomically(path, "after", 0600);
    EXPECT_EQ(readAll(path), "after");

    // A name that leaves no room for the pending suffix is not written in place either.
    const QString longName = dir.filePath(QString(250, QLatin1Char('r')));
    writeFile(longName, "kept");
    EXPECT_THROW(writeFileAtomically(longName, "new"), FileSystemError);
    EXPECT_EQ(readAll(longName), "kept");
}

TEST(AtomicFile, FailsWhenNothingCanBeWritten) {
    QTemporaryDir dir;
    // A missing parent directory is an error for both functions; setPosixMode below reports its
    // failure by answering false instead.
    EXPECT_THROW(writeFileAtomically(dir.filePath("missing/record"), "x"), FileSystemError);
    EXPECT_THROW(createFileAtomically(dir.filePath("missing/record"), "x"), FileSystemError);
    EXPECT_TRUE(setPosixMode(dir.path(), 0700));
    EXPECT_FALSE(setPosixMode(dir.filePath("missing"), 0700));
}

TEST(AtomicFile, AFailedPendingWriteLeavesTheTargetAlone) {
    QTemporaryDir dir;
    const QString path = dir.filePath("record");
    writeFileAtomically(path, "old");
    {
        // Each 4096-byte write gets past the 1024-byte limit and fails. The block ends before the
        // checks, so they run under the normal limit.
        const FileSizeLimit limit(1024);
        EXPECT_THROW(writeFileAtomically(path, QByteArray(4096, 'n')), FileSystemError);
        EXPECT_THROW(createFileAtomically(dir.filePath("new"), QByteArray(4096, 'n')),
                     FileSystemError);
    }
    EXPECT_EQ(readAll(path), "old");
    // Neither a partial pending file nor "new" may remain.
    EXPECT_EQ(entries(dir), QStringList{"record"});
}

TEST(AtomicFile, CreatingNeverReplacesWhatIsThere) {
    struct Case {
        const char* name;
        // A plain function pointer takes only lambdas without captures, so the path and the
        // directory are passed in.
        void (*place)(const QString& path, const QTemporaryDir& dir);
    };
    const Case cases[] = {
        {"a file",
         [](const QString& path, const QTemporaryDir&) {
             writeFile(path, "theirs");
         }},
        {"a directory",
         [](const QString& path, const QTemporaryDir&) {
             QDir().mkdir(path);
         }},
        {"a link to a file",
         [](const QString& path, const QTemporaryDir& dir) {
             writeFile(dir.filePath("other"), "theirs");
             QFile::link(dir.filePath("other"), path);
         }},
        {"a link that leads nowhere",
         [](const QString& path, const QTemporaryDir& dir) {
             QFile::link(dir.filePath("nowhere"), path);
         }},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("target");
        item.place(path, dir);
        // Listed after the obstacle is placed, so the comparison shows that the refused call added
        // and removed nothing.
        const QStringList before = entries(dir);
        const QFileInfo was(path);
        // A taken name is an ordinary answer, not an exception.
        EXPECT_FALSE(createFileAtomically(path, "mine", 0600));
        EXPECT_EQ(entries(dir), before);
        const QFileInfo is(path);
        EXPECT_EQ(is.isSymLink(), was.isSymLink());
        EXPECT_EQ(is.isDir(), was.isDir());
        EXPECT_NE(readAll(path), "mine");
        // Following the dangling link would have created its target. In the other cases the name
        // is simply never used.
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("nowhere")));
    }

    QTemporaryDir dir;
    const QString path = dir.filePath("target");
    // With the name free, the same call answers true, which shows that the refusals above came
    // from what was in the way.
    EXPECT_TRUE(createFileAtomically(path, "mine", 0600));
    EXPECT_EQ(readAll(path), "mine");
    EXPECT_EQ(entries(dir), QStringList{"target"});
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther),
              QFile::Permissions{});
}
