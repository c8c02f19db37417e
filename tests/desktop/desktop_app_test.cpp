/*
 * Drives the root widget of the desktop application from start-up to the workspace and checks
 * which screen it shows on the way: progress, onboarding, unlock, the unusable-record screen or
 * the workspace. The tests wait for screen names to change, because the root moves between screens
 * asynchronously. State passes from one start to the next through the support directory on disk,
 * since every set of options gets a fresh in-memory secure store. Some tests use a canned HTTP
 * server, while those that register an account need a development node. Widgets are found by
 * object name, so renaming one breaks these tests.
 */
#include "data/desktop_app_lock_preferences.hpp"
#include "data/desktop_wallet_key_store.hpp"
#include "data/vorn_api.hpp"
#include "data/wallet.hpp"
#include "desktop_app.hpp"
#include "features/home/home_test_support.hpp"
#include "features/home/home_view_model.hpp"
#include "features/onboarding/registration_captcha_internal.hpp"
#include "security/app_lock.hpp"
#include "support/async_test.hpp"
#include "support/canned_http_server.hpp"
#include "support/devnode_fixture.hpp"
#include "support/memory_secure_store.hpp"
#include "support/node_database.hpp"
#include "support/screenshot.hpp"
#include "support/widget_wait.hpp"
#include "workspace/desktop_home_screen.hpp"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QSlider>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tav;

namespace {

const QString kPassword = QStringLiteral("root password 1");

// Two roots built over the same `support` share its files but not a secure store, because each
// call makes a new one. The update monitor stays off, so a version request appears only when a
// test provokes it.
DesktopAppOptions optionsFor(const QString& node, const QString& support) {
    return DesktopAppOptions{.nodeBaseUrl = node,
                             .supportDirectory = support,
                             .secureStore = std::make_shared<test::MemorySecureStore>(),
                             .startUpdateMonitor = false};
}

// Seals a new account in `support` as a previous run of the program would have.
void sealAccount(const QString& support) {
    // The steps depend on each other: the store is initialized, a pending identity is created,
    // that identity is confirmed, and only then is it protected by the password. The controller is
    // local, so what a later root knows of the account is what reached the directory.
    WalletController wallet(std::make_shared<DesktopWalletKeyStore>(support));
    test::waitTask(wallet.initialize());
    const WalletIdentity identity = test::waitTask(wallet.createPending());
    // No node takes part in this confirmation. A node started by a test therefore does not know
    // the account until the application registers it there.
    test::waitTask(wallet.confirmRegistration(identity));
    test::waitTask(wallet.protectWithPassword(kPassword));
}

// The visible top-level widgets that are not in `before`.
QSet<QWidget*> newVisibleWindows(const QSet<QWidget*>& before) {
    // Widgets are compared by pointer, so `before` has to be taken while the windows to be ignored
    // are already showing. An empty `before` returns every visible top-level widget.
    QSet<QWidget*> shown;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && !before.contains(widget)) {
            shown.insert(widget);
        }
    }
    return shown;
}

// From the onboarding screen to the workspace: a new account, or the import of `secret`.
void onboard(VornDesktopApp& app, const std::optional<QString>& secret) {
    // The assertions below return from this function only, and the calling test goes on. A caller
    // that cannot continue without the workspace has to look at HasFatalFailure() afterwards.
    if (secret) {
        app.findChild<QPushButton*>("onboarding-import-mode")->click();
        app.findChild<QPlainTextEdit*>("onboarding-import-field")->setPlainText(*secret);
        app.findChild<QPushButton*>("onboarding-import")->click();
    } else {
        app.findChild<QPushButton*>("onboarding-create")->click();
    }
    // The cast gives null for a dialog of another class, so the assertion below also reports a
    // dialog that has the right name but the wrong type.
    auto* puzzle = qobject_cast<RegistrationCaptchaDialog*>(
        test::waitForVisible<QDialog>(&app, "registration-captcha"));
    ASSERT_NE(puzzle, nullptr);
    // The dialog exposes its own answer through captcha(). QSlider holds whole numbers, so the
    // target is cut to an int before it is set.
    puzzle->findChild<QSlider*>("captcha-slider")->setValue(int(puzzle->captcha().target()));
    puzzle->findChild<QPushButton*>("captcha-verify")->click();
    // The three dialogs come one after another, each opened by finishing the one before. Every
    // step waits for its dialog by name instead of expecting it right after the click.
    QDialog* backup = test::waitForVisible<QDialog>(&app, "backup-dialog");
    ASSERT_NE(backup, nullptr);
    backup->findChild<QPushButton*>("backup-continue")->click();
    QDialog* password = test::waitForVisible<QDialog>(&app, "wallet-password-dialog");
    ASSERT_NE(password, nullptr);
    password->findChild<QLineEdit*>("wallet-password-field")->setText(kPassword);
    password->findChild<QLineEdit*>("wallet-password-repeat")->setText(kPassword);
    password->findChild<QPushButton*>("wallet-password-submit")->click();
    ASSERT_TRUE(test::waitUntil([&] { return app.currentScreen() == "workspace"; }));
}

