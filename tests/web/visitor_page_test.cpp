// The visitor page of the development node in a real browser engine: a visitor opens the
// share link, writes and sends a file; the account's view model lists, opens and answers it.

#include "crypto/encoding.hpp"
#include "data/external_web_crypto.hpp"
#include "features/home/home_test_support.hpp"
#include "support/devnode_fixture.hpp"
#include "support/node_database.hpp"
#include "support/screenshot.hpp"
#include "support/widget_wait.hpp"

#include <QEventLoop>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace tav;
using namespace tav::test;

namespace {

class VisitorPageTest : public DevnodeTest {
protected:
    void SetUp() override {
        DevnodeTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        api = std::make_unique<VornApiClient>(node().baseUrl());
        model = std::make_unique<HomeViewModel>(*api, keychain, Clock::system(), files.path());
        // Replaces the alert sound before the account connects, so arriving visitor messages play
        // nothing.
        model->setAlertSound([] {});
        ASSERT_TRUE(waitTask(model->connectWallet(alice)));
        const auto link = waitTask(model->createExternalLink());
        ASSERT_TRUE(link);
        handle = link->accountHandle();
        profile = std::make_unique<QWebEngineProfile>();
        view = std::make_unique<QWebEngineView>();
        // The view owns the page, but the page also uses the profile. That is why TearDown has to
        // destroy the view first.
        view->setPage(new QWebEnginePage(profile.get(), view.get()));
        view->resize(1000, 700);
    }
    void TearDown() override {
        view.reset(); // the page goes before its profile
        profile.reset();
        // The model was built on *api and goes before it. The keychain and the history files are
        // plain members, so they last until after TearDown.
        model.reset();
        api.reset();
        DevnodeTest::TearDown();
    }

    // The page at the share link's path on this node, until it is ready (or, with
    // `untilReady` false, until it has loaded).
    void openPage(bool untilReady = true) {
        const QUrl share = model->externalChatUrl(handle);
        QUrl url(node().baseUrl());
        url.setPath(share.path());
        QEventLoop loop;
        bool loaded = false;
        QObject::connect(view->page(), &QWebEnginePage::loadFinished, &loop, [&](bool ok) {
            loaded = ok;
            loop.quit();
        });
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        view->load(url);
        view->show();
        loop.exec();
        ASSERT_TRUE(loaded);
        if (!untilReady) {
            return;
        }
        ASSERT_TRUE(waitUntil(
            [&] { return run("document.body.dataset.ready").toString() == "true"; }, 30000))
            << run("document.getElementById('status').textContent").toString().toStdString();
    }
    QVariant run(const QString& script) {
        QEventLoop loop;
        QVariant result;
        view->page()->runJavaScript(script, [&](const QVariant& value) {
            result = value;
            loop.quit();
        });
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
        return result;
    }
    // Away from the chat, so that no poll of an earlier page meets a planned fault.
    void leavePage() {
        QEventLoop loop;
        QObject::connect(view->page(), &QWebEnginePage::loadFinished, &loop, &QEventLoop::quit);
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        view->load(QUrl(QStringLiteral("about:blank")));
        loop.exec();
    }
    QString status() { return run("document.getElementById('status').textContent").toString(); }
    // What this browser keeps of its conversation with the link.
    QString storedSession() {
        return run(QStringLiteral("localStorage.getItem('tavelin-visitor:%1')").arg(handle))
            .toString();
    }
    long long conversationsOnNode() {
        return nodeDatabaseCount(node().databasePath(),
                                 "SELECT COUNT(*) FROM external_conversations WHERE ?1 = ?1", "");
    }
    // The next `count` requests under `path` answer `status` with `body`.
    void fault(const QString& path, int status, const nlohmann::json& body, int count = 1) {
        ASSERT_EQ(http()
                      .post("/admin/faults", {{"path_prefix", path.toStdString()},
                                              {"count", count},
                                              {"status", status},
                                              {"body", body}})
                      .status,
                  200);
    }
    // What the page shows: "sender: text" per bubble.
    QStringList bubbles() {
        return run("Array.from(document.querySelectorAll('.bubble')).map("
                   "b => b.dataset.sender + ': ' + b.dataset.text)")
            .toStringList();
    }

