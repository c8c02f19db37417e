// The visitor page of the development node in a real browser engine: a visitor opens the
// share link, writes and sends a file; the account's view model lists, opens and answers it.

#include "data/external_web_crypto.hpp"
#include "features/home/home_test_support.hpp"
#include "support/devnode_fixture.hpp"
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

// Pairs a visitor page with a bare view model instead of a whole workspace. The page is driven and
// read by scripts, the account through the model's tasks, and the node is also asked directly over
// HTTP to see what it really stores.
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

    // The page at the share link's path on this node.
    void openPage() {
        // Only the path of the share link is kept and set on this node's base URL. The test calls
        // this twice, and each call is a full page load in the same profile.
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
        // A finished load does not yet mean that the page's scripts have set themselves up, so
        // this waits for the page's own ready mark. On failure the page's status text is printed.
        ASSERT_TRUE(waitUntil(
            [&] { return run("document.body.dataset.ready").toString() == "true"; }, 30000))
            << run("document.getElementById('status').textContent").toString().toStdString();
    }
    // Waits in a nested loop for the script's answer and returns it unconverted, because bubbles
    // needs a list where other callers need text. After 20 seconds without an answer the result is
    // an invalid QVariant, which reads as an empty string or list.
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
    // What the page shows: "sender: text" per bubble.
    QStringList bubbles() {
        // Reads the data attributes rather than the drawn text, so layout and styling do not
        // affect the result. A visitor's text gives "visitor: 你好".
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
    // A script cannot use the file picker, so a DataTransfer builds the file list. Assigning it to
    // the input fires no change event, so the script sends one itself. The outer braces keep the
    // constants out of the page's global scope.
    run("{ const input = document.getElementById('file'); const files = new DataTransfer();"
        "files.items.add(new File(['file from the page'], 'note.txt', {type: 'text/plain'}));"
        "input.files = files.files; input.dispatchEvent(new Event('change')); }");
    ASSERT_TRUE(waitUntil([&] { return bubbles().size() == 2; }))
        << run("document.getElementById('status').textContent").toString().toStdString();
    EXPECT_EQ(bubbles()[1], QStringLiteral("visitor: [文件] note.txt"));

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
        // Covers both messages: the text that goes with the file must be encrypted as well, not
        // only the typed greeting.
        EXPECT_TRUE(ExternalWebCrypto::isEncryptedText(
            QString::fromStdString(message["text"].get<std::string>())));
    }

    // The model hands back readable text for the same messages that were just seen encrypted on
    // the node.
    waitTask(model->loadExternalMessages(listed.conversationId()));
    const auto messages = model->externalMessages().value(listed.conversationId());
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].text(), QStringLiteral("你好"));
    ASSERT_TRUE(messages[1].attachment().has_value()) << messages[1].text().toStdString();
    EXPECT_EQ(messages[1].attachment()->name(), QStringLiteral("note.txt"));
    // This is the plain file's length: "file from the page" has 18 characters, one byte each.
    EXPECT_EQ(messages[1].attachment()->size(), 18);
    // Fetches the stored bytes from the attachment's URL without going through the model. They
    // must not contain the plain text, and decrypting through the model must give exactly the
    // original back.
    const HttpReply raw = httpRequest("GET", QUrl(messages[1].attachment()->url()));
    EXPECT_EQ(raw.status, 200);
    EXPECT_FALSE(raw.body.contains("file from the page"));
    EXPECT_EQ(waitTask(model->decryptExternalAttachment(*messages[1].attachment())),
              QByteArray("file from the page"));

    // The answer opens in the page.
    ASSERT_TRUE(waitTask(model->sendExternalMessage(listed.conversationId(), "欢迎光临")));
    EXPECT_TRUE(waitUntil([&] { return bubbles().size() == 3; }, 20000));
    // value(2) gives an empty string if the answer never came. The EXPECT above does not stop the
    // test, so indexing with [2] could run past the end.
    EXPECT_EQ(bubbles().value(2), QStringLiteral("owner: 欢迎光临"));
    saveScreenshot(view.get(), QStringLiteral("visitor-page-wide"));
    view->resize(390, 700);
    // Gives the page time to lay itself out at the new width before the picture is taken.
    spin(300);
    saveScreenshot(view.get(), QStringLiteral("visitor-page-narrow"));

    // Coming back to the link, the visitor keeps its conversation and key.
    openPage();
    // Nothing waits here after openPage, so the old messages must be in place by the time the page
    // reports ready.
    EXPECT_EQ(bubbles().size(), 3);
    EXPECT_EQ(bubbles().value(2), QStringLiteral("owner: 欢迎光临"));
}
