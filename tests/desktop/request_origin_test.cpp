// Where the program sends requests: over a whole session through the real application — a
// new account, chatting, a file, pictures both ways, a shared location, a contact whose
// avatar address points elsewhere, a picture marker that points elsewhere, locking and
// unlocking — every request goes to the node's own origin.

#include "data/vorn_api.hpp"
#include "data/wallet.hpp"
#include "desktop_app.hpp"
#include "features/home/home_view_model.hpp"
#include "platform/http_client.hpp"
#include "screens/chat/attachment_previews.hpp"
#include "screens/chat/desktop_chat_pane.hpp"
#include "screens/chat/message_list_view.hpp"
#include "support/async_test.hpp"
#include "support/devnode_fixture.hpp"
#include "support/friends_rig.hpp"
#include "support/memory_secure_store.hpp"
#include "support/widget_wait.hpp"
#include "workspace/desktop_home_screen.hpp"

#include <QAbstractButton>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QMutex>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace tav;
using namespace tav::test;

namespace {

const QString kPassword = QStringLiteral("root password 1");
// Nothing listens here: a request to it is refused at once, but it is still a request.
const QString kElsewhere = QStringLiteral("http://127.0.0.1:9");

// Every address the program's HTTP clients send to while it lives.
class RequestLog {
public:
    RequestLog() {
        HttpClient::setRequestObserver([this](const QUrl& url) {
            const QMutexLocker lock(&_mutex);
            _urls.append(url);
        });
    }
    ~RequestLog() { HttpClient::setRequestObserver({}); }
    QList<QUrl> urls() const {
        const QMutexLocker lock(&_mutex);
        return _urls;
    }

private:
    mutable QMutex _mutex;
    QList<QUrl> _urls;
};

QByteArray pngBytes(QColor color) {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

class RequestOrigin : public DevnodeTest {};

TEST_F(RequestOrigin, AWholeSessionRequestsNothingOutsideTheNodesOrigin) {
    RequestLog log;
    QTemporaryDir support;
    QTemporaryDir files;
    const auto writeFile = [&](const QString& name, const QByteArray& bytes) {
        const QString path = files.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    };
    auto keychain = std::make_shared<MemorySecureStore>();
    HomeAccount bob(node().baseUrl(), 71);
    ASSERT_TRUE(bob.connect());
    // The node hands out Bob's avatar at an address of another origin.
    ASSERT_EQ(
        http()
            .post("/admin/account",
                  {{"account_id", bob.id().toStdString()},
                   {"avatar_url", (kElsewhere + QStringLiteral("/avatar.png")).toStdString()}})
            .status,
        200);

    VornDesktopApp app(DesktopAppOptions{.nodeBaseUrl = node().baseUrl(),
                                         .supportDirectory = support.path(),
                                         .secureStore = keychain,
                                         .startUpdateMonitor = false});
    app.resize(1100, 720);
    app.QWidget::show();
    // A new account through the puzzle and the security password.
    ASSERT_TRUE(createAccountByOnboarding(app, kPassword));
    HomeViewModel& model = app.viewModel();
    const QString me = app.wallet().identity()->vornId();

    // Chat both ways: a text, a file and a picture from each side, a location from Bob, and
    // a picture marker of Bob's whose address is a well-formed upload path elsewhere.
    ASSERT_TRUE(befriend(model, *bob.model, bob.id()));
    ASSERT_TRUE(waitTask(model.sendDirectMessage(bob.id(), QStringLiteral("你好"))));
    ASSERT_TRUE(waitTask(
        model.sendDirectAttachment(bob.id(), QStringLiteral("notes.txt"),
                                   writeFile(QStringLiteral("notes.txt"), "meeting at ten"))));
    ASSERT_TRUE(waitTask(
        model.sendDirectAttachment(bob.id(), QStringLiteral("mine.png"),
                                   writeFile(QStringLiteral("mine.png"), pngBytes(Qt::red)))));
    waitTask(bob.model->refreshContacts());
    ASSERT_TRUE(waitTask(bob.model->sendDirectMessage(me, QStringLiteral("收到"))));
    ASSERT_TRUE(waitTask(bob.model->sendDirectAttachment(
        me, QStringLiteral("his.png"), writeFile(QStringLiteral("his.png"), pngBytes(Qt::blue)))));
    ASSERT_TRUE(waitTask(bob.model->sendDirectMessage(
        me, QString::fromUtf8("[[TAVELIN_LOCATION:{\"lat\":31.2304,\"lon\":121.4737,"
                              "\"name\":\"外滩\",\"address\":\"上海\"}]]"))));
    const ChatAttachment forged(
        {.name = QStringLiteral("look.png"),
         .url = kElsewhere + QStringLiteral("/uploads/") + QString(32, u'a'),
         .mimeType = QStringLiteral("image/png"),
         .size = 100});
    ASSERT_TRUE(waitTask(bob.model->sendDirectMessage(me, forged.encode())));
    QList<ChatAttachment> pictures;
    ASSERT_TRUE(waitUntil([&] {
        waitTask(model.refreshDirectMessages());
        pictures.clear();
        for (const ChatEntry& entry : model.visibleDirectMessages(bob.id())) {
            if (const auto attachment = ChatAttachment::tryParse(entry.text());
                attachment && attachment->mimeType().startsWith(QStringLiteral("image/"))) {
                pictures.append(*attachment);
            }
        }
        return pictures.size() == 3;
    }));

    // The conversation on screen: the list shows Bob's avatar, the pane the pictures.
    auto* home = app.findChild<DesktopHomeScreen*>();
    ASSERT_NE(home, nullptr);
    waitTask(model.refreshContacts());
    std::optional<ContactSummary> contact;
    for (const ContactSummary& candidate : model.contacts()) {
        if (candidate.accountId() == bob.id()) {
            contact = candidate;
        }
    }
    ASSERT_TRUE(contact.has_value());
    ASSERT_EQ(contact->avatarUrl(), kElsewhere + QStringLiteral("/avatar.png"));
    home->selectConversation(Conversation::contact(*contact));
    DesktopChatPane* pane = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        pane = home->findChild<DesktopChatPane*>();
        return pane && pane->isVisible();
    }));
    const qreal ratio = pane->messageList()->viewport()->devicePixelRatioF();
    ASSERT_TRUE(waitUntil([&] {
        for (const ChatAttachment& picture : pictures) {
            if (pane->attachmentPreviews()->preview(picture, ratio).state ==
                AttachmentPreviews::State::loading) {
                return false;
            }
        }
        return true;
    }));
    EXPECT_EQ(pane->attachmentPreviews()->preview(pictures.last(), ratio).state,
              AttachmentPreviews::State::failed);

    // Lock and unlock with the password.
    app.findChild<QAbstractButton*>("desktop-rail-我的")->click();
    app.findChild<QPushButton*>("workspace-lock")->click();
    ASSERT_TRUE(waitUntil([&] { return app.currentScreen() == "unlock"; }));
    ASSERT_TRUE(waitTask(app.wallet().unlock(kPassword)));
    ASSERT_TRUE(waitUntil([&] { return app.currentScreen() == "workspace"; }));
    waitTask(model.flushWrites());
    spin(200);

    const QUrl nodeUrl(node().baseUrl());
    const QList<QUrl> requested = log.urls();
    int uploads = 0;
    for (const QUrl& url : requested) {
        EXPECT_TRUE(isSameOrigin(url, nodeUrl)) << url.toString().toStdString();
        if (url.path().startsWith(QStringLiteral("/uploads/"))) {
            ++uploads;
        }
    }
    // The log did see the session: its requests, the picture downloads among them.
    EXPECT_GT(requested.size(), 10);
    EXPECT_GE(uploads, 2);
}