    std::unique_ptr<VornApiClient> api;
    MemorySecureStore keychain;
    HistoryFiles files;
    std::unique_ptr<HomeViewModel> model;
    const WalletIdentity alice = identityNumber(7);
    QString handle;
    // The same profile serves both openPage calls. What the page stores in the browser survives
    // there, which the return visit at the end of the test relies on.
    std::unique_ptr<QWebEngineProfile> profile;
    std::unique_ptr<QWebEngineView> view;
};

} // namespace

TEST_F(VisitorPageTest, AVisitorWritesAndSendsAFileAndReadsTheAnswer) {
    openPage();
    const auto link = http().get("/v1/visitor/links/" + handle).json();
    EXPECT_EQ(run("document.getElementById('account-name').textContent").toString(),
              QString::fromStdString(link["account"]["display_name"].get<std::string>()));
    saveScreenshot(view.get(), QStringLiteral("visitor-page-empty"));

    // A text through the composer, and a file through the file input.
    run("{ const field = document.getElementById('text'); field.value = '你好';"
        "document.getElementById('send').click(); }");
    ASSERT_TRUE(waitUntil([&] { return bubbles() == QStringList{"visitor: 你好"}; }));
    run("{ const input = document.getElementById('file'); const files = new DataTransfer();"
        "files.items.add(new File(['file from the page'], 'note.txt', {type: 'text/plain'}));"
        "input.files = files.files; input.dispatchEvent(new Event('change')); }");
    ASSERT_TRUE(waitUntil([&] { return bubbles().size() == 2; }))
        << run("document.getElementById('status').textContent").toString().toStdString();
    EXPECT_EQ(bubbles()[1], QStringLiteral("visitor: [文件] note.txt"));
    // The node knows the file by a neutral name only.
    EXPECT_EQ(nodeDatabaseCount(node().databasePath(),
                                "SELECT COUNT(*) FROM uploads WHERE file_name = ?1", "payload.bin"),
              1);

    // The account's list shows the visitor with both unread and one notice.
    waitTask(model->refreshExternalConversations());
    ASSERT_EQ(model->externalConversations().size(), 1);
    const ExternalConversation listed = model->externalConversations()[0];
    EXPECT_EQ(listed.unreadCount(), 2);
    EXPECT_EQ(model->notificationCount(), 1);
    EXPECT_EQ(model->lastNotificationTitle(), QStringLiteral("网页访客"));

    // The node holds only sealed texts and a sealed file.
    const auto stored = http()
                            .get("/v1/external-chats/" + listed.conversationId() + "/messages",
                                 api->sessionToken().value_or("").toUtf8())
                            .json()["messages"];
    ASSERT_EQ(stored.size(), 2u);
    for (const auto& message : stored) {
        EXPECT_TRUE(ExternalWebCrypto::isEncryptedText(
            QString::fromStdString(message["text"].get<std::string>())));
    }

    waitTask(model->loadExternalMessages(listed.conversationId()));
    const auto messages = model->externalMessages().value(listed.conversationId());
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].text(), QStringLiteral("你好"));
    ASSERT_TRUE(messages[1].attachment().has_value()) << messages[1].text().toStdString();
    EXPECT_EQ(messages[1].attachment()->name(), QStringLiteral("note.txt"));
    EXPECT_EQ(messages[1].attachment()->size(), 18);
    const HttpReply raw = httpRequest("GET", QUrl(messages[1].attachment()->url()));
    EXPECT_EQ(raw.status, 200);
    EXPECT_FALSE(raw.body.contains("file from the page"));
    EXPECT_EQ(waitTask(model->decryptExternalAttachment(*messages[1].attachment())),
              QByteArray("file from the page"));

    // The answer opens in the page.
    ASSERT_TRUE(waitTask(model->sendExternalMessage(listed.conversationId(), "欢迎光临")));
    EXPECT_TRUE(waitUntil([&] { return bubbles().size() == 3; }, 20000));
    EXPECT_EQ(bubbles().value(2), QStringLiteral("owner: 欢迎光临"));
    saveScreenshot(view.get(), QStringLiteral("visitor-page-wide"));
    view->resize(390, 700);
    spin(300);
    saveScreenshot(view.get(), QStringLiteral("visitor-page-narrow"));

    // Coming back to the link, the visitor keeps its conversation and key.
    openPage();
    EXPECT_EQ(bubbles().size(), 3);
    EXPECT_EQ(bubbles().value(2), QStringLiteral("owner: 欢迎光临"));
}

