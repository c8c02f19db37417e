/*
 * Exercises the wallet key store against a real temporary directory, looking at the files and
 * their modes behind the store's back. The text goes through write(), read() and remove(), each
 * waited for with waitTask, so a failure arrives as an exception in the test. The rule throughout
 * is that every access first restricts the wallet directory to its owner and refuses symbolic
 * links in place of the directory. The link tests therefore check both that the access fails and
 * that the target keeps its modes and contents.
 */
#include "core/errors.hpp"
#include "data/desktop_wallet_key_store.hpp"
#include "platform/atomic_file.hpp"
#include "support/async_test.hpp"
#include "support/files.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

using namespace tav;

namespace {

// GoogleTest builds a new fixture for each test, so no wallet carries over. The directory is
// declared before the store because the store is constructed from its path.
struct WalletKeyStoreTest : ::testing::Test {
    QTemporaryDir root;
    DesktopWalletKeyStore store{root.path()};
    QString directory() const { return root.filePath(QStringLiteral("wallet")); }
    QString file() const { return root.filePath(QStringLiteral("wallet/identity.v2")); }
};

} // namespace

TEST_F(WalletKeyStoreTest, KeepsTheTextAndRestrictsTheModesOnEveryAccess) {
    // Reading with no wallet is not an error and gives no text. The temporary root starts out
    // empty, yet after this read the wallet directory exists with mode 0700.
    EXPECT_EQ(test::waitTask(store.read()), std::nullopt);
    EXPECT_EQ(test::posixMode(directory()), 0700u);

    // Blanks in front, a newline at the end, quotes and a character outside ASCII would show any
    // trimming or loss in the encoding.
    const QString text = QStringLiteral("  tav-wallet-v3:{\"private_vault\":\"密\"}\n");
    test::waitTask(store.write(text));
    EXPECT_EQ(test::waitTask(store.read()), text) << "read back untrimmed";
    EXPECT_EQ(test::posixMode(file()), 0600u);
    EXPECT_FALSE(QFile::exists(file() + ".pending"));

    const std::pair<const char*, std::function<void()>> accesses[] = {
        {"read",
         [&] {
             test::waitTask(store.read());
         }},
        {"write",
         [&] {
             test::waitTask(store.write(text));
         }},
    };
    for (const auto& [name, access] : accesses) {
        SCOPED_TRACE(name);
        // Qt writes permissions as hex digits for owner, user, group and other, so 0x7755 is mode
        // 0755 and 0x6644 below is 0644. Widening both before each access shows that reading
        // tightens them as well as writing.
        ASSERT_TRUE(QFile::setPermissions(directory(), QFile::Permissions(0x7755)));
        ASSERT_TRUE(QFile::setPermissions(file(), QFile::Permissions(0x6644)));
        access();
        EXPECT_EQ(test::posixMode(directory()), 0700u);
        EXPECT_EQ(test::posixMode(file()), 0600u);
    }

    // A pending file left behind with wider modes does not pass them on.
    QFile stale(file() + ".pending");
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    ASSERT_TRUE(QFile::setPermissions(stale.fileName(), QFile::Permissions(0x6644)));
    test::waitTask(store.write(QStringLiteral("second")));
    EXPECT_EQ(test::waitTask(store.read()), QStringLiteral("second"));
    EXPECT_EQ(test::posixMode(file()), 0600u);

    ASSERT_TRUE(QFile::setPermissions(directory(), QFile::Permissions(0x7755)));
    // A copy of the record an interrupted write left behind goes with it.
    const QString leftover = file() + ".pending.00000000deadbeef";
    // The name carries a suffix after ".pending", so deleting the file and the plain pending name
    // alone would leave this copy of the key text on disk.
    ASSERT_TRUE(QFile::copy(file(), leftover));
    test::waitTask(store.remove());
    EXPECT_FALSE(QFile::exists(file()));
    EXPECT_FALSE(QFile::exists(leftover));
    EXPECT_EQ(test::posixMode(directory()), 0700u);
    test::waitTask(store.remove()); // nothing to delete is not an error
}

