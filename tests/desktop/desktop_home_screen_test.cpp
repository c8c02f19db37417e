// The workspace shell over a real view model against the development node: the notice and
// its baseline, the rail badges, the open conversation, friend requests, the account handle
// and the own avatar.

#include "common/desktop_mnemonic_dialog.hpp"
#include "common/home_account.hpp"
#include "features/home/home_history_records.hpp"
#include "screens/home/backup_reminder.hpp"
#include "screens/home/chat_list.hpp"
#include "screens/home/damaged_history_banner.hpp"
#include "screens/home/desktop_rail.hpp"
#include "screens/home/incoming_notice.hpp"
#include "screens/home/unread_badge.hpp"
#include "support/devnode_fixture.hpp"
#include "support/friends_rig.hpp"
#include "support/screenshot.hpp"
#include "widgets/account_preview.hpp"
#include "widgets/transient_notice.hpp"

#include <QAction>
#include <QBuffer>
#include <QDialog>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <nlohmann/json.hpp>

using namespace tav;
using namespace tav::test;

namespace {

// Fixture with two accounts on one development node: alice owns the screen under test, bob writes
// to her or becomes her friend. Each test decides itself when alice signs in and when the rig with
// her screen is built, because what the screen treats as old or new depends on that order.
class DesktopHomeScreenTest : public DevnodeTest {
protected:
    void SetUp() override {
        // The node has to run before its base URL can be read for the two accounts. A fatal
        // failure inside the base SetUp only returns from that function, so it is asked for here
        // to stop before anything uses the node.
        DevnodeTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        alice = std::make_unique<HomeAccount>(node().baseUrl(), 401);
        bob = std::make_unique<HomeAccount>(node().baseUrl(), 402);
    }
    void TearDown() override {
        // The screen works on alice's account, so it is destroyed before the accounts, and the
        // accounts go before the node they talk to.
        rig.reset();
        bob.reset();
        alice.reset();
        DevnodeTest::TearDown();
    }

    // Bob and alice on the node and contacts; alice's client not signed in yet.
    void befriend() { ASSERT_TRUE(connectFriends(*alice, {bob.get()})); }
    // Leaves an unread count for the direct chat with bob on disk, as an earlier run would. The
    // record is sealed with alice's identity and its file name carries her address in lower case.
    // Call it before the model that is meant to load the record is made.
    void storeUnread(int count) {
        history::UnreadRecord record;
        record.counts.insert(QStringLiteral("direct:") + bob->id(), count);
        alice->files.writeSealed(alice->identity,
                                 QStringLiteral("unread_") + alice->identity.address().toLower(),
                                 history::encodeUnreadRecord(record));
    }
    // The assertion checks the result of bob's send, but as this is a helper, a failure ends only
    // the helper and the calling test runs on.
    void sendToAlice(const QString& text) {
        ASSERT_TRUE(waitTask(bob->model->sendDirectMessage(alice->id(), text)));
    }
    // A refresh already under way may have asked the node before the latest message was there.
    // Waiting for it to end and then starting another one makes sure that the fetch begins after
    // whatever the test has just sent.
    void receive() {
        ASSERT_TRUE(waitUntil([&] { return !alice->model->isRefreshingDirect(); }));
        waitTask(alice->model->refreshDirectMessages());
    }
    // Looks the button up by object name, which is a fixed prefix plus the label, such as 聊天. The
    // result is null when no such child exists, and the rig must have been built before.
    RailButton* railButton(const QString& name) {
        return rig->screen->findChild<RailButton*>(QStringLiteral("desktop-rail-") + name);
    }

    std::unique_ptr<HomeAccount> alice;
    std::unique_ptr<HomeAccount> bob;
    std::unique_ptr<HomeScreenRig> rig;
};

// Encodes a real 8 by 8 picture and fills it up with zero bytes, so that a file of an exact length
// still decodes. The padding can only add bytes, so the size asked for must be at least the length
// of the encoded picture.
QByteArray pngOfSize(qint64 size) {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::green);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // Readers stop at the picture's end marker; the padding only makes the file larger.
    bytes.append(QByteArray(size - bytes.size(), '\0'));
    return bytes;
}

// Replaces whatever the path held. The file is closed when the function returns, so the bytes are
// written out before a caller hands the path to the screen.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

