// After a whole session — a new account, chatting, a file, locking, unlocking and signing
// out — nothing the program left on disk holds the account's secrets in the clear, and its
// folders and files stay private to the user.

#include "data/desktop_wallet_key_store.hpp"
#include "data/vorn_api.hpp"
#include "data/wallet.hpp"
#include "desktop_app.hpp"
#include "features/home/home_view_model.hpp"
#include "security/app_lock.hpp"
#include "support/async_test.hpp"
#include "support/devnode_fixture.hpp"
#include "support/files.hpp"
#include "support/friends_rig.hpp"
#include "support/memory_secure_store.hpp"
#include "support/widget_wait.hpp"

#include <QAbstractButton>
#include <QDirIterator>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tav;
using namespace tav::test;

namespace {

const QString kPassword = QStringLiteral("root password 1");

// The forms a secret could take in a file: its text, and for key material its raw bytes and
// their common encodings.
QList<QByteArray> formsOf(const QString& secret, bool hexKey) {
    QList<QByteArray> forms{secret.toUtf8()};
    if (hexKey) {
        const QByteArray raw = QByteArray::fromHex(secret.toLatin1());
        forms << raw << raw.toBase64()
              << raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
              << secret.toUpper().toLatin1();
    }
    return forms;
}

} // namespace

class SupportFilesSecrecy : public DevnodeTest {};

// Runs one account through its whole life in the app, collecting its secrets on the way, then
// closes the app and reads every file below the support directory. A search hit or a mode that
// lets others in fails the test with the path.
TEST_F(SupportFilesSecrecy, AWholeSessionLeavesNoSecretInTheClearAndKeepsFilesPrivate) {
    QTemporaryDir support;
    // Handed to the app in place of its own secure store, so the session does not depend on the
    // one of the machine.
    auto keychain = std::make_shared<MemorySecureStore>();
    HomeAccount bob(node().baseUrl(), 61);
    ASSERT_TRUE(bob.connect());

    // Declared outside the app's scope because the secrets are collected while the account exists,
    // but searched for after the app is gone.
    QList<QByteArray> forbidden;
    {
        // The app lives only inside this block, so its destructor, and whatever that still writes,
        // comes before the scan.
        VornDesktopApp app(DesktopAppOptions{.nodeBaseUrl = node().baseUrl(),
                                             .supportDirectory = support.path(),
                                             .secureStore = keychain,
                                             .startUpdateMonitor = false});
        // A new account with its phrase, through the puzzle and the security password.
        ASSERT_TRUE(createAccountByOnboarding(app, kPassword));

        // Copied out of the wallet, since signing out further down ends the account there while
        // these values are still in use.
        const WalletIdentity identity = *app.wallet().identity();
        ASSERT_TRUE(identity.mnemonic().has_value());
        ASSERT_TRUE(app.api().sessionToken().has_value());
        // Taken before chatting starts, so the list covers whatever the later steps write.
        forbidden << formsOf(identity.privateKey(), true) << formsOf(*identity.mnemonic(), false)
                  << formsOf(*app.api().sessionToken(), false) << formsOf(kPassword, false);

        // Chat both ways, with a file.
        const QString me = identity.vornId();
        ASSERT_TRUE(befriend(app.viewModel(), *bob.model, bob.id()));
        ASSERT_TRUE(waitTask(app.viewModel().sendDirectMessage(bob.id(), QStringLiteral("你好"))));
        // A directory of its own, outside the support directory, so the plain attachment is not
        // part of the scan.
        QTemporaryDir files;
        const QString attachment = files.filePath(QStringLiteral("notes.txt"));
        {
            // The inner block closes the file, which flushes its buffer; the attachment is sent by
            // path and has to be complete by then.
            QFile file(attachment);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("meeting at ten");
        }
        ASSERT_TRUE(waitTask(app.viewModel().sendDirectAttachment(
            bob.id(), QStringLiteral("notes.txt"), attachment)));
        // Bob's model is brought up to date before he answers.
        waitTask(bob.model->refreshContacts());
        ASSERT_TRUE(waitTask(bob.model->sendDirectMessage(me, QStringLiteral("收到"))));
        // Each turn fetches again and then looks for the answer by its text. The second lambda is
        // evaluated only on failure and lists the messages seen, with the conversation each
        // belongs to.
        ASSERT_TRUE(waitUntil([&] {
            waitTask(app.viewModel().refreshDirectMessages());
            for (const auto& entry : app.viewModel().visibleDirectMessages(bob.id()))
                if (entry.text() == QStringLiteral("收到"))
                    return true;
            return false;
        })) <<
            [&] {
                std::string seen;
                for (auto it = app.viewModel().directMessages().cbegin();
                     it != app.viewModel().directMessages().cend(); ++it)
                    for (const auto& entry : it.value())
                        seen += it.key().toStdString() + ": " + entry.text().toStdString() + "\n";
                return seen + "bob " + bob.id().toStdString();
            }();

        // Lock and unlock with the password, then sign out.
        app.findChild<QAbstractButton*>("desktop-rail-我的")->click();
        app.findChild<QPushButton*>("workspace-lock")->click();
        ASSERT_TRUE(waitUntil([&] { return app.currentScreen() == "unlock"; }));
        // Unlocks through the wallet directly instead of the screen; the app has to follow by
        // itself, which the wait for the workspace shows.
        ASSERT_TRUE(waitTask(app.wallet().unlock(kPassword)));
        ASSERT_TRUE(waitUntil([&] { return app.currentScreen() == "workspace"; }));
        // Waits for pending writes before signing out, so that the history has reached the disk
        // and can be scanned.
        waitTask(app.viewModel().flushWrites());
        app.findChild<QAbstractButton*>("desktop-rail-我的")->click();
        ASSERT_NE(app.findChild<QPushButton*>("profile-logout"), nullptr);
        app.findChild<QPushButton*>("profile-logout")->click();
        auto* logout = waitForVisible<QDialog>(&app, "profile-logout-dialog");
        ASSERT_NE(logout, nullptr);
        logout->findChild<QPushButton*>("profile-logout-dialog-confirm")->click();
        ASSERT_TRUE(waitUntil([&] { return app.currentScreen() == "onboarding"; }));
    }

    int scanned = 0;
    // Hidden entries are included and subdirectories followed, so a dot file deep in the tree is
    // read as well.
    QDirIterator entries(support.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        const QFileInfo info(path);
        if (info.isDir()) {
            EXPECT_EQ(posixMode(path), 0700u) << path.toStdString();
            continue;
        }
        // The mask keeps the group and other bits: 0600 gives 0 and passes, 0644 gives 044 and
        // fails. The owner's bits are left open.
        EXPECT_EQ(posixMode(path) & 077u, 0u) << path.toStdString();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const QByteArray content = file.readAll();
        ++scanned;
        // The message names the file but not the form that was found, and leaves the secret itself
        // out of the test output.
        for (qsizetype i = 0; i < forbidden.size(); ++i)
            EXPECT_FALSE(content.contains(forbidden[i]))
                << path.toStdString() << " holds a form of a secret";
    }
    // The session did leave files behind (history, settings), so the scan saw something.
    EXPECT_GT(scanned, 0);
}
