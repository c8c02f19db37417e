// The "我的" section against the development node: the account card, editing the name and
// the bio, the security password, locking, signing out, the column layout, and the
// retention page.

#include "common/home_account.hpp"
#include "data/desktop_wallet_key_store.hpp"
#include "desktop/home_screen_rig.hpp"
#include "desktop_app.hpp"
#include "screens/home/desktop_rail.hpp"
#include "screens/profile/desktop_message_retention_page.hpp"
#include "screens/profile/desktop_profile_pane.hpp"
#include "shell/desktop_shell.hpp"
#include "support/devnode_fixture.hpp"
#include "support/memory_secure_store.hpp"
#include "support/screenshot.hpp"
#include "widgets/transient_notice.hpp"

#include "core/theme.hpp"
#include "platform/settings_store.hpp"
#include "services/appearance.hpp"
#include "support/private_session_bus.hpp"
#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

using namespace tav;
using namespace tav::test;

namespace {

const QString kPassword = QStringLiteral("profile password 1");

// The pages the workspace opened, kept as the window would keep them.
struct OpenedPages {
    DesktopHomeOptions options() {
        DesktopHomeOptions made;
        // The callback holds the address of this object, so the object must stay where it is and
        // outlive the workspace that received the options.
        made.openPage = [this](const QString& name, const QString&, QWidget* page) {
            names.append(name);
            // Takes ownership of the page and deletes the one opened before it. A pointer to an
            // earlier page is dead after this.
            last.reset(page);
        };
        return made;
    }
    QStringList names;
    std::unique_ptr<QWidget> last;
};

// Gives each test one account on a fresh setup and, on demand, a workspace around it.
// openProfile() builds the workspace; the other helpers look inside the current rig and therefore
// need openProfile() to have run. Some tests build their own pane or the whole application instead
// and use just the account.
class DesktopProfilePaneTest : public DevnodeTest {
protected:
    void SetUp() override {
        DevnodeTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone. Without this check
        // the account would be built on a node that may not have started.
        ASSERT_FALSE(HasFatalFailure());
        alice = std::make_unique<HomeAccount>(node().baseUrl(), 431);
    }
    // The rig goes first because it was built on alice and holds the callback into pages. The last
    // opened page follows while the account still exists.
    void TearDown() override {
        rig.reset();
        pages.last.reset();
        alice.reset();
        DevnodeTest::TearDown();
    }
    // The workspace on alice's "我的" section.
    DesktopProfilePane* openProfile() {
        // The new rig is constructed before the assignment destroys the old one. Tests that open
        // the profile a second time reset the rig first, so that two workspaces do not exist side
        // by side.
        rig = std::make_unique<HomeScreenRig>(*alice, pages.options());
        rig->screen->show();
        // Sections are chosen by index: 3 is "我的", and 0, used further down, is the one with the
        // chat list.
        rig->screen->selectSection(3);
        // A widget added to a shown window shows after the event loop came round.
        spin(20);
        return rig->screen->findChild<DesktopProfilePane*>("profile-pane");
    }
    QString line(const char* row) {
        auto* label = rig->screen->findChild<QLabel*>(QStringLiteral("profile-row-") +
                                                      QLatin1String(row) + QStringLiteral("-line"));
        // A missing row gives a text no row shows, so the comparison fails with a readable message
        // instead of a crash on null.
        return label ? label->text() : QStringLiteral("<no row>");
    }
    QPushButton* button(const char* name) {
        return rig->screen->findChild<QPushButton*>(QLatin1String(name));
    }
    // Opens the name or bio dialog with its button, puts `text` in and saves.
    void saveText(const char* openButton, const char* dialogName, const QString& text) {
        button(openButton)->click();
        auto* dialog = waitForVisible<QDialog>(rig->screen.get(), QLatin1String(dialogName));
        // Leaves this helper and not the test; the caller's wait for a notice or a stored value
        // then fails too.
        ASSERT_NE(dialog, nullptr);
        const QString field = QLatin1String(dialogName) + QStringLiteral("-field");
        // The name dialog has a one-line field and the bio dialog a multi-line one, both named
        // after their dialog with "-field" added. Whichever type is found decides how the text
        // goes in.
        if (auto* line = dialog->findChild<QLineEdit*>(field)) {
            line->setText(text);
        } else {
            dialog->findChild<QPlainTextEdit*>(field)->setPlainText(text);
        }
        dialog->findChild<QPushButton*>(QLatin1String(dialogName) + QStringLiteral("-save"))
            ->click();
    }
    bool noticeIs(const QString& text) {
        // Notices come after the request has been answered, so the text is polled. False means
        // that it did not appear in time.
        return waitUntil([&] { return currentTransientNotice(rig->screen.get()) == text; });
    }