// An account created here whose phrase was never shown: the workspace reminds until the
// phrase dialog shows it; closing the reminder puts it away until the next start only.
TEST_F(DesktopHomeScreenTest, TheBackupReminderStaysUntilThePhraseWasShown) {
    ASSERT_TRUE(alice->connect());
    // One directory serves the key store, the lock preferences and the screens, so each later
    // start finds what the earlier ones left there.
    QTemporaryDir support;
    WalletController wallet(std::make_shared<DesktopWalletKeyStore>(support.path()));
    waitTask(wallet.initialize());
    // The inner task runs first and yields the pending wallet, which the outer one then confirms.
    waitTask(wallet.confirmRegistration(waitTask(wallet.createPending())));
    const QString password = QStringLiteral("correct horse 7");
    // With a password set, the phrase dialog has to ask for it before it shows the phrase, which
    // is the path taken further down.
    waitTask(wallet.protectWithPassword(password));
    DesktopAppLockPreferenceStore lockStore(support.path());
    AppLockController appLock([] {}, lockStore, Clock::system());
    waitTask(appLock.initialize());
    DesktopHomeOptions options;
    options.supportDirectory = support.path();
    // Stands for a program start: a new screen over the same model, wallet, lock and directory.
    // Only what was stored outside the old screen can carry over.
    auto start = [&] {
        auto screen = std::make_unique<DesktopHomeScreen>(*alice->model, wallet, appLock, options);
        screen->resize(980, 640);
        screen->show();
        return screen;
    };
    auto reminderOf = [](DesktopHomeScreen& screen) {
        return screen.findChild<QWidget*>(QStringLiteral("backup-reminder"));
    };

    auto screen = start();
    QWidget* reminder = reminderOf(*screen);
    ASSERT_TRUE(reminder);
    EXPECT_TRUE(reminder->isVisible());
    EXPECT_EQ(reminder->findChild<QLabel*>("backup-reminder-text")->text(),
              QStringLiteral("尚未备份助记词：设备丢失后将无法找回账号"));
    EXPECT_EQ(reminder->findChild<QPushButton*>("backup-reminder-backup")->text(),
              QStringLiteral("立即备份"));
    spin(50);
    saveScreenshot(screen.get(), QStringLiteral("workspace-backup-reminder"));
    reminder->findChild<QAbstractButton*>("backup-reminder-close")->click();
    EXPECT_FALSE(reminder->isVisible());

    // The next start reminds again; "立即备份" opens the phrase dialog behind the password.
    screen = start();
    // The assignment destroyed the first screen together with its reminder, so the old pointer
    // dangles and the child must be looked up again.
    reminder = reminderOf(*screen);
    ASSERT_TRUE(reminder->isVisible());
    reminder->findChild<QPushButton*>("backup-reminder-backup")->click();
    auto* dialog = waitForVisible<DesktopMnemonicDialog>(screen.get(), {});
    ASSERT_TRUE(dialog);
    dialog->findChild<QLineEdit*>("mnemonic-password")->setText(password);
    dialog->findChild<QPushButton*>("mnemonic-verify")->click();
    // The phrase appears some time after the click on verify. Closing the dialog earlier would not
    // test what ends the reminder, namely that the phrase was shown.
    ASSERT_TRUE(waitUntil([&] { return dialog->phraseShown(); }));
    dialog->findChild<QPushButton*>("mnemonic-close")->click();
    ASSERT_TRUE(waitUntil([&] { return !reminder->isVisible(); }));
    // The mark is looked up by directory and wallet address, not in the screen, which is why the
    // third start below comes up without the reminder.
    EXPECT_TRUE(phraseSeen(support.path(), wallet.identity()->address()));
    screen = start();
    EXPECT_FALSE(reminderOf(*screen)->isVisible());
}