QByteArray bytesOf(const QString& path) {
    QFile file(path);
    // The marker differs from anything the tests write, so a file that is gone fails a comparison
    // instead of looking like an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

TEST(VornDesktopApp, FirstStartShowsProgressThenOnboardingAndDisconnects) {
    QTemporaryDir support;
    test::CannedHttpServer node;
    VornDesktopApp app(optionsFor(node.baseUrl(), support.path()));
    // Read straight after construction, before the test waits for anything, so start-up has had no
    // chance to move on to the next screen.
    EXPECT_EQ(app.currentScreen(), "progress");
    // The progress arc's frame timer runs only while the arc is on screen.
    EXPECT_EQ(test::runningTimers(app, 16), 0);
    // The cast makes name lookup take QWidget's own show(), whatever the root class declares under
    // that name. The hide() below does the same.
    static_cast<QWidget&>(app).show();
    // The timer is counted directly after show() and again directly after hide(), without a wait,
    // so it has to follow the change of visibility itself.
    EXPECT_EQ(test::runningTimers(app, 16), 1);
    static_cast<QWidget&>(app).hide();
    EXPECT_EQ(test::runningTimers(app, 16), 0);
    // The support directory is empty, so start-up finds no account and ends at onboarding.
    ASSERT_TRUE(test::waitUntil([&] { return app.currentScreen() == "onboarding"; }));
    EXPECT_FALSE(app.viewModel().identity().has_value());
    // Without an account there is nothing to hold back, so the view model is not suspended. A
    // start with a sealed account is the opposite case.
    EXPECT_FALSE(app.viewModel().isSuspended());
    EXPECT_FALSE(app.viewModel().isRegistered());
}

TEST(VornDesktopApp, SealedAccountStartsLockedSuspendedAndSwitchesAnUnprotectedLockOff) {
    QTemporaryDir support;
    // The account has to be on disk before the root is constructed, because the root looks for it
    // while starting.
    sealAccount(support.path());
    test::CannedHttpServer node;
    VornDesktopApp app(optionsFor(node.baseUrl(), support.path()));
    ASSERT_TRUE(test::waitUntil([&] { return app.currentScreen() == "unlock"; }));
    EXPECT_TRUE(app.viewModel().isSuspended());

    // A lock stored as on for an account without a security password is switched off.
    QTemporaryDir bare;
    {
        // The inner block ends this store before the root opens the same directory, and a second
        // store reads the result further down.
        DesktopAppLockPreferenceStore store(bare.path());
        test::waitTask(store.write(kAppLockEnabledKey, "true"));
    }
    VornDesktopApp unprotected(optionsFor(node.baseUrl(), bare.path()));
    // initialized() is part of the condition so that a state from before the stored "true" was
    // read cannot satisfy it. `bare` holds no account, and therefore no password.
    ASSERT_TRUE(test::waitUntil(
        [&] { return unprotected.appLock().initialized() && !unprotected.appLock().enabled(); }));
    DesktopAppLockPreferenceStore store(bare.path());
    // The stored value is waited for separately, since the change in memory may be visible before
    // the write has finished. Each round reads the store again.
    ASSERT_TRUE(test::waitUntil(
        [&] { return test::waitTask(store.read(kAppLockEnabledKey)) == QStringLiteral("false"); }));
}

TEST(VornDesktopApp, BecomingActiveChecksForANewVersionAtOnce) {
    QTemporaryDir support;
    test::CannedHttpServer node;
    node.json("GET", "/v1/app-version", 200, R"({"version":null})");
    VornDesktopApp app(optionsFor(node.baseUrl(), support.path()));
    auto versionChecks = [&] {
        int count = 0;
        // The count is taken anew from the server's request log on every call and compares the
        // whole target, so the same path with a query string would not be counted.
        for (const auto& request : node.requests()) {
            count += request.target == "/v1/app-version" ? 1 : 0;
        }
        return count;
    };
    // Checking for zero at once would prove little. The pause gives start-up time to send a
    // request it should not send.
    test::spin(100);
    EXPECT_EQ(versionChecks(), 0);
    app.didChangeAppLifecycleState(static_cast<int>(AppLifecycleState::Resumed));
    // The comparison is with exactly 1, so two requests sent together would make the wait fail
    // instead of passing unnoticed.
    ASSERT_TRUE(test::waitUntil([&] { return versionChecks() == 1; }));
    app.didChangeAppLifecycleState(static_cast<int>(AppLifecycleState::Paused));
    // Pausing must not cause a check. After another 100 ms the count has to be the 1 that resuming
    // produced.
    test::spin(100);
    EXPECT_EQ(versionChecks(), 1);
}

TEST(VornDesktopApp, LockingFromTheWorkspaceNeedsNoNewRegistration) {
    QTemporaryDir support;
    sealAccount(support.path());
    test::DevnodeProcess node;
    VornDesktopApp app(optionsFor(node.baseUrl(), support.path()));
    ASSERT_TRUE(test::waitUntil([&] { return app.currentScreen() == "unlock"; }));
    // The wallet is unlocked directly, not through the password field of the unlock screen. The
    // root has to follow the wallet's state by itself.
    ASSERT_TRUE(test::waitTask(app.wallet().unlock(kPassword)));
    ASSERT_TRUE(test::waitUntil([&] { return app.currentScreen() == "workspace"; }));
    // The unlocked account registers itself with the node (its puzzle answered by the view
    // model) and then polls.
    ASSERT_TRUE(test::waitUntil([&] { return app.viewModel().isRegistered(); }));
    // The id is copied now, while the wallet is unlocked, and serves the database query after the
    // lock as well.
    const QString account = app.wallet().identity()->vornId();
    auto registrations = [&] {
        // The node's own table is the evidence: a second registration of this account would add a
        // row, whatever the view model reports. The expected count is 1 both before the lock and
        // after the second unlock.
        return test::nodeDatabaseCount(
            node.databasePath(), "SELECT COUNT(*) FROM registration_nonces WHERE account_id = ?1",
            account);
    };
    EXPECT_EQ(registrations(), 1);

    // The workspace's own lock button, in the "我的" section.
    auto* home = app.findChild<DesktopHomeScreen*>();
    ASSERT_NE(home, nullptr);
    app.findChild<QAbstractButton*>("desktop-rail-我的")->click();
    // Section 3 is the one behind the "我的" button. Conversations open in section 0, which other
    // tests check.
    EXPECT_EQ(home->section(), 3);
    auto* lockNow = app.findChild<QPushButton*>("workspace-lock");
    ASSERT_NE(lockNow, nullptr);
    ASSERT_TRUE(lockNow->isEnabled());
    lockNow->click();
    ASSERT_TRUE(test::waitUntil([&] { return app.currentScreen() == "unlock"; }));
    EXPECT_TRUE(app.viewModel().isSuspended());
    ASSERT_TRUE(test::waitTask(app.wallet().unlock(kPassword)));
    ASSERT_TRUE(test::waitUntil([&] { return app.currentScreen() == "workspace"; }));
    // The workspace can appear before the view model has resumed, so the end of the suspension has
    // its own wait.
    ASSERT_TRUE(test::waitUntil([&] { return !app.viewModel().isSuspended(); }));
    // A needless second registration would be sent after resuming. The pause gives it time to
    // reach the database before the count is read.
    test::spin(300);
    EXPECT_EQ(registrations(), 1);
}

// The whole first run through the root: create an account, slide the puzzle, the node
// registers it through the view model, the backup notice, the security password, the
// workspace. A second start of the program shows the unlock screen and the password opens it.
TEST(VornDesktopApp, FirstRunReachesTheWorkspaceAndTheNextStartIsLocked) {
    QTemporaryDir support;
    test::DevnodeProcess node;
    {
        // The enclosing block destroys this root before the next one starts on the same directory,
        // as ending the program would.
        VornDesktopApp app(optionsFor(node.baseUrl(), support.path()));
        ASSERT_TRUE(test::waitUntil([&] { return app.currentScreen() == "onboarding"; }));
        app.findChild<QPushButton*>("onboarding-create")->click();
        auto* puzzle = qobject_cast<RegistrationCaptchaDialog*>(
            test::waitForVisible<QDialog>(&app, "registration-captcha"));
        ASSERT_NE(puzzle, nullptr);
        puzzle->findChild<QSlider*>("captcha-slider")->setValue(int(puzzle->captcha().target()));
        puzzle->findChild<QPushButton*>("captcha-verify")->click();
        QDialog* backup = test::waitForVisible<QDialog>(&app, "backup-dialog");
        ASSERT_NE(backup, nullptr);
        // The backup notice comes after the node has accepted the account, so registration is
        // already complete here and needs no wait.
        EXPECT_TRUE(app.viewModel().isRegistered());
        backup->findChild<QPushButton*>("backup-continue")->click();
        QDialog* password = test::waitForVisible<QDialog>(&app, "wallet-password-dialog");
        ASSERT_NE(password, nullptr);
        password->findChild<QLineEdit*>("wallet-password-field")->setText(kPassword);
        password->findChild<QLineEdit*>("wallet-password-repeat")->setText(kPassword);
        password->findChild<QPushButton*>("wallet-password-submit")->click();
        ASSERT_TRUE(test::waitUntil([&] { return app.currentScreen() == "workspace"; }));
        QFile record(support.filePath("wallet/identity.v2"));
        ASSERT_TRUE(record.open(QIODevice::ReadOnly));
        const QByteArray sealed = record.readAll();
        EXPECT_TRUE(sealed.startsWith("tav-wallet-v3:"));
        // The key's text must not stand in the file as it is. The comparison happens inside this
        // block because it needs the identity of the unlocked wallet.
        EXPECT_FALSE(sealed.contains(app.wallet().identity()->privateKey().toLatin1()));
    }
    // This root gets a new, empty secure store, so the directory and the password alone have to be
    // enough to open the account.
    VornDesktopApp again(optionsFor(node.baseUrl(), support.path()));
    ASSERT_TRUE(test::waitUntil([&] { return again.currentScreen() == "unlock"; }));
    ASSERT_TRUE(test::waitTask(again.wallet().unlock(kPassword)));
    ASSERT_TRUE(test::waitUntil([&] { return again.currentScreen() == "workspace"; }));
    auto* home = again.findChild<DesktopHomeScreen*>();
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(home->section(), 0);
    EXPECT_NE(home->findChild<QWidget*>("empty-conversation"), nullptr);
}

// An account file this version cannot use may be the only copy of someone's key: the root
// offers no new account over it, and moving it aside keeps its bytes through a create and
// an import.
TEST(VornDesktopApp, AnUnusableAccountFileSurvivesCreateAndImport) {
    test::DevnodeProcess node;
    // The record that the application writes begins with "tav-wallet-v3:", so this prefix marks a
    // format it does not know.
    const QByteArray foreign = "tav-wallet-v9:{\"vault\":\"from a later version\"}";
    const std::optional<QString> secrets[] = {std::nullopt, *_newAccountIdentity().mnemonic()};
    for (const std::optional<QString>& secret : secrets) {
        // Each round has its own support directory. An empty optional makes onboard() create an
        // account, and a phrase makes it import one.
        SCOPED_TRACE(secret ? "import" : "create");
        QTemporaryDir support;
        const QString record = support.filePath("wallet/identity.v2");
        ASSERT_TRUE(QDir().mkpath(support.filePath("wallet")));
        {
            // The block closes the file, so all its bytes are written out before the root reads
            // it.
            QFile file(record);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(foreign);
        }
        VornDesktopApp app(optionsFor(node.baseUrl(), support.path()));
        app.resize(900, 640);
        ASSERT_TRUE(test::waitUntil([&] { return app.currentScreen() == "unusable-record"; }));
        EXPECT_EQ(app.findChild<QLabel*>("unusable-record-path")->text(), record);
        test::saveScreenshot(&app, "desktop-unusable-record");
        // Showing the screen must leave the record as it was. Only the button below may move it.
        EXPECT_EQ(bytesOf(record), foreign);

        app.findChild<QPushButton*>("unusable-record-set-aside")->click();
        ASSERT_TRUE(test::waitUntil([&] { return app.currentScreen() == "onboarding"; }));
        // Exactly one file has to match. Its suffix is not known beforehand, so the full name is
        // taken from this listing.
        const QStringList aside =
            QDir(support.filePath("wallet")).entryList({"identity.v2.unreadable-*"}, QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        const QString moved = support.filePath("wallet/" + aside[0]);
        EXPECT_EQ(bytesOf(moved), foreign);
        // The name has to be free again, because onboarding writes the new account to the same
        // path.
        EXPECT_FALSE(QFile::exists(record));

        onboard(app, secret);
        EXPECT_TRUE(bytesOf(record).startsWith("tav-wallet-v3:"));
        EXPECT_EQ(bytesOf(moved), foreign);
    }
}

// The lock settings and about pages open inside the main window: closing the window leaves
// nothing of the application showing, and a lock closes them.
TEST(VornDesktopApp, PagesOpenInsideTheWindowAndGoWithItAndWithALock) {
    QTemporaryDir support;
    sealAccount(support.path());
    test::CannedHttpServer node;
    // With nothing excluded, this collects the windows that show before the root exists, so that
    // later calls report only what the root added.
    const QSet<QWidget*> before = newVisibleWindows({});
    VornDesktopApp app(optionsFor(node.baseUrl(), support.path()));
    app.setVisible(true);
    // An assertion that fails inside the lambda ends the lambda, not the test.
    auto openWorkspace = [&] {
        ASSERT_TRUE(test::waitUntil([&] { return app.currentScreen() == "unlock"; }));
        ASSERT_TRUE(test::waitTask(app.wallet().unlock(kPassword)));
        ASSERT_TRUE(test::waitUntil([&] { return app.currentScreen() == "workspace"; }));
        // The settings live in the "我的" section.
        app.findChild<QAbstractButton*>("desktop-rail-我的")->click();
    };
    openWorkspace();
    // Each pair is the object name of the button to click and the page name that the root reports
    // afterwards.
    const std::pair<const char*, const char*> pages[] = {
        {"workspace-lock-settings", "lock-settings"},
        {"workspace-about", "about"},
        {"profile-invite", "invite"}};
    for (const auto& [button, page] : pages) {
        SCOPED_TRACE(page);
        app.findChild<QPushButton*>(button)->click();
        EXPECT_EQ(app.currentPage(), page);
        // The set has to hold the main window and nothing else. A page opened as a window of its
        // own would be a second member.
        EXPECT_EQ(newVisibleWindows(before), QSet<QWidget*>{&app});
        // A lock closes the page with the workspace.
        app.wallet().lock();
        ASSERT_TRUE(test::waitUntil([&] { return app.currentScreen() == "unlock"; }));
        EXPECT_EQ(app.currentPage(), "");
        EXPECT_EQ(newVisibleWindows(before), QSet<QWidget*>{&app});
        // Unlocking leads back to the workspace and must not bring back the page that the lock
        // closed.
        openWorkspace();
        EXPECT_EQ(app.currentPage(), "");
    }

    // The back button returns to the workspace.
    app.findChild<QPushButton*>("workspace-about")->click();
    test::saveScreenshot(&app, "desktop-about-inside");
    app.findChild<QAbstractButton*>("page-back")->click();
    EXPECT_EQ(app.currentPage(), "");
    EXPECT_EQ(app.currentScreen(), "workspace");
    app.findChild<QAbstractButton*>("desktop-rail-我的")->click();

    // Closing the main window with the about page open leaves no window of ours showing,
    // which is what ends the application when its last window closes.
    app.findChild<QPushButton*>("workspace-about")->click();
    ASSERT_EQ(app.currentPage(), "about");
    app.close();
    EXPECT_TRUE(newVisibleWindows(before).isEmpty());
}

// A click on a notification names a conversation: the workspace opens it, over a page shown
// there. Outside the workspace, and for a conversation it does not know, nothing opens; the
// window's unread total is the workspace's.
TEST(VornDesktopApp, ANotificationsConversationOpensInTheWorkspaceOverAnyPage) {
    QTemporaryDir support;
    test::DevnodeProcess node;
    VornDesktopApp app(optionsFor(node.baseUrl(), support.path()));
    app.setVisible(true);
    ASSERT_TRUE(test::waitUntil([&] { return app.currentScreen() == "onboarding"; }));
    EXPECT_FALSE(app.openConversation("direct:0x0"));
    EXPECT_EQ(app.unreadTotalShown(), 0);
    onboard(app, std::nullopt);
    // onboard() asserts inside its own function, so the test has to stop here itself if the
    // workspace was not reached.
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const QString me = app.wallet().identity()->vornId();

    // Bob asks; without approval the two are contacts at once. He makes a group with us.
    const WalletIdentity bob = test::identityNumber(41);
    // Bob has no window. He acts through a bare API client, and registers by sending the puzzle's
    // own target as the answer.
    VornApiClient bobApi(node.baseUrl());
    const RegistrationCaptcha captcha = test::waitTask(bobApi.registrationCaptcha());
    test::waitTask(bobApi.registerWallet(bob.createRegistrationProof(Clock::system()),
                                         captcha.token(), captcha.target()));
    test::waitTask(bobApi.createFriendRequest({}, me));
    const ChatGroup group = test::waitTask(bobApi.createGroup("读书会", {me}));
    // The root opens only conversations it knows. Contacts and groups are fetched here so that the
    // cases do not depend on when the next poll happens.
    test::waitTask(app.viewModel().refreshContacts());
    test::waitTask(app.viewModel().refreshGroups(false));

    auto* home = app.findChild<DesktopHomeScreen*>();
    ASSERT_NE(home, nullptr);
    // The refused cases are an account that is not a contact, a group that does not exist, and a
    // target with neither the "direct:" nor the "group:" prefix.
    const struct {
        QString target;
        bool opens;
    } cases[] = {
        {"direct:" + bob.vornId(), true},
        {"group:" + group.groupId(), true},
        {"direct:0x00000000000000000000000000000000000000aa", false},
        {"group:no-such-group", false},
        {"friend-requests", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.target.toStdString());
        // From the "我的" section with a page open.
        home->selectSection(3);
        app.findChild<QPushButton*>("workspace-about")->click();
        ASSERT_EQ(app.currentPage(), "about");
        EXPECT_EQ(app.openConversation(k.target), k.opens);
        // A refused target must leave the open page alone. It is then closed by hand, so that the
        // next case starts from the same state.
        if (!k.opens) {
            EXPECT_EQ(app.currentPage(), "about");
            app.closePage();
            continue;
        }
        EXPECT_EQ(app.currentPage(), "");
        // Both things have to change, since each case begins in section 3 with a page open: the
        // page goes away and section 0 is selected.
        EXPECT_EQ(home->section(), 0);
        ASSERT_TRUE(home->selectedConversation().has_value());
        const Conversation& open = *home->selectedConversation();
        if (k.target.startsWith("direct:")) {
            ASSERT_NE(open.contact(), nullptr);
            EXPECT_EQ(open.contact()->accountId(), bob.vornId());
        } else {
            ASSERT_NE(open.group(), nullptr);
            EXPECT_EQ(open.group()->groupId(), group.groupId());
        }
    }
}