    std::unique_ptr<HomeAccount> alice;
    OpenedPages pages;
    std::unique_ptr<HomeScreenRig> rig;
};

// Options for running the whole application against the node. The support directory comes from the
// caller, so a test can put a sealed wallet there first, and the update monitor stays off so that
// it does not run during a test.
DesktopAppOptions rootOptions(const QString& node, const QString& support) {
    return DesktopAppOptions{.nodeBaseUrl = node,
                             .supportDirectory = support,
                             .secureStore = std::make_shared<MemorySecureStore>(),
                             .startUpdateMonitor = false};
}

} // namespace

TEST_F(DesktopProfilePaneTest, WithoutAnAccountTheHandleIsConnectingAndCannotBeCopied) {
    QTemporaryDir walletDir;
    WalletController wallet(std::make_shared<DesktopWalletKeyStore>(walletDir.path()));
    waitTask(wallet.initialize());
    DesktopAppLockPreferenceStore lockStore(walletDir.path());
    AppLockController appLock([] {}, lockStore, Clock::system());
    // The pane is built on its own, without a workspace, over a wallet that has no identity yet.
    DesktopProfilePane pane(*alice->model, wallet, appLock, {}, {}, {});
    auto* handle = pane.findChild<QLabel*>("profile-handle");
    auto* copy = pane.findChild<QAbstractButton*>("profile-copy-handle");
    EXPECT_EQ(handle->text(), QStringLiteral("账号连接中"));
    EXPECT_FALSE(copy->isEnabled());
    EXPECT_EQ(pane.findChild<QAbstractButton*>("profile-avatar")->accessibleName(),
              QStringLiteral("Tavelin的头像"));
    // No profile yet: the rows invite filling them in.
    const std::pair<const char*, const char*> rows[] = {{"nickname", "点击设置昵称"},
                                                        {"bio", "介绍一下自己"}};
    for (const auto& [row, text] : rows) {
        EXPECT_EQ(pane.findChild<QLabel*>(QStringLiteral("profile-row-%1-line").arg(row))->text(),
                  QString::fromUtf8(text));
    }

    // The account arrives: its address is the handle until the node confirms one.
    waitTask(wallet.confirmRegistration(alice->identity));
    // The explicit notification makes the pane read the wallet again.
    wallet.notifyListeners();
    const QString address = alice->identity.address().toLower();
    EXPECT_EQ(handle->text(), maskedAccountHandle(address));
    ASSERT_TRUE(copy->isEnabled());
    pane.show();
    copy->click();
    // The label shows a masked handle, but the clipboard must get the whole address in lower case.
    EXPECT_EQ(QApplication::clipboard()->text(), address);
    EXPECT_EQ(currentTransientNotice(&pane), QStringLiteral("账号已复制"));
}