TEST_F(DesktopHomeScreenTest, StoredUnreadIsNoNewsButTheNextMessageIs) {
    befriend();
    ASSERT_FALSE(HasFatalFailure());
    // Five unread messages wait from the last run of the program.
    storeUnread(5);
    // The order matters: the record is on disk first, then the model is made, then the screen, and
    // only then does alice connect. The screen is thus already watching when the stored five turn
    // up and must take them as its baseline.
    alice->makeModel();
    rig = std::make_unique<HomeScreenRig>(*alice);
    ASSERT_TRUE(alice->connect());
    spin(50);
    EXPECT_EQ(alice->model->unreadChatCount(), 5);
    EXPECT_EQ(railButton("聊天")->badge(), 5);
    EXPECT_TRUE(rig->screen->noticeBody().isEmpty());
    // The screen itself has not been shown yet, so isVisible() would be false for each of its
    // children and prove nothing. isVisibleTo() tells whether the notice would appear once the
    // screen does.
    EXPECT_FALSE(rig->screen->notice()->isVisibleTo(rig->screen.get()));

    sendToAlice(QStringLiteral("第六条消息"));
    receive();
    ASSERT_TRUE(waitUntil([&] { return !rig->screen->noticeBody().isEmpty(); }));
    EXPECT_EQ(rig->screen->noticeBody(), QStringLiteral("第六条消息"));
    EXPECT_EQ(rig->screen->noticeTitle(), alice->model->lastNotificationTitle().value_or(""));
    // The accessible name joins a fixed prefix, the title and the body, so a screen reader gets
    // the whole notice in one piece.
    EXPECT_EQ(rig->screen->notice()->accessibleName(), QStringLiteral("消息提醒：") +
                                                           rig->screen->noticeTitle() +
                                                           QStringLiteral("，第六条消息"));
    EXPECT_TRUE(rig->screen->noticeTimer()->isActive());
    // The stored five and the new message add up: 5 + 1 = 6.
    EXPECT_EQ(railButton("聊天")->badge(), 6);
    rig->screen->show();
    // Raised a second time only for the picture, now that the screen is shown. The first two
    // arguments count the messages and the friend activities.
    rig->screen->showIncomingNotice(1, 0, false, rig->screen->noticeTitle(),
                                    rig->screen->noticeBody());
    spin(30);
    saveScreenshot(rig->screen.get(), "workspace-incoming-notice");
}

TEST_F(DesktopHomeScreenTest, AHundredUnreadShowsNinetyNinePlus) {
    struct Case {
        int count;
        const char* text;
    };
    // The cases sit on both sides of the limit: 99 is still written out, 100 is the first count to
    // be capped, and 2500 shows that the text grows no further.
    for (const Case& c : {Case{1, "1"}, Case{99, "99"}, Case{100, "99+"}, Case{2500, "99+"}}) {
        EXPECT_EQ(unreadBadgeText(c.count), QString::fromUtf8(c.text)) << c.count;
    }
    befriend();
    ASSERT_FALSE(HasFatalFailure());
    storeUnread(100);
    alice->makeModel();
    rig = std::make_unique<HomeScreenRig>(*alice);
    ASSERT_TRUE(alice->connect());
    // The badge keeps the true count of 100; the cap applies to the text, which the accessible
    // description below has to carry as well.
    ASSERT_TRUE(waitUntil([&] { return railButton("聊天")->badge() == 100; }));
    EXPECT_TRUE(railButton("聊天")->accessibleDescription().contains(QStringLiteral("99+")));
    EXPECT_TRUE(rig->screen->noticeBody().isEmpty());
}

TEST_F(DesktopHomeScreenTest, AMessageIntoTheOpenConversationIsMarkedRead) {
    befriend();
    ASSERT_FALSE(HasFatalFailure());
    rig = std::make_unique<HomeScreenRig>(*alice);
    // Taking the first element of an empty list is not allowed in Qt, so the contact must be there
    // before the conversation is selected.
    ASSERT_FALSE(alice->model->contacts().isEmpty());
    // The conversation is open before the message is sent, so the message arrives in a chat that
    // is already on view.
    rig->screen->selectConversation(Conversation::contact(alice->model->contacts().first()));
    sendToAlice(QStringLiteral("你在看吗"));
    receive();
    // The count rose with the message and falls after the frame.
    ASSERT_TRUE(waitUntil([&] { return alice->model->unreadDirectCount(bob->id()) == 0; }));
    spin(20);
    ChatListModel* rows = rig->screen->chatList()->model();
    // The row is found by its key and not by position, so the order of the list does not matter.
    // The check below keeps a negative row from being used as an index.
    const int row = rows->rowOfKey(QStringLiteral("contact-") + bob->id());
    ASSERT_GE(row, 0);
    EXPECT_EQ(rows->index(row).data(ChatListModel::UnreadRole).toInt(), 0);
    EXPECT_EQ(rows->index(row).data(ChatListModel::PreviewRole).toString(),
              QStringLiteral("你在看吗"));
    EXPECT_EQ(railButton("聊天")->badge(), 0);
}