TEST_F(WalletKeyStoreTest, BlankFileReadsAsNoAccount) {
    // Writing accepts the blank text; it is read() that turns it into no account. Blanks around
    // real text are kept, as the first test shows.
    test::waitTask(store.write(QStringLiteral(" \n\t ")));
    EXPECT_EQ(test::waitTask(store.read()), std::nullopt);
}

TEST_F(WalletKeyStoreTest, EveryAccessFailsWhenTheDirectoryCannotBeRestricted) {
    // The kernel refuses mode changes on a process directory, even to root; reached through
    // a link, it is refused before that.
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self"), directory()));
    const std::pair<const char*, std::function<void()>> accesses[] = {
        {"read",
         [&] {
             test::waitTask(store.read());
         }},
        {"write",
         [&] {
             test::waitTask(store.write(QStringLiteral("x")));
         }},
        {"delete",
         [&] {
             test::waitTask(store.remove());
         }},
    };
    for (const auto& [name, access] : accesses) {
        SCOPED_TRACE(name);
        // Caught by hand rather than with EXPECT_THROW because the message is checked too. It has
        // to say that the directory is a symbolic link and name its path, which shows the refusal
        // came from the link check and not from a failed mode change.
        try {
            access();
            ADD_FAILURE() << "no error";
        } catch (const FileSystemError& error) {
            EXPECT_TRUE(error.message().startsWith(QStringLiteral("钱包目录是一个符号链接")));
            EXPECT_TRUE(error.message().contains(directory()));
        }
    }
}

TEST_F(WalletKeyStoreTest, ALinkIsRefusedAndWhatItPointsAtKeepsItsModes) {
    QTemporaryDir elsewhere;
    const QString shared = elsewhere.filePath(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkpath(shared));
    // Octal 01777 is open to everyone with the sticky bit set. Such unusual modes make it plain if
    // the store changed the target even once.
    ASSERT_TRUE(setPosixMode(shared, 01777));
    const QString other = elsewhere.filePath(QStringLiteral("notes.txt"));
    {
        QFile made(other);
        ASSERT_TRUE(made.open(QIODevice::WriteOnly));
        made.write("someone's file");
    }
    ASSERT_TRUE(setPosixMode(other, 0644));

    // The wallet directory is a link to a shared folder.
    ASSERT_TRUE(QFile::link(shared, directory()));
    const std::pair<const char*, std::function<void()>> accesses[] = {
        {"read",
         [&] {
             test::waitTask(store.read());
         }},
        {"write",
         [&] {
             test::waitTask(store.write(QStringLiteral("tav-wallet-v3:{}")));
         }},
        {"remove",
         [&] {
             test::waitTask(store.remove());
         }},
    };
    for (const auto& [name, access] : accesses) {
        SCOPED_TRACE(name);
        try {
            access();
            ADD_FAILURE() << "the link was used";
        } catch (const FileSystemError& error) {
            EXPECT_TRUE(error.message().startsWith(QStringLiteral("钱包目录是一个符号链接")))
                << error.message().toStdString();
        }
        // Checked after every refused access: the modes are untouched, and the empty folder shows
        // that nothing was written through the link before the refusal.
        EXPECT_EQ(test::posixMode(shared), 01777u);
        EXPECT_TRUE(QDir(shared).isEmpty());
    }

    // The wallet file is a link to somebody else's file.
    ASSERT_TRUE(QFile::remove(directory()));
    // A real directory now stands where the link was, so the directory check passes and the file's
    // own link is what makes the read fail.
    ASSERT_TRUE(QDir().mkpath(directory()));
    ASSERT_TRUE(QFile::link(other, file()));
    EXPECT_THROW(test::waitTask(store.read()), FileSystemError);
    EXPECT_EQ(test::posixMode(other), 0644u);
    // Nor does changing modes ever follow one.
    EXPECT_FALSE(setPosixMode(file(), 0600));
    EXPECT_EQ(test::posixMode(other), 0644u);
}