TEST_F(DesktopProfilePaneTest, ABlankNameIsRefusedWithoutARequestAndAFailureSaysWhy) {
    ASSERT_TRUE(alice->connect());
    ASSERT_NE(openProfile(), nullptr);
    // The node names a new account itself.
    const QString before = alice->model->profile()->displayName();
    EXPECT_EQ(line("nickname"), before);

    // The next profile request fails. A name of spaces must not be the one that meets it.
    ASSERT_EQ(http()
                  .post("/admin/faults", {{"path_prefix", "/v1/account/"},
                                          {"status", 503},
                                          {"body", {{"error", {{"message", "维护中"}}}}}})
                  .status,
              200);
    // Asks the node how many injected faults have been used. The fallback of -1 matches neither
    // expected count, so an answer without the field cannot pass for "none taken".
    auto faultsTaken = [&] {
        return http().get("/admin/faults").json().value("taken", -1);
    };
    saveText("profile-edit-name", "profile-name-dialog", QStringLiteral("   "));
    ASSERT_TRUE(noticeIs(QStringLiteral("昵称不能为空")));
    // Leaves time for a request that should not be sent. The fault would have met it and the count
    // would be 1.
    spin(200);
    EXPECT_EQ(faultsTaken(), 0);
    saveText("profile-edit-name", "profile-name-dialog", QStringLiteral("  小艾  "));
    // The fault answers this save, the first to reach the node, and its message is what the notice
    // shows. It is then spent, so the same text goes through on the next try.
    ASSERT_TRUE(noticeIs(QStringLiteral("维护中")));
    EXPECT_EQ(faultsTaken(), 1);
    EXPECT_EQ(line("nickname"), before);

    // Saved trimmed; the card, the row and the rail follow.
    saveText("profile-edit-name", "profile-name-dialog", QStringLiteral("  小艾  "));
    ASSERT_TRUE(noticeIs(QStringLiteral("昵称已更新")));
    EXPECT_EQ(alice->model->profile()->displayName(), QStringLiteral("小艾"));
    EXPECT_EQ(line("nickname"), QStringLiteral("小艾"));
    EXPECT_EQ(rig->screen->findChild<QAbstractButton*>("profile-name")->text(),
              QStringLiteral("小艾"));
    // The rail lies outside the pane; its avatar taking the new name shows that the change travels
    // through the model and not just within the dialog's own page.
    EXPECT_EQ(rig->screen->findChild<RailAvatar*>("desktop-rail-avatar")->accessibleName(),
              QStringLiteral("小艾的头像"));

    // The dialog opens with the saved name and holds at most 32 characters.
    button("profile-edit-name")->click();
    auto* dialog = waitForVisible<QDialog>(rig->screen.get(), "profile-name-dialog");
    ASSERT_NE(dialog, nullptr);
    auto* field = dialog->findChild<QLineEdit*>("profile-name-dialog-field");
    EXPECT_EQ(field->text(), QStringLiteral("小艾"));
    saveScreenshot(dialog, "profile-name-dialog");
    field->selectAll();
    // insert() obeys the field's maximum length as typing does. The selection is replaced, so 40
    // letters go in and 32 remain.
    field->insert(QString(40, QLatin1Char('n')));
    EXPECT_EQ(field->text().size(), 32);
    // Cancelling must discard the 32 letters; the stored name is checked again afterwards.
    dialog->findChild<QPushButton*>("profile-name-dialog-cancel")->click();
    spin(20);
    EXPECT_EQ(alice->model->profile()->displayName(), QStringLiteral("小艾"));
}