TEST_F(DesktopHomeScreenTest, ADamagedRecordIsShownWithItsPathUntilSetAside) {
    const QString direct = QStringLiteral("direct_") + alice->id();
    // These bytes are neither sealed nor valid JSON, so the record for alice's direct messages
    // cannot be read.
    alice->files.writeRaw(direct, "{not json");
    rig = std::make_unique<HomeScreenRig>(*alice);
    rig->screen->show();
    DamagedHistoryBanner* banner = rig->screen->damagedHistoryBanner();
    // The screen is already shown here, so this says something about the banner itself: the bad
    // file alone does not raise it, it comes up only after connecting.
    EXPECT_FALSE(banner->isVisible());
    ASSERT_TRUE(alice->connect());
    // The notice says so once, the banner stays with the file's place and the way out.
    ASSERT_TRUE(waitUntil([&] {
        return currentTransientNotice(rig->screen.get())
            .startsWith(QStringLiteral("聊天记录文件已损坏，新消息暂不保存"));
    }));
    // The passing notice was waited for first because it goes away by itself, while the banner
    // stays until the record is set aside.
    ASSERT_TRUE(waitUntil([&] { return banner->isVisible(); }));
    EXPECT_EQ(banner->pathLabel()->text(), alice->files.filePath(direct));
    // A QLabel guesses the format of its text by default. Plain text keeps characters in a path
    // from being read as markup.
    EXPECT_EQ(banner->pathLabel()->textFormat(), Qt::PlainText);
    saveScreenshot(rig->screen.get(), "home-damaged-record");
    banner->setAsideButton()->click();
    // Setting aside has to do three things: hide the banner, empty the model's list of damaged
    // files and report no error.
    ASSERT_TRUE(waitUntil([&] { return !banner->isVisible(); }));
    EXPECT_TRUE(alice->model->damagedHistoryFiles().isEmpty());
    EXPECT_FALSE(banner->errorLabel()->isVisible());
}

TEST_F(DesktopHomeScreenTest, ASecondNoticeReplacesTheFirstAndRestartsItsTime) {
    rig = std::make_unique<HomeScreenRig>(*alice);
    rig->screen->show();
    rig->screen->showIncomingNotice(1, 0, false, QStringLiteral("甲"), QStringLiteral("第一条"));
    // The interval is in milliseconds, so a notice stays for four seconds.
    EXPECT_EQ(rig->screen->noticeTimer()->interval(), 4000);
    spin(300);
    // After about 300 ms some 3700 of the 4000 are left. A restart lifts the remaining time back
    // towards 4000, while a timer that merely ran on could not exceed the value taken here.
    const int left = rig->screen->noticeTimer()->remainingTime();
    // Without a title and body the notice words itself from the counts, here 2 messages and 1
    // friend activity.
    rig->screen->showIncomingNotice(2, 1, false);
    EXPECT_GT(rig->screen->noticeTimer()->remainingTime(), left);
    EXPECT_EQ(rig->screen->noticeTitle(), QStringLiteral("新消息"));
    EXPECT_EQ(rig->screen->noticeBody(), QStringLiteral("收到 2 条新消息、1 条好友动态"));
    // Exactly one widget of this name may exist, so notices do not pile up on the screen.
    EXPECT_EQ(rig->screen->findChildren<QWidget*>("desktop-incoming-notice").size(), 1);
    EXPECT_TRUE(rig->screen->notice()->isVisible());

    // Without a title of its own, friend activity alone is "好友动态"; closing hides it.
    rig->screen->showIncomingNotice(0, 3, false, QStringLiteral("  "), QString());
    // The title passed in is two blanks and counts as none. With 0 messages the body leaves the
    // message part out and names only the 3 activities.
    EXPECT_EQ(rig->screen->noticeTitle(), QStringLiteral("好友动态"));
    EXPECT_EQ(rig->screen->noticeBody(), QStringLiteral("收到 3 条好友动态"));
    rig->screen->notice()->findChild<QToolButton*>("notice-close")->click();
    EXPECT_FALSE(rig->screen->notice()->isVisible());
    // Closing by hand ends the countdown too, so no timer is left running for a hidden notice.
    EXPECT_FALSE(rig->screen->noticeTimer()->isActive());
}

