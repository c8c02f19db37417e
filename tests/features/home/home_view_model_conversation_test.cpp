// Two accounts talking end to end: each with its own view model, support directory and node
// session against one development node.

#include "data/chat_attachment_downloader.hpp"
#include "data/vorn_api.hpp"
#include "features/home/home_test_support.hpp"
#include "features/home/home_view_model.hpp"
#include "platform/desktop_notifier.hpp"
#include "platform/http_client.hpp"
#include "services/system_notifications.hpp"
#include "support/async_test.hpp"
#include "support/devnode_fixture.hpp"
#include "support/friends_rig.hpp"
#include "support/memory_secure_store.hpp"
#include "support/widget_wait.hpp"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tav;
using namespace tav::test;

namespace {

// Stands in for the desktop: it grants permission at once and puts each notification into the
// caller's list, so a test can count them. The list is held by reference and must outlive the
// notifier.
class CountingNotifier : public DesktopNotifier {
public:
    explicit CountingNotifier(QList<DesktopNotification>& posted) : _posted(posted) {}
    QCoro::Task<bool> initialize() override { co_return true; }
    QCoro::Task<std::optional<bool>> requestPermission() override { co_return true; }
    QCoro::Task<void> show(DesktopNotification notification) override {
        _posted.append(notification);
        co_return;
    }

private:
    QList<DesktopNotification>& _posted;
};

// One person: a wallet identity, a node session and a view model of their own.
struct Person {
    Person(const QString& node, int number)
        : identity(identityNumber(number)), api(node),
          notifications(std::make_unique<CountingNotifier>(posted), nullptr),
          model(api, keychain, Clock::system(), files.path()) {
        // Set before the wallet connects, so that no notice goes past the list; the empty alert
        // sound keeps the run silent.
        model.setNotificationService(&notifications);
        model.setAlertSound([] {});
    }

    QString id() const { return identity.vornId(); }
    QStringList directTexts(const QString& peer) const {
        QStringList texts;
        for (const ChatEntry& entry : model.visibleDirectMessages(peer)) {
            texts.append(entry.text());
        }
        return texts;
    }

    // Members are built in this order and destroyed in reverse. The notifier keeps a reference to
    // posted, and the model is built from api, keychain and the directory path, so those must stay
    // above their users; model comes last and is gone first.
    WalletIdentity identity;
    HistoryFiles files;
    MemorySecureStore keychain;
    VornApiClient api;
    QList<DesktopNotification> posted;
    SystemNotificationService notifications;
    HomeViewModel model;
};

} // namespace