TEST_F(DesktopProfilePaneTest, TheBioIsSavedTrimmedClearedWhenEmptyAndKeptToItsLength) {
    ASSERT_TRUE(alice->connect());
    ASSERT_NE(openProfile(), nullptr);
    // What is stored and what is shown differ for an empty bio alone: the profile holds nothing
    // while the row goes back to its invitation.
    struct Case {
        QString typed;
        QString stored;
        QString shown;
    };
    // The order matters: the first case stores a bio, so the second one really clears something.
    const Case cases[] = {
        {QStringLiteral("  喜欢爬山\n也喜欢读书  "), QStringLiteral("喜欢爬山\n也喜欢读书"),
         QStringLiteral("喜欢爬山\n也喜欢读书")},
        {QString(), QString(), QStringLiteral("介绍一下自己")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        saveText("profile-edit-bio", "profile-bio-dialog", c.typed);
        // Waits on the profile first. Both cases end with the same notice, and the one from the
        // first case may still be on screen during the second.
        ASSERT_TRUE(waitUntil([&] {
            const auto& profile = alice->model->profile();
            return profile && profile->bio() == c.stored;
        }));
        EXPECT_TRUE(noticeIs(QStringLiteral("个人简介已更新")));
        EXPECT_EQ(line("bio"), c.shown);
    }

    // Pasting past 160 characters keeps 160, and never half of a character.
    const QString emoji = QStringLiteral("😀");
    // Lengths count UTF-16 units, and the emoji takes two. After 159 letters it would reach 161,
    // and a plain cut at 160 would keep half of it, so the whole emoji is dropped and 159 remain.
    const struct {
        QString pasted;
        QString kept;
    } limits[] = {
        {QString(170, QLatin1Char('a')), QString(160, QLatin1Char('a'))},
        {QString(159, QLatin1Char('b')) + emoji, QString(159, QLatin1Char('b'))},
    };
    for (const auto& limit : limits) {
        button("profile-edit-bio")->click();
        auto* dialog = waitForVisible<QDialog>(rig->screen.get(), "profile-bio-dialog");
        ASSERT_NE(dialog, nullptr);
        auto* field = dialog->findChild<QPlainTextEdit*>("profile-bio-dialog-field");
        // The field starts empty here, because the last case above cleared the bio and each pass
        // of this loop ends with cancel. The limit therefore applies to the pasted text alone.
        field->insertPlainText(limit.pasted);
        EXPECT_EQ(field->toPlainText(), limit.kept);
        spin(20);
        saveScreenshot(dialog, "profile-bio-dialog");
        dialog->findChild<QPushButton*>("profile-bio-dialog-cancel")->click();
        spin(20);
    }
}

TEST_F(DesktopProfilePaneTest, SettingAPasswordChangesBothRowsAndLockNowLocksWithTheAppLockOff) {
    ASSERT_NE(openProfile(), nullptr);
    // These pointers are used again after the password is set, so the test also relies on the rows
    // being updated in place and not rebuilt.
    QPushButton* setPassword = button("profile-set-password");
    QPushButton* lockNow = button("workspace-lock");
    QPushButton* mnemonic = button("profile-mnemonic");
    EXPECT_TRUE(setPassword->isVisible());
    EXPECT_FALSE(lockNow->isVisible());
    // Without a password there is nothing to ask for before showing the phrase, so the row is
    // disabled and its line says what to do first.
    EXPECT_FALSE(mnemonic->isEnabled());
    EXPECT_EQ(line("mnemonic"), QStringLiteral("设置安全密码后可查看助记词"));
    EXPECT_EQ(line("password"), QStringLiteral("开启软件密码锁前须先设置安全密码"));
    EXPECT_EQ(line("app-lock"), QStringLiteral("未开启，点击设置自动锁定时间"));

    setPassword->click();
    auto* dialog = waitForVisible<QDialog>(rig->screen.get(), "wallet-password-dialog");
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QLineEdit*>("wallet-password-field")->setText(kPassword);
    dialog->findChild<QLineEdit*>("wallet-password-repeat")->setText(kPassword);
    dialog->findChild<QPushButton*>("wallet-password-submit")->click();
    // The notice marks the end of sealing. The rows are read after it, since they change with the
    // wallet's new state.
    ASSERT_TRUE(noticeIs(QStringLiteral("安全密码已设置，现在可以查看助记词")));
    EXPECT_TRUE(rig->wallet.isPasswordProtected());
    EXPECT_EQ(line("mnemonic"), QStringLiteral("查看或复制助记词，用于恢复账号"));
    EXPECT_EQ(line("password"), QStringLiteral("已使用安全密码保护本机账号"));
    EXPECT_TRUE(mnemonic->isEnabled());
    EXPECT_TRUE(lockNow->isVisible());
    EXPECT_FALSE(setPassword->isVisible());

    // The phrase dialog opens from its row.
    mnemonic->click();
    auto* phrase = waitForVisible<QDialog>(rig->screen.get(), "mnemonic-dialog");
    ASSERT_NE(phrase, nullptr);
    // Closes the phrase dialog without a password, so the wallet is untouched before the lock is
    // tried.
    phrase->reject();
    spin(20);

    // States the condition that matters: the automatic lock is off, and the button must lock all
    // the same. A locked wallet no longer hands out its identity.
    ASSERT_FALSE(rig->appLock.enabled());
    lockNow->click();
    EXPECT_TRUE(rig->wallet.locked());
    EXPECT_FALSE(rig->wallet.identity().has_value());
}

TEST_F(DesktopProfilePaneTest, SigningOutThatCannotDeleteTheRecordKeepsTheAccount) {
    ASSERT_NE(openProfile(), nullptr);
    // A directory where the record file belongs cannot be deleted as a file.
    const QString record = rig->wallet.store().location();
    // The path must still be free, as mkpath fails where a file already stands. The inner "kept"
    // makes the directory non-empty, so it could not be removed as an empty one either.
    ASSERT_TRUE(QDir().mkpath(record + QStringLiteral("/kept")));
    button("profile-logout")->click();
    auto* dialog = waitForVisible<QDialog>(rig->screen.get(), "profile-logout-dialog");
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QPushButton*>("profile-logout-dialog-confirm")->click();
    ASSERT_TRUE(noticeIs(QStringLiteral("退出失败，本机账号未清除，请重试")));
    // A record that could not be deleted would bring the account back at the next start, so the
    // wallet keeps the identity and the user can try again.
    EXPECT_TRUE(rig->wallet.identity().has_value());
}

// Through the root: cancelling changes nothing; confirming deletes the record and the
// window shows onboarding.
TEST_F(DesktopProfilePaneTest, CancellingSignOutChangesNothingAndConfirmingReturnsToOnboarding) {
    QTemporaryDir support;
    {
        // Seals alice's account into the directory the application will use. The block ends this
        // controller before the application opens the same record with its own.
        WalletController sealing(std::make_shared<DesktopWalletKeyStore>(support.path()));
        waitTask(sealing.initialize());
        waitTask(sealing.confirmRegistration(alice->identity));
        waitTask(sealing.protectWithPassword(kPassword));
    }
    VornDesktopApp app(rootOptions(node().baseUrl(), support.path()));
    app.resize(1100, 720);
    app.setVisible(true);
    // A sealed record makes the application start at the unlock screen. The workspace comes after
    // the right password.
    ASSERT_TRUE(waitUntil([&] { return app.currentScreen() == "unlock"; }));
    ASSERT_TRUE(waitTask(app.wallet().unlock(kPassword)));
    ASSERT_TRUE(waitUntil([&] { return app.currentScreen() == "workspace"; }));
    // The rail's entries are named after their section's title.
    app.findChild<QAbstractButton*>("desktop-rail-我的")->click();
    const QString record = app.wallet().store().location();
    ASSERT_TRUE(QFile::exists(record));

    // Cancel has to come first: confirming leaves the workspace, and the sign-out button would be
    // gone for a second round.
    for (const char* answer : {"profile-logout-dialog-cancel", "profile-logout-dialog-confirm"}) {
        SCOPED_TRACE(answer);
        app.findChild<QPushButton*>("profile-logout")->click();
        auto* dialog = waitForVisible<QDialog>(&app, "profile-logout-dialog");
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->findChild<QPushButton*>("profile-logout-dialog-confirm")->text(),
                  QStringLiteral("清除并退出"));
        saveScreenshot(dialog, "profile-logout-dialog");
        dialog->findChild<QPushButton*>(QLatin1String(answer))->click();
        // Lets the answer take effect and the closed dialog go away, so the next round finds a new
        // one.
        spin(50);
        if (QLatin1String(answer).endsWith(QLatin1String("cancel"))) {
            EXPECT_EQ(app.currentScreen(), "workspace");
            EXPECT_TRUE(QFile::exists(record));
            EXPECT_TRUE(app.wallet().identity().has_value());
        }
    }
    // Signing out deletes the record before the screen changes, so once onboarding is up the file
    // and both copies of the identity, in the wallet and in the view model, must be gone.
    ASSERT_TRUE(waitUntil([&] { return app.currentScreen() == "onboarding"; }));
    EXPECT_FALSE(QFile::exists(record));
    EXPECT_FALSE(app.wallet().identity().has_value());
    EXPECT_FALSE(app.viewModel().identity().has_value());
}