TEST_F(DesktopHomeScreenTest, ANoticeShowsItsTwoLinesWholeAndCoversNoControl) {
    befriend();
    ASSERT_FALSE(HasFatalFailure());
    rig = std::make_unique<HomeScreenRig>(*alice);
    rig->screen->resize(1100, 720);
    rig->screen->show();
    rig->screen->selectConversation(Conversation::contact(alice->model->contacts().first()));
    // Kept outside the lambda because the button's place is needed again for each case. Waiting
    // until it is visible makes sure the open conversation has its composer before positions are
    // compared.
    QWidget* send = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        send = rig->screen->findChild<QWidget*>("composer-send");
        return send && send->isVisible();
    }));
    // Each case gives the number of lines expected and whether the text is cut. The last body
    // needs more than two lines, so it must stop at two and end in an ellipsis.
    const struct {
        const char* what;
        QString body;
        int lines;
        bool cut;
    } cases[] = {
        {"one line", QStringLiteral("好的"), 1, false},
        {"two lines", QStringLiteral("明天上午十点在三楼会议室开会，请带上电脑"), 2, false},
        {"more than two",
         QStringLiteral("明天上午十点在三楼会议室开会，请带上电脑和上周的报告，会后一起吃午饭，"
                        "下午还要去客户那里"),
         2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rig->screen->showIncomingNotice(1, 0, false, QStringLiteral("鲍勃"), c.body);
        spin(30);
        DesktopIncomingNotice* notice = rig->screen->notice();
        auto* body = notice->findChild<QLabel*>("notice-body");
        ASSERT_NE(body, nullptr);
        // The line breaks are part of the label's text, so splitting it gives the lines as drawn.
        // Wrapping left to the label would not show up here.
        const QStringList lines = body->text().split(u'\n');
        EXPECT_EQ(lines.size(), c.lines) << body->text().toStdString();
        EXPECT_EQ(body->text().endsWith(QStringLiteral("…")), c.cut);
        // Each line fits its width, and the label is as high as its lines, inside the notice.
        for (const QString& line : lines) {
            EXPECT_LE(body->fontMetrics().horizontalAdvance(line), body->width());
        }
        EXPECT_GE(body->height(), body->fontMetrics().lineSpacing() * c.lines);
        EXPECT_TRUE(notice->rect().contains(body->geometry()))
            << "the body is clipped by the notice";
        // Neither the composer's button nor the header's are covered.
        const QRect placed(notice->mapTo(rig->screen.get(), QPoint(0, 0)), notice->size());
        // Mapped to the screen's coordinates like the notice's rectangle above, since the two
        // widgets have different parents and their own geometries could not be compared.
        const QRect sendRect(send->mapTo(rig->screen.get(), QPoint(0, 0)), send->size());
        EXPECT_FALSE(placed.intersects(sendRect));
        for (QToolButton* button : rig->screen->findChildren<QToolButton*>()) {
            // Hidden buttons and those in other windows cannot be covered, and the notice's own
            // close button lies inside it by design, so these are left out.
            if (button->isVisible() && button->window() == rig->screen->window() &&
                !notice->isAncestorOf(button)) {
                const QRect shown(button->mapTo(rig->screen.get(), QPoint(0, 0)), button->size());
                EXPECT_FALSE(placed.intersects(shown)) << button->objectName().toStdString();
            }
        }
    }
    saveScreenshot(rig->screen.get(), "home-incoming-notice");
}