TEST(HomeViewModelConversation, TwoAccountsTalkDirectlyAndInAGroup) {
    DevnodeProcess node;
    Person alice(node.baseUrl(), 201);
    Person bob(node.baseUrl(), 202);
    Person carol(node.baseUrl(), 203);
    for (Person* person : {&alice, &bob, &carol}) {
        ASSERT_TRUE(waitTask(person->model.connectWallet(person->identity)));
    }

    // Alice adds Bob and Carol (no approval needed: they become contacts at once).
    ASSERT_TRUE(befriend(alice.model, bob.model, bob.id()));
    ASSERT_TRUE(befriend(alice.model, carol.model, carol.id()));

    // A text and an encrypted image from Alice to Bob.
    ASSERT_TRUE(waitTask(alice.model.sendDirectMessage(bob.id(), "你好，Bob")));
    QTemporaryDir dir;
    const QString imagePath = dir.filePath("photo.png");
    // The PNG signature is 8 bytes and 5000 filler bytes follow, so the download must return 5008
    // bytes. It is no picture that decodes; the test compares bytes only.
    QByteArray image("\x89PNG\r\n\x1a\n", 8);
    image.append(QByteArray(5000, 'x'));
    {
        // The block closes the file, which flushes it to disk before the view model reads it by
        // path.
        QFile file(imagePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(image);
    }
    ASSERT_TRUE(waitTask(alice.model.sendDirectAttachment(bob.id(), "photo.png", imagePath)));

    const int noticesBefore = bob.posted.size();
    waitTask(bob.model.refreshDirectMessages());
    const QStringList received = bob.directTexts(alice.id());
    ASSERT_EQ(received.size(), 2);
    EXPECT_EQ(received.first(), "你好，Bob");
    EXPECT_EQ(bob.model.unreadDirectCount(alice.id()), 2);
    EXPECT_GT(bob.posted.size(), noticesBefore);

    // Bob opens the image through the guarded download and gets exactly what Alice sent.
    const auto attachment = ChatAttachment::tryParse(received.last());
    // An attachment travels as the text of an ordinary message, so the last text has to parse back
    // into one, with its encryption details.
    ASSERT_TRUE(attachment.has_value());
    ASSERT_TRUE(attachment->encryption().has_value());
    HttpClient http;
    ChatAttachmentDownloader downloader(QUrl(node.baseUrl()), http);
    // Bob's id and private key are all he adds to the received message, and the result must equal
    // the bytes from before encryption.
    EXPECT_EQ(waitTask(downloader.download(*attachment, bob.id(), bob.identity.privateKey())),
              image);

    // Bob answers; Alice receives it once, even over two polls.
    ASSERT_TRUE(waitTask(bob.model.sendDirectMessage(alice.id(), "收到！")));
    waitTask(alice.model.refreshDirectMessages());
    waitTask(alice.model.refreshDirectMessages());
    // The filter matches by substring; a second poll that stored the answer again would give 2.
    EXPECT_EQ(alice.directTexts(bob.id()).filter("收到！").size(), 1);

    // A group of the three; Alice mentions Carol.
    const auto group = waitTask(alice.model.createGroup("周末", {bob.id(), carol.id()}));
    ASSERT_TRUE(group.has_value());
    for (Person* person : {&bob, &carol}) {
        // Both learn of the group before the message is sent; the next test covers the opposite
        // order.
        waitTask(person->model.refreshGroups());
    }
    ASSERT_TRUE(waitTask(alice.model.sendGroupMessage(*group, "@Carol 周六见", {carol.id()})));
    for (Person* person : {&bob, &carol}) {
        waitTask(person->model.refreshDirectMessages());
        waitTask(person->model.refreshDirectMessages());
        // A lost message leaves this at 0, and a second poll that adds a known message again
        // raises it to 2.
        int stored = 0;
        for (const GroupChatEntry& entry : person->model.visibleGroupMessages(group->groupId())) {
            stored += entry.text() == "@Carol 周六见" ? 1 : 0;
        }
        EXPECT_EQ(stored, 1) << person->id().toStdString();
    }
    EXPECT_TRUE(carol.model.hasUnreadGroupMention(group->groupId()));
    // Bob stored the same message, so a mention marks the account whose id was listed and not the
    // whole group.
    EXPECT_FALSE(bob.model.hasUnreadGroupMention(group->groupId()));
}

TEST(HomeViewModelConversation, TheFirstFramesOfANewGroupLandInTheGroup) {
    DevnodeProcess node;
    Person alice(node.baseUrl(), 211);
    Person bob(node.baseUrl(), 212);
    for (Person* person : {&alice, &bob}) {
        ASSERT_TRUE(waitTask(person->model.connectWallet(person->identity)));
    }
    ASSERT_TRUE(befriend(alice.model, bob.model, bob.id()));

    // Alice creates the group and writes at once; Bob's group list does not know it yet.
    const auto group = waitTask(alice.model.createGroup("新群", {bob.id()}));
    ASSERT_TRUE(group.has_value());
    ASSERT_TRUE(waitTask(alice.model.sendGroupMessage(*group, "欢迎", {})));
    // Checks the starting point: if Bob already had the group, the poll below would prove nothing
    // about unknown groups.
    ASSERT_TRUE(bob.model.groups().isEmpty());

    // Bob never calls refreshGroups in this test, so this one poll has to bring in the group as
    // well as the message.
    waitTask(bob.model.refreshDirectMessages());
    QStringList texts;
    for (const GroupChatEntry& entry : bob.model.visibleGroupMessages(group->groupId())) {
        texts.append(entry.text());
    }
    EXPECT_TRUE(texts.contains("欢迎")) << texts.join('|').toStdString();
    // A frame of a group Bob does not know yet must not end up as a direct message from its
    // sender.
    EXPECT_TRUE(bob.directTexts(alice.id()).isEmpty())
        << bob.directTexts(alice.id()).join('|').toStdString();
    EXPECT_EQ(bob.model.groups().size(), 1);
}