TEST_F(DesktopProfilePaneTest, SectionsStandInTwoColumnsFromSevenHundredFortyPoints) {
    ASSERT_TRUE(alice->connect());
    DesktopProfilePane* pane = openProfile();
    ASSERT_NE(pane, nullptr);
    // Gives a card's corner in the pane's coordinates, so cards inside different column widgets
    // can be compared. A card that is not found gives (-1, -1), which fails the comparisons below.
    auto card = [&](const char* title) {
        QWidget* found = pane->findChild<QWidget*>(QStringLiteral("profile-section-") +
                                                   QString::fromUtf8(title));
        return found ? found->mapTo(pane, QPoint(0, 0)) : QPoint(-1, -1);
    };
    // The rail takes 60 points of the window; the pane the rest.
    const struct {
        int paneWidth;
        bool twoColumns;
        const char* screenshot;
    } cases[] = {{700, false, "profile-pane-700"}, {1040, true, "profile-pane-1040"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.paneWidth);
        // Adds the rail's share: a 760 wide window leaves the pane 700, below the limit of 740,
        // and 1100 leaves 1040, above it. The width is asserted afterwards, as a wrong one would
        // make the column check meaningless.
        rig->screen->resize(c.paneWidth + 60, 900);
        spin(30);
        ASSERT_EQ(pane->width(), c.paneWidth);
        EXPECT_EQ(pane->twoColumns(), c.twoColumns);
        if (c.twoColumns) {
            for (const char* left : {"个人资料", "邀请好友"}) {
                EXPECT_EQ(card(left).x(), card("个人资料").x()) << left;
            }
            for (const char* right : {"安全", "关于", "账号"}) {
                EXPECT_GT(card(right).x(), card("个人资料").x()) << right;
            }
            // Both columns start at the same height.
            EXPECT_EQ(card("安全").y(), card("个人资料").y());
        } else {
            // Starts above any real position, so the first card passes at 0 as well. Each card
            // must then lie lower than the one before, which fixes the reading order of the single
            // column.
            int y = -1;
            for (const char* title : {"个人资料", "邀请好友", "安全", "关于", "账号"}) {
                EXPECT_EQ(card(title).x(), card("个人资料").x()) << title;
                EXPECT_GT(card(title).y(), y) << title;
                y = card(title).y();
            }
        }
        spin(200);
        saveScreenshot(rig->screen.get(), QString::fromLatin1(c.screenshot));
    }
    // Every button says what it is to a screen reader.
    for (QAbstractButton* control : pane->findChildren<QAbstractButton*>()) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
        ASSERT_NE(face, nullptr);
        // The object name is added to the failure, since an unnamed button could not be told apart
        // otherwise.
        EXPECT_FALSE(face->text(QAccessible::Name).isEmpty())
            << control->objectName().toStdString();
    }
}