TEST_F(DesktopHomeScreenTest, ViewingAFriendRequestNoticeOpensContactsAndTheRequests) {
    ASSERT_TRUE(alice->connect());
    // Makes alice's account ask for approval. This comes before bob adds her, so that his attempt
    // waits as a request and does not make them contacts at once.
    ASSERT_EQ(http()
                  .post("/admin/account", {{"account_id", alice->id().toStdString()},
                                           {"friend_approval_required", true}})
                  .status,
              200);
    ASSERT_TRUE(bob->connect());
    // Bob takes his name before he asks, so that the node can supply it when alice's dialog looks
    // up the requester.
    waitTask(bob->api.updateDisplayName(QStringLiteral("鲍勃")));
    rig = std::make_unique<HomeScreenRig>(*alice);
    rig->screen->show();
    // The comparison is with an optional that holds true, so an empty result fails here as well as
    // false.
    EXPECT_EQ(waitTask(bob->model->addFriend(alice->id())), std::optional<bool>(true));
    receive();
    ASSERT_TRUE(waitUntil([&] { return !rig->screen->noticeBody().isEmpty(); }));
    EXPECT_EQ(rig->screen->noticeTitle(), QStringLiteral("新的好友申请"));
    EXPECT_EQ(railButton("通讯录")->badge(), 1);
    // The chat list shows the waiting request above the conversations.
    EXPECT_EQ(rig->screen->chatList()->model()->friendRequestCount(), 1);

    // One click does several things, checked below: it switches to the contacts section, clears
    // the selected conversation, opens the request dialog and marks the friend activity as read.
    rig->screen->notice()->findChild<QPushButton*>("notice-open")->click();
    EXPECT_EQ(rig->screen->section(), 1);
    EXPECT_FALSE(rig->screen->selectedConversation().has_value());
    auto* dialog = waitForVisible<QDialog>(rig->screen.get(), "friend-requests-dialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(alice->model->unreadFriendActivityCount(), 0);
    spin(30);
    saveScreenshot(dialog, "workspace-friend-requests");
    saveScreenshot(rig->screen.get(), "workspace-contacts");
    // The request names who is asking: the requester's name from the node, the id below it.
    auto* sender = dialog->findChild<AccountPreview*>("friend-request-sender");
    ASSERT_NE(sender, nullptr);
    // The preview is looked up anew in each round, because the dialog may replace its rows when
    // the name arrives and an older pointer would then be invalid.
    ASSERT_TRUE(waitUntil([&] {
        sender = dialog->findChild<AccountPreview*>("friend-request-sender");
        return sender && sender->displayName() == QStringLiteral("鲍勃");
    }));
    EXPECT_EQ(sender->findChild<QLabel*>("account-preview-id")->toolTip(), bob->id());
    EXPECT_EQ(sender->findChild<QLabel*>("account-preview-name")->text(), QStringLiteral("鲍勃"));
    saveScreenshot(dialog, "workspace-friend-requests-named");

    // Accepting shows in two places that need not change together, so the model's list and the
    // dialog's empty label are waited for in turn. The dialog stays open afterwards.
    dialog->findChild<QToolButton*>("friend-request-accept")->click();
    ASSERT_TRUE(waitUntil([&] { return alice->model->friendRequests().isEmpty(); }));
    ASSERT_TRUE(
        waitUntil([&] { return dialog->findChild<QLabel*>("friend-requests-empty") != nullptr; }));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(alice->model->contacts().size(), 1);
}

TEST_F(DesktopHomeScreenTest, HandlesUpToFourteenCharactersAreShownWhole) {
    // Fourteen is the length of the masked form itself: 5 characters, 4 dots and 5 characters.
    // Masking a handle this short would save no room, so it is shown whole.
    const QString fourteen = QStringLiteral("vorn_abcdefghi");
    ASSERT_EQ(fourteen.size(), 14);
    EXPECT_EQ(maskedAccountHandle(fourteen), fourteen);
    const QString address = alice->id();
    ASSERT_EQ(address.size(), 42);
    // Of the 42 characters the first and last five remain, which makes 14 with the dots.
    EXPECT_EQ(maskedAccountHandle(address),
              address.left(5) + QStringLiteral("••••") + address.right(5));
    // Fifteen characters is the first length to be masked; fghij gives way to the dots.
    EXPECT_EQ(maskedAccountHandle(QStringLiteral("abcdefghijklmno")),
              QStringLiteral("abcde••••klmno"));

    // Before the node confirmed a handle the rail names the address; the profile name falls
    // back to the wallet nickname.
    rig = std::make_unique<HomeScreenRig>(*alice);
    // The same widget is asked again after alice connects, so the confirmed handle has to reach it
    // without a new screen.
    auto* avatar = rig->screen->findChild<RailAvatar*>("desktop-rail-avatar");
    const QString name = walletNickname(alice->identity.address());
    EXPECT_EQ(avatar->hoverText(),
              name + QStringLiteral("\n账号：") + maskedAccountHandle(address));
    EXPECT_EQ(avatar->accessibleName(), name + QStringLiteral("的头像"));
    ASSERT_TRUE(alice->connect());
    const QString handle = alice->model->registeredAccount().value_or(QString());
    // Every string ends with the empty one, so without this check a missing handle could let the
    // next comparison pass.
    ASSERT_FALSE(handle.isEmpty());
    EXPECT_TRUE(avatar->hoverText().endsWith(maskedAccountHandle(handle)));
}

TEST_F(DesktopHomeScreenTest, AnAvatarOfEightMegabytesIsTakenAndOneByteMoreIsRefused) {
    QTemporaryDir pictures;
    rig = std::make_unique<HomeScreenRig>(*alice);
    rig->screen->show();
    const QString avatarFile = localAvatarPath(alice->files.path(), alice->identity);
    EXPECT_TRUE(avatarFile.endsWith(QStringLiteral("/profile-avatar-") + alice->id()));

    const QByteArray exact = pngOfSize(kAvatarByteLimit);
    // The limit is 8 × 1024 × 1024 = 8388608 bytes and is itself still allowed.
    ASSERT_EQ(exact.size(), 8388608);
    writeFile(pictures.filePath("exact.png"), exact);
    EXPECT_TRUE(rig->screen->saveAvatarFrom(pictures.filePath("exact.png")));
    // The comparison includes the padding, so the picture is kept byte for byte and not encoded
    // again.
    EXPECT_EQ(rig->screen->avatarBytes(), exact);
    QFile stored(avatarFile);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), exact);
    // Closed so that the file can be replaced by later saves and read from its beginning when it
    // is opened again.
    stored.close();

    // At 8388609 bytes this is still a picture that decodes, so only its size can be the reason
    // for the refusal, and the notice must say so.
    writeFile(pictures.filePath("large.png"), pngOfSize(kAvatarByteLimit + 1));
    EXPECT_FALSE(rig->screen->saveAvatarFrom(pictures.filePath("large.png")));
    EXPECT_EQ(currentTransientNotice(rig->screen.get()), QStringLiteral("图片不能超过 8 MB"));
    EXPECT_EQ(rig->screen->avatarBytes(), exact);

    // Not a picture: refused, the old avatar stays.
    writeFile(pictures.filePath("text.png"), QByteArray("no picture"));
    EXPECT_FALSE(rig->screen->saveAvatarFrom(pictures.filePath("text.png")));
    EXPECT_EQ(currentTransientNotice(rig->screen.get()),
              QStringLiteral("头像保存失败，请换一张图片重试"));
    // Reading the file again shows that the refused picture did not touch the stored one, which
    // the screen's own copy could not prove.
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), exact);

    // The next start shows it again.
    rig.reset();
    rig = std::make_unique<HomeScreenRig>(*alice);
    // The old screen was destroyed before the new one was built, so a copy kept in its memory
    // cannot pass for a stored avatar.
    EXPECT_EQ(rig->screen->avatarBytes(), exact);
}