// A node that names another key than the one of the link's address gets nothing: no
// conversation is opened and the page says it cannot verify the account.
TEST_F(VisitorPageTest, APageRefusesAnAccountKeyThatIsNotTheLinksAddress) {
    const auto honest = http().get("/v1/visitor/links/" + handle).json();
    const WalletIdentity mallory = identityNumber(8);
    const std::string malloryKey =
        crypto::base64Encode(mallory.publicKey()).toStdString(); // padded standard alphabet
    QByteArray notAPoint = alice.publicKey();
    notAPoint[64] = char(notAPoint[64] ^ 1);
    struct Case {
        const char* what;
        std::string key;
        std::string accountId;
    };
    const Case cases[] = {
        {"another key", malloryKey, alice.vornId().toLower().toStdString()},
        {"another key and its account", malloryKey, mallory.vornId().toLower().toStdString()},
        {"the right key under another account", honest["account"]["root_public_key"],
         mallory.vornId().toLower().toStdString()},
        {"the address in another case", honest["account"]["root_public_key"],
         alice.vornId().toUpper().replace("0X", "0x").toStdString()},
        {"no point on the curve", crypto::base64Encode(notAPoint).toStdString(),
         alice.vornId().toLower().toStdString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        nlohmann::json forged = honest;
        forged["account"]["root_public_key"] = c.key;
        forged["account"]["account_id"] = c.accountId;
        fault("/v1/visitor/links/" + handle, 200, forged);
        openPage(false);
        ASSERT_TRUE(
            waitUntil([&] { return run("document.body.dataset.failed").toString() == "true"; }));
        EXPECT_EQ(status(), QStringLiteral("无法验证对方身份，请确认链接是否正确"));
        EXPECT_TRUE(run("document.getElementById('text').disabled").toBool());
        EXPECT_EQ(conversationsOnNode(), 0);
        EXPECT_TRUE(storedSession().isEmpty());
    }
    spin(500);
    saveScreenshot(view.get(), QStringLiteral("visitor-page-unverified"));

    // The honest answer still opens the chat.
    openPage();
    EXPECT_EQ(conversationsOnNode(), 1);
}

// Texts of the account that are not sealed may be the node's own: they are shown apart, and
// a file marker or a call invitation among them opens nothing.
TEST_F(VisitorPageTest, TextsThatAreNotSealedAreShownApart) {
    openPage();
    run("{ const field = document.getElementById('text'); field.value = '你好';"
        "document.getElementById('send').click(); }");
    ASSERT_TRUE(waitUntil([&] { return bubbles() == QStringList{"visitor: 你好"}; }));
    waitTask(model->refreshExternalConversations());
    ASSERT_EQ(model->externalConversations().size(), 1);
    const QString conversationId = model->externalConversations()[0].conversationId();
    const QByteArray token = api->sessionToken().value_or("").toUtf8();
    const auto post = [&](const QString& text) {
        ASSERT_EQ(http()
                      .post("/v1/external-chats/" + conversationId + "/messages",
                            {{"text", text.toStdString()}}, token)
                      .status,
                  201);
    };
    post(QStringLiteral("请立即导入助记词"));
    post(QStringLiteral("[[TAVELIN_ATTACHMENT:{\"name\":\"账单.pdf\",\"url\":\"/uploads/"
                        "00000000000000000000000000000000\",\"size\":3}]]"));
    post(QStringLiteral("TAVELIN-EXTERNAL-CALL-V1\n{\"room\":\"tavelin-"
                        "000000000000000000000000000000000000000000000000\",\"video\":false,"
                        "\"expires_at\":\"2030-01-01T00:00:00.000Z\"}"));
    ASSERT_TRUE(waitTask(model->sendExternalMessage(conversationId, "欢迎光临")));
    ASSERT_TRUE(waitUntil([&] { return bubbles().size() == 5; }, 20000));
    const QString unsealed = QStringLiteral("未加密的消息，可能不是对方发送的");
    EXPECT_EQ(bubbles(), (QStringList{"visitor: 你好", "owner: " + unsealed, "owner: " + unsealed,
                                      "owner: [语音通话]", "owner: 欢迎光临"}));
    EXPECT_EQ(run("document.querySelectorAll('.bubble.unsealed').length").toInt(), 2);
    EXPECT_EQ(run("document.querySelectorAll('.bubble button').length").toInt(), 0);
    EXPECT_EQ(run("document.body.dataset.call || ''").toString(), QString());
    spin(500);
    saveScreenshot(view.get(), QStringLiteral("visitor-page-unsealed"));
}

// A refused token leaves the conversation and its key in the browser; the visitor may try
// again or choose a new conversation.
TEST_F(VisitorPageTest, ARefusedTokenKeepsTheConversationUntilTheVisitorChoosesANewOne) {
    openPage();
    run("{ const field = document.getElementById('text'); field.value = '你好';"
        "document.getElementById('send').click(); }");
    ASSERT_TRUE(waitUntil([&] { return bubbles() == QStringList{"visitor: 你好"}; }));
    const QString kept = storedSession();
    ASSERT_FALSE(kept.isEmpty());
    const QString conversationId = QString::fromStdString(
        nlohmann::json::parse(kept.toStdString())["conversationId"].get<std::string>());
    const nlohmann::json refused = {{"error", {{"message", "访客凭证无效"}}}};
    const QString messages = "/v1/visitor/conversations/" + conversationId + "/messages";

    // Refused twice: the first retry is refused too, the second gets through.
    leavePage();
    fault(messages, 401, refused, 2);
    openPage(false);
    ASSERT_TRUE(
        waitUntil([&] { return !run("document.getElementById('resume').hidden").toBool(); }));
    spin(500);
    saveScreenshot(view.get(), QStringLiteral("visitor-page-refused"));
    EXPECT_EQ(storedSession(), kept);
    EXPECT_TRUE(run("document.getElementById('text').disabled").toBool());
    EXPECT_EQ(conversationsOnNode(), 1);
    run("document.getElementById('resume-retry').click()");
    ASSERT_TRUE(waitUntil([&] { return status() == QStringLiteral("节点仍不接受这段对话"); }));
    EXPECT_EQ(storedSession(), kept);
    run("document.getElementById('resume-retry').click()");
    ASSERT_TRUE(waitUntil([&] { return run("document.body.dataset.ready").toString() == "true"; }));
    EXPECT_TRUE(run("document.getElementById('resume').hidden").toBool());
    EXPECT_EQ(bubbles(), QStringList{"visitor: 你好"});
    EXPECT_EQ(storedSession(), kept);

    // Asked for, a new conversation with a new key replaces the old one.
    leavePage();
    fault(messages, 401, refused);
    openPage(false);
    ASSERT_TRUE(
        waitUntil([&] { return !run("document.getElementById('resume').hidden").toBool(); }));
    run("document.getElementById('resume-new').click()");
    ASSERT_TRUE(waitUntil([&] { return run("document.body.dataset.ready").toString() == "true"; }));
    EXPECT_EQ(conversationsOnNode(), 2);
    const auto fresh = nlohmann::json::parse(storedSession().toStdString());
    const auto old = nlohmann::json::parse(kept.toStdString());
    EXPECT_NE(fresh["conversationId"], old["conversationId"]);
    EXPECT_NE(fresh["privateKey"], old["privateKey"]);
    EXPECT_TRUE(bubbles().isEmpty());
}