TEST_F(DesktopProfilePaneTest, KeepingTheProgramInTheTrayIsASwitchOfTheProgramsWindow) {
    // A pane shown outside the program's window has no tray to keep anything in.
    ASSERT_NE(openProfile(), nullptr);
    EXPECT_EQ(rig->screen->findChild<QAbstractButton*>("profile-keep-in-tray"), nullptr);
    rig.reset();

    QTemporaryDir dir;
    QMainWindow window;
    // The shell is not handed to the pane. It has to exist before openProfile() builds the pane,
    // because that is when the switch is added or left out.
    auto shell = std::make_unique<DesktopShell>(&window, dir.path());
    DesktopProfilePane* pane = openProfile();
    ASSERT_NE(pane, nullptr);
    auto* keep = rig->screen->findChild<QAbstractButton*>("profile-keep-in-tray");
    ASSERT_NE(keep, nullptr);
    EXPECT_FALSE(keep->isChecked());
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(keep);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->text(QAccessible::Name), "关闭窗口时保留在托盘");
    rig->screen->resize(1100, 900);
    spin(200);
    saveScreenshot(rig->screen.get(), "profile-desktop-card");

    keep->click();
    // Read directly after the click: the switch sets the shell at once, without a save button.
    EXPECT_TRUE(shell->keepInTray());
    // The next start of the program finds it on, and the switch shows it.
    rig.reset();
    // The pane was dropped first, because its switch works on this shell. The shell must be gone
    // too before another one takes its place.
    shell.reset();
    QMainWindow next;
    // A new window and a new shell over the same directory stand for the next start. The directory
    // is all they share, so the setting must have been written there.
    DesktopShell again(&next, dir.path());
    EXPECT_TRUE(again.keepInTray());
    ASSERT_NE(openProfile(), nullptr);
    keep = rig->screen->findChild<QAbstractButton*>("profile-keep-in-tray");
    ASSERT_NE(keep, nullptr);
    EXPECT_TRUE(keep->isChecked());
    // Also tests the way back, and on a shell that loaded the setting instead of having it set by
    // a click.
    keep->click();
    EXPECT_FALSE(again.keepInTray());
}