TEST_F(DesktopHomeScreenTest, AddingAFriendFromThePlusMenuSaysWhetherTheRequestWaits) {
    // Both sign in first, so that the node knows bob's account when alice's sheet looks it up.
    ASSERT_TRUE(alice->connect());
    ASSERT_TRUE(bob->connect());
    rig = std::make_unique<HomeScreenRig>(*alice);
    rig->screen->show();
    for (const char* entry : {"chat-add-friend", "chat-create-group"}) {
        auto* action = rig->screen->findChild<QAction*>(entry);
        ASSERT_NE(action, nullptr);
        EXPECT_TRUE(action->isEnabled()) << entry;
    }
    rig->screen->findChild<QAction*>("chat-add-friend")->trigger();
    auto* sheet = waitForVisible<QWidget>(rig->screen.get(), "add-contact-sheet");
    ASSERT_NE(sheet, nullptr);
    // The first sheet has to be gone before the next is opened, or the search by name below could
    // find the old one.
    sheet->window()->close();
    spin(20);

    // Prefilled with bob's id, the sheet checks it; bob accepts everyone.
    rig->screen->openAddFriend(bob->id());
    sheet = waitForVisible<QWidget>(rig->screen.get(), "add-contact-sheet");
    ASSERT_NE(sheet, nullptr);
    auto* button = sheet->findChild<QPushButton*>("add-contact-action");
    // The same button first looks the account up and then adds it. Being enabled is not enough:
    // only when its text is no longer 查找账号 has the check finished and will a click add the friend.
    ASSERT_TRUE(waitUntil(
        [&] { return button->isEnabled() && button->text() != QStringLiteral("查找账号"); }));
    button->click();
    // This wording is for a friend added at once. The contact list must therefore hold bob
    // straight away, with no request left to approve.
    ASSERT_TRUE(waitUntil(
        [&] { return currentTransientNotice(rig->screen.get()) == QStringLiteral("好友已添加"); }));
    ASSERT_EQ(alice->model->contacts().size(), 1);
    EXPECT_EQ(alice->model->contacts().first().accountId(), bob->id());
}