TEST_F(DesktopProfilePaneTest, PagesOpenFromTheirRowsAndChoosingNeverUpdatesTheIntroLine) {
    ASSERT_NE(openProfile(), nullptr);
    const std::pair<const char*, const char*> rows[] = {
        {"profile-invite", "invite"},
        {"workspace-lock-settings", "lock-settings"},
        {"workspace-about", "about"}};
    for (const auto& [row, page] : rows) {
        button(row)->click();
        // Stops the test before last() is called on an empty list, which Qt does not allow.
        ASSERT_FALSE(pages.names.isEmpty());
        EXPECT_EQ(pages.names.last(), QLatin1String(page));
    }

    // The retention page comes from the chat list's "+" menu.
    rig->screen->selectSection(0);
    rig->screen->findChild<QAction*>("chat-message-settings")->trigger();
    ASSERT_EQ(pages.names.last(), QStringLiteral("message-retention"));
    // The page is owned by the OpenedPages record and has not been shown by a window, so the test
    // sizes and shows it itself. The cast gives null if another kind of page was opened.
    auto* page = dynamic_cast<DesktopMessageRetentionPage*>(pages.last.get());
    ASSERT_NE(page, nullptr);
    page->resize(900, 560);
    page->show();
    auto* current = page->findChild<QLabel*>("retention-current");
    EXPECT_EQ(current->text(), QStringLiteral("当前：本机保留 3 天"));
    // Collects the days of all marked choices instead of looking for one, so no mark and two marks
    // both fail the comparison.
    auto selected = [&] {
        QList<int> days;
        for (RetentionChoice* choice : page->choices()) {
            if (choice->isChecked()) {
                days.append(choice->days());
            }
        }
        return days;
    };
    EXPECT_EQ(selected(), QList<int>{3});
    QStringList titles;
    for (RetentionChoice* choice : page->choices()) {
        titles.append(choice->text());
    }
    EXPECT_EQ(titles, QStringList({QStringLiteral("保留 3 天"), QStringLiteral("保留 7 天"),
                                   QStringLiteral("保留 30 天"), QStringLiteral("永不销毁")}));

    // The last choice keeps messages for good, which the model stores as 0 days. Code that reads
    // the value must not take 0 for "delete at once".
    page->choices().last()->click();
    ASSERT_TRUE(waitUntil([&] { return current->text() == QStringLiteral("当前：永不销毁"); }));
    EXPECT_EQ(alice->model->messageRetentionDays(), 0);
    EXPECT_EQ(selected(), QList<int>{0});
    // Clicking the marked choice again keeps it marked.
    page->choices().last()->click();
    spin(20);
    EXPECT_EQ(selected(), QList<int>{0});
    // The highlight moves to its end value over time; waiting for 1.0 gives the screenshot a
    // finished state.
    ASSERT_TRUE(waitUntil([&] { return page->choices().last()->highlight() == 1.0; }));
    saveScreenshot(page, "message-retention-page");
}

// Through the root: "外观" on the profile switches the theme; the workspace is built again in
// it and comes back on the same section.
TEST_F(DesktopProfilePaneTest, ChoosingTheDarkAppearanceBuildsTheWorkspaceAgainInIt) {
    QTemporaryDir support;
    {
        // The application needs a sealed account on disk to get past onboarding, so one is
        // prepared and its controller closed first.
        WalletController sealing(std::make_shared<DesktopWalletKeyStore>(support.path()));
        waitTask(sealing.initialize());
        waitTask(sealing.confirmRegistration(alice->identity));
        waitTask(sealing.protectWithPassword(kPassword));
    }
    PrivateSessionBus bus; // without a settings portal: the desktop states no preference
    // Declared before the application and so destroyed after it; the connection below calls into
    // both.
    Appearance appearance(support.path(), bus.connect());
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    // The current theme is shared by the whole process. It is remembered here and put back at the
    // end, or later tests would run in the one chosen last.
    const VornTheme& before = VornTheme::current();
    VornDesktopApp app(rootOptions(node().baseUrl(), support.path()));
    // A click on a choice changes the appearance, and this signal then sets the theme and has the
    // application rebuild its screens. apply() comes first because the new widgets are built in
    // the theme that is current at that moment. With the application as context, the connection
    // ends when it does.
    QObject::connect(&appearance, &Appearance::changed, &app, [&] {
        appearance.apply(*application);
        app.restyle();
    });
    app.resize(1100, 760);
    app.setVisible(true);
    ASSERT_TRUE(waitUntil([&] { return app.currentScreen() == "unlock"; }));
    ASSERT_TRUE(waitTask(app.wallet().unlock(kPassword)));
    ASSERT_TRUE(waitUntil([&] { return app.currentScreen() == "workspace"; }));
    app.findChild<QAbstractButton*>("desktop-rail-我的")->click();
    auto* system = app.findChild<QAbstractButton*>("profile-appearance-system");
    ASSERT_NE(system, nullptr);
    // With no stored choice the appearance follows the system.
    EXPECT_TRUE(system->isChecked());
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(
        app.findChild<QAbstractButton*>("profile-appearance-dark"));
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->text(QAccessible::Name), "外观：深色");

    // Kept as an address to compare with. The rebuild replaces this pane, so the pointer must not
    // be followed after the click.
    auto* oldPane = app.findChild<DesktopProfilePane*>("profile-pane");
    app.findChild<QAbstractButton*>("profile-appearance-dark")->click();
    EXPECT_EQ(appearance.choice(), Appearance::Choice::Dark);
    // The themes are compared by address: the current theme must be the shared dark object itself,
    // not one with equal colours.
    EXPECT_EQ(&VornTheme::current(), &VornTheme::dark());
    // The rebuild is finished when a different pane is visible under the same name, which also
    // shows that the "我的" section was kept.
    ASSERT_TRUE(waitUntil([&] {
        auto* pane = app.findChild<DesktopProfilePane*>("profile-pane");
        return pane && pane != oldPane && pane->isVisible();
    }));
    // Looked up again, because the button clicked above belonged to the replaced workspace.
    auto* dark = app.findChild<QAbstractButton*>("profile-appearance-dark");
    ASSERT_NE(dark, nullptr);
    EXPECT_TRUE(dark->isChecked());
    EXPECT_EQ(app.palette().color(QPalette::Window), VornTheme::dark().pageBackground);
    spin(100);
    saveScreenshot(&app, "profile-appearance-dark");

    // Kept for the next start.
    EXPECT_EQ(SettingsStore(support.path()).read<AppearanceSettings>().choice,
              Appearance::Choice::Dark);
    app.findChild<QAbstractButton*>("profile-appearance-light")->click();
    EXPECT_EQ(&VornTheme::current(), &VornTheme::light());
    // Puts back both the shared theme and what it set on the application object, since the tests
    // that follow in this process use them.
    VornTheme::setCurrent(before);
    before.apply(*application);
}
