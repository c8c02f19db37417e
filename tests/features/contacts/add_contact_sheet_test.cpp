// The add-contact sheet against the development node, with the view model's own operations.

#include "build_settings.hpp"
#include "data/wallet_identity.hpp"
#include "features/contacts/add_contact_sheet.hpp"
#include "features/home/home_test_support.hpp"
#include "support/devnode_fixture.hpp"
#include "support/screenshot.hpp"
#include "support/widget_wait.hpp"
#include "widgets/account_preview.hpp"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <nlohmann/json.hpp>

using namespace tav;
using namespace tav::test;

namespace {

// The notice for text that is neither a username, an address nor an accepted share link.
const QString kWrongForm = QStringLiteral("请输入 @用户名或 0x 钱包地址");

// Both share hosts are read from the build settings, so the cases follow whatever hosts the build
// is configured with.
QString shareHost() {
    return QString::fromUtf8(settings::kShareLinkHost);
}
QString shareHostAlt() {
    return QString::fromUtf8(settings::kShareLinkHostAlt);
}

} // namespace

// Needs neither node nor widget, because the function works on the text and the node's base URL
// alone. Surrounding white space goes in every case, and a path may hold the address directly or
// after /chat/. Plain http is accepted for the node's own origin but not for a share host.
TEST(AddContactInput, ShareLinksGiveTheirAddressAndEverythingElseStaysText) {
    const QString node = QStringLiteral("http://127.0.0.1:18787");
    // Mixed case on purpose: the address must come out with its letters as typed. Lower-casing is
    // a later step, which the sheet tests check through checkedAccountId.
    const QString address = QStringLiteral("0x00112233445566778899AaBbCcDdEeFf00112233");
    const struct {
        QString text;
        QString input;
    } cases[] = {
        {"  " + address + "\n", address},
        {"https://" + shareHost() + "/" + address, address},
        {"https://" + shareHostAlt().toUpper() + "/chat/" + address + "?from=qr#top", address},
        {node + "/" + address, address},
        {node + "/chat/" + address + "/", address},
        // The share hosts are matched by name alone.
        {"https://" + shareHost() + ":8443/" + address, address},
        // Not share links, or no address where one belongs: the text stays as typed.
        {"http://" + shareHost() + "/" + address, "http://" + shareHost() + "/" + address},
        {"https://foreign.example/" + address, "https://foreign.example/" + address},
        {"https://someone@" + shareHost() + "/" + address,
         "https://someone@" + shareHost() + "/" + address},
        {"http://127.0.0.1:18788/" + address, "http://127.0.0.1:18788/" + address},
        {"https://" + shareHost() + "/friend/" + address,
         "https://" + shareHost() + "/friend/" + address},
        {"https://" + shareHost() + "/chat/x/" + address,
         "https://" + shareHost() + "/chat/x/" + address},
        {"https://" + shareHost() + "/chat/0x1234", "https://" + shareHost() + "/chat/0x1234"},
        {QStringLiteral(" @alice "), QStringLiteral("@alice")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_friendAccountInput(c.text, node), c.input) << c.text.toStdString();
    }
}

// Two users on one node: alice owns the sheet under test, bob is the account she adds. Each has a
// client, key store, history files and view model of their own, so nothing bob does locally can
// leak into alice's contacts.
class AddContactSheetOnNode : public DevnodeTest {
protected:
    void SetUp() override {
        // The base class comes first, since the lines below already ask node() for its address.
        DevnodeTest::SetUp();
        api = std::make_unique<VornApiClient>(node().baseUrl());
        model = std::make_unique<HomeViewModel>(*api, keychain, Clock::system(), files.path());
        // A fatal failure in SetUp keeps the test body from running, so the tests may take a
        // connected model for granted.
        ASSERT_TRUE(waitTask(model->connectWallet(alice)))
            << model->errorMessage().value_or("").toStdString();
        // Bob exists on the node once his own client registered him.
        bobApi = std::make_unique<VornApiClient>(node().baseUrl());
        bobModel =
            std::make_unique<HomeViewModel>(*bobApi, bobKeychain, Clock::system(), bobFiles.path());
        ASSERT_TRUE(waitTask(bobModel->connectWallet(bob)));
        bobId = bob.vornId();
        ASSERT_TRUE(isWalletAddressText(bobId));
        // The tests upper-case this id and expect the lower-case form back. That comparison means
        // something because the id is lower case to begin with.
        ASSERT_EQ(bobId, bobId.toLower());
        host.resize(700, 600);
        host.show();
    }
    // Each view model goes before the client it was given by reference, and all of them go before
    // the base class finishes its own teardown.
    void TearDown() override {
        model.reset();
        api.reset();
        bobModel.reset();
        bobApi.reset();
        DevnodeTest::TearDown();
    }

    AddContactSheetOptions options(QString initialValue = {}) {
        // The callbacks capture this plain pointer, so they are valid until TearDown resets the
        // model. No callback may run after that.
        HomeViewModel* m = model.get();
        return {
            .initialValue = std::move(initialValue),
            .nodeBaseUrl = node().baseUrl(),
            .resolveUsername =
                [m](QString handle) { return m->resolveUsername(std::move(handle)); },
            .addFriend =
                [m](QString accountId, QString remark) {
                    return m->addFriend(std::move(accountId), std::move(remark));
                },
            .errorText = [m] { return m->errorMessage().value_or(QString()); },
            .loadProfile =
                [m](QString accountId) { return m->loadContactProfile(std::move(accountId)); },
        };
    }

    // Opens the dialog and finds its sheet.
    AddContactSheet* open(QCoro::Task<std::optional<AddContactResult>>& task,
                          QString initialValue = {}) {
        // The caller keeps the task, because the dialog's result is awaited after the test has
        // clicked through the sheet. The tests leave the sheet pointer alone once they have
        // awaited that result.
        task = openAddContactDialog(&host, options(std::move(initialValue)));
        return waitForVisible<AddContactSheet>(&host, "add-contact-sheet");
    }

    static QTextEdit* account(AddContactSheet* sheet) {
        return sheet->findChild<QTextEdit*>("add-contact-account");
    }
    static QPushButton* action(AddContactSheet* sheet) {
        return sheet->findChild<QPushButton*>("add-contact-action");
    }
    // Sends real key events after clearing the field, so the sheet reacts to every character as it
    // would for a user.
    static void typeInto(AddContactSheet* sheet, const QString& text) {
        account(sheet)->clear();
        QTest::keyClicks(account(sheet), text);
    }
    // An ASSERT in a helper returns from the helper alone. After a refused request the test is
    // marked as failed but still goes on.
    void setUsername(const QString& accountId, const char* username) {
        ASSERT_EQ(http()
                      .post("/admin/account",
                            {{"account_id", accountId.toStdString()}, {"username", username}})
                      .status,
                  200);
    }
    // Compares ids exactly, so the id has to be passed in lower case to match.
    bool isContact(const QString& accountId) const {
        for (const ContactSummary& contact : model->contacts()) {
            if (contact.accountId() == accountId) {
                return true;
            }
        }
        return false;
    }

    // The client, key store and files are declared before the model that receives them. Members
    // are destroyed in reverse order, so they outlast the model even where TearDown did not reset
    // it.
    std::unique_ptr<VornApiClient> api;
    MemorySecureStore keychain;
    HistoryFiles files;
    std::unique_ptr<HomeViewModel> model;
    const WalletIdentity alice = identityNumber(1);
    const WalletIdentity bob = identityNumber(2);
    std::unique_ptr<VornApiClient> bobApi;
    MemorySecureStore bobKeychain;
    HistoryFiles bobFiles;
    std::unique_ptr<HomeViewModel> bobModel;
    QString bobId;
    QWidget host;
};

// Follows an address through the whole sheet: empty input, confirmation, loss of the confirmation,
// remark, request and result. An address is confirmed within the click itself, without a wait,
// because no username has to be looked up.
TEST_F(AddContactSheetOnNode, AnUpperCaseAddressWithSpacesIsConfirmedAndSentInLowerCase) {
    QCoro::Task<std::optional<AddContactResult>> adding;
    AddContactSheet* sheet = open(adding);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(action(sheet)->text(), QStringLiteral("查找账号"));
    auto* remark = sheet->findChild<QLineEdit*>("add-contact-remark");
    EXPECT_FALSE(remark->isVisible());
    spin(100);
    saveScreenshot(sheet->window(), QStringLiteral("add_contact_empty"));

    QTest::mouseClick(action(sheet), Qt::LeftButton);
    EXPECT_EQ(sheet->notice(), QStringLiteral("请输入对方账号"));

    // The digits alone are upper-cased; the "0x" prefix stays as it is.
    const QString upper = "0x" + bobId.mid(2).toUpper();
    typeInto(sheet, "  " + upper + "  ");
    // Typing has removed the notice that the click on the empty field left behind.
    EXPECT_FALSE(sheet->notice());
    QTest::mouseClick(action(sheet), Qt::LeftButton);
    EXPECT_TRUE(sheet->confirmed());
    EXPECT_EQ(sheet->checkedAccountId(), bobId);
    EXPECT_EQ(action(sheet)->text(), QStringLiteral("添加好友"));
    EXPECT_TRUE(remark->isVisible());

    // Typing after the confirmation takes it back; so does moving the caret.
    QTest::keyClicks(account(sheet), QStringLiteral("x"));
    EXPECT_FALSE(sheet->confirmed());
    EXPECT_FALSE(sheet->checkedAccountId());
    EXPECT_EQ(action(sheet)->text(), QStringLiteral("查找账号"));
    // Deleting the x restores the text but not the confirmation, so Return has to check the input
    // again.
    QTest::keyClick(account(sheet), Qt::Key_Backspace);
    QTest::keyClick(account(sheet), Qt::Key_Return);
    EXPECT_TRUE(sheet->confirmed());
    QTest::keyClick(account(sheet), Qt::Key_Left);
    EXPECT_FALSE(sheet->confirmed());
    // The field keeps the spaces and capitals the user typed. The normalised form is found in
    // checkedAccountId and not written back.
    EXPECT_EQ(account(sheet)->toPlainText(), "  " + upper + "  ");
    QTest::keyClick(account(sheet), Qt::Key_Enter);
    ASSERT_TRUE(sheet->confirmed());

    // Chinese arrives through the input method; the remark keeps 32 characters.
    QInputMethodEvent typed;
    // Key clicks cannot stand in for composed text, so the commit string is sent as an input
    // method event. size() counts UTF-16 units, and each of these characters takes one, so 32
    // units are 32 characters.
    typed.setCommitString(
        QStringLiteral("大学同学小明，一起打球的朋友，周末常约的那位老同学啊啊啊啊啊啊啊"));
    QApplication::sendEvent(remark, &typed);
    EXPECT_EQ(remark->text().size(), 32);
    saveScreenshot(sheet->window(), QStringLiteral("add_contact_confirmed"));
    QTest::mouseClick(action(sheet), Qt::LeftButton);
    // The request is still under way here, since no event loop has run since the click. The
    // disabled button keeps a second click from sending it twice.
    EXPECT_TRUE(sheet->adding());
    EXPECT_EQ(action(sheet)->text(), QStringLiteral("正在添加…"));
    EXPECT_FALSE(action(sheet)->isEnabled());

    const auto result = waitTask(std::move(adding));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->accountId, bobId);
    // Nobody asks for approval on this node: the two are contacts at once.
    EXPECT_FALSE(result->pending);
    EXPECT_TRUE(isContact(bobId));
}

// Pasting checks the input at once: the cases expect a confirmed id or a notice without a click on
// the action button.
TEST_F(AddContactSheetOnNode, ShareLinksArePastedFromTheButtonAndTheMenu) {
    QCoro::Task<std::optional<AddContactResult>> adding;
    AddContactSheet* sheet = open(adding);
    ASSERT_TRUE(sheet);
    auto* paste = sheet->findChild<QToolButton*>("add-contact-paste");
    ASSERT_TRUE(paste);
    EXPECT_EQ(paste->toolTip(), QStringLiteral("粘贴账号或分享链接"));
    QClipboard* clipboard = QGuiApplication::clipboard();

    const QString upper = "0x" + bobId.mid(2).toUpper();
    // An empty confirmed value means the paste was refused. An empty notice stands for no notice,
    // which is why the check below uses value_or.
    const struct {
        QString clipboard;
        std::optional<QString> confirmed;
        QString notice;
    } cases[] = {
        {"  " + node().baseUrl() + "/" + upper + " \n", bobId, {}},
        {node().baseUrl() + "/chat/" + bobId, bobId, {}},
        {"https://" + shareHost() + "/chat/" + upper, bobId, {}},
        {"https://" + shareHostAlt() + "/" + bobId, bobId, {}},
        {"https://foreign.example/chat/" + bobId, std::nullopt, kWrongForm},
        {"https://bob@" + shareHost() + "/" + bobId, std::nullopt, kWrongForm},
        {node().baseUrl() + "/profile/" + bobId, std::nullopt, kWrongForm},
        {QStringLiteral("   "), std::nullopt, QStringLiteral("剪贴板中没有可粘贴的账号或链接")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clipboard.toStdString());
        // Starts each case from an empty field, so a confirmation or notice from the case before
        // cannot satisfy this one.
        account(sheet)->clear();
        clipboard->setText(c.clipboard);
        QTest::mouseClick(paste, Qt::LeftButton);
        EXPECT_EQ(sheet->checkedAccountId(), c.confirmed);
        EXPECT_EQ(sheet->notice().value_or(QString()), c.notice);
        // The field receives the trimmed clipboard text, accepted or refused, and not the address
        // found in it. For the first case it shows the node link with upper-case digits, while the
        // checked id is the bare lower-case address. The caret ends up behind the last character.
        if (!c.clipboard.trimmed().isEmpty()) {
            EXPECT_EQ(account(sheet)->toPlainText(), c.clipboard.trimmed());
            EXPECT_EQ(account(sheet)->textCursor().position(), c.clipboard.trimmed().size());
        }
    }
    spin(100);
    saveScreenshot(sheet->window(), QStringLiteral("add_contact_refused"));

    // The menu of the input: the platform's items, with "粘贴" in place of its own paste.
    clipboard->setText(QStringLiteral("https://") + shareHost() + QStringLiteral("/") + bobId);
    account(sheet)->clear();
    // The menu is built but not shown, so the test can look through its actions and trigger one
    // without a popup blocking it. The test owns the menu.
    std::unique_ptr<QMenu> menu(sheet->_accountMenu(QPoint(4, 4)));
    QAction* ours = nullptr;
    QStringList names;
    for (QAction* item : menu->actions()) {
        names.append(item->objectName());
        if (item->text() == QStringLiteral("粘贴")) {
            ours = item;
        }
    }
    // Qt gives its standard edit actions these object names, so they can be told apart whatever
    // language their labels are in.
    EXPECT_FALSE(names.contains(QStringLiteral("edit-paste")));
    EXPECT_TRUE(names.contains(QStringLiteral("select-all")));
    ASSERT_TRUE(ours);
    ours->trigger();
    EXPECT_EQ(sheet->checkedAccountId(), bobId);

    QTest::mouseClick(action(sheet), Qt::LeftButton);
    const auto result = waitTask(std::move(adding));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->accountId, bobId);
}

// Covers the lookup by username: a hit with its preview, an unknown name, and an answer that
// arrives after the input has changed. The name and display name are set on the node before the
// sheet opens, because the sheet starts its check by itself.
TEST_F(AddContactSheetOnNode, UsernamesAreLookedUpAndALateAnswerAfterAnEditChangesNothing) {
    setUsername(bobId, "bob_tester");
    waitTask(bobApi->updateDisplayName(QStringLiteral("鲍勃")));
    QCoro::Task<std::optional<AddContactResult>> adding;
    AddContactSheet* sheet = open(adding, QStringLiteral("  @bob_tester "));
    ASSERT_TRUE(sheet);
    // The initial value is checked once the sheet is shown.
    EXPECT_EQ(account(sheet)->toPlainText(), QStringLiteral("@bob_tester"));
    ASSERT_TRUE(waitUntil([&] { return !sheet->checking(); }));
    EXPECT_TRUE(sheet->confirmed());
    EXPECT_EQ(sheet->checkedAccountId(), bobId);
    // Before the request goes out the user sees who the account is, from the node's profile.
    auto* preview = sheet->findChild<AccountPreview*>("add-contact-preview");
    ASSERT_TRUE(preview);
    EXPECT_TRUE(preview->isVisible());
    // The profile is loaded separately from the username lookup, so the display name may appear
    // some time after the confirmation and has to be waited for.
    ASSERT_TRUE(waitUntil([&] { return preview->displayName() == QStringLiteral("鲍勃"); }));
    EXPECT_EQ(preview->username(), QStringLiteral("bob_tester"));
    EXPECT_EQ(preview->findChild<QLabel*>("account-preview-id")->toolTip(), bobId);
    EXPECT_TRUE(preview->accessibleName().startsWith(QStringLiteral("鲍勃，@bob_tester")));
    saveScreenshot(sheet->window(), QStringLiteral("add_contact_preview"));

    typeInto(sheet, QStringLiteral("@nobody_here"));
    QTest::mouseClick(action(sheet), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !sheet->checking(); }));
    EXPECT_FALSE(sheet->confirmed());
    EXPECT_EQ(sheet->notice(), QStringLiteral("用户不存在"));

    // The node holds the answer back; the input changes meanwhile.
    ASSERT_EQ(
        http()
            .post("/admin/faults",
                  {{"path_prefix", "/v1/users/by-username"}, {"count", 1}, {"delay_ms", 1500}})
            .status,
        200);
    typeInto(sheet, QStringLiteral("@bob_tester"));
    QTest::mouseClick(action(sheet), Qt::LeftButton);
    EXPECT_TRUE(sheet->checking());
    EXPECT_EQ(action(sheet)->text(), QStringLiteral("查询中…"));
    EXPECT_FALSE(action(sheet)->isEnabled());
    // The field now reads @bob_tester2, so the answer for @bob_tester no longer belongs to it. The
    // delay of 1500 ms leaves time for this key press. Neither a confirmation nor a notice may
    // come from the old lookup.
    QTest::keyClicks(account(sheet), QStringLiteral("2"));
    ASSERT_TRUE(waitUntil([&] { return !sheet->checking(); }));
    EXPECT_FALSE(sheet->confirmed());
    EXPECT_FALSE(sheet->checkedAccountId());
    EXPECT_FALSE(sheet->notice());
    EXPECT_EQ(action(sheet)->text(), QStringLiteral("查找账号"));

    // Dismissed: nothing.
    qobject_cast<QDialog*>(sheet->window())->reject();
    // A rejected dialog completes the task with an empty optional, so the caller can tell
    // dismissal from a result.
    EXPECT_FALSE(waitTask(std::move(adding)));
}

// Alice enters her own address. It has a valid form, so the sheet confirms it, and the refusal
// comes when the add operation runs.
TEST_F(AddContactSheetOnNode, ARefusedRequestKeepsTheSheetOpenWithTheViewModelsText) {
    QCoro::Task<std::optional<AddContactResult>> adding;
    AddContactSheet* sheet = open(adding, alice.vornId());
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(sheet->confirmed());
    QTest::mouseClick(action(sheet), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !sheet->adding(); }));
    EXPECT_EQ(sheet->notice(), QStringLiteral("不能添加自己的账号"));
    // The confirmation survives the refusal, so the user can try again without another lookup.
    EXPECT_TRUE(sheet->confirmed());
    EXPECT_TRUE(sheet->isVisible());
    auto* notice = sheet->findChild<QLabel*>("add-contact-notice");
    EXPECT_TRUE(notice->isVisible());
    EXPECT_TRUE(notice->font().bold());

    // Every control is named for screen readers.
    for (QWidget* control : sheet->findChildren<QWidget*>()) {
        // Limited to controls that are visible and can take focus, the ones a keyboard or screen
        // reader user can land on.
        if (control->isVisible() && control->focusPolicy() != Qt::NoFocus) {
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
            ASSERT_TRUE(face);
            EXPECT_FALSE(face->text(QAccessible::Name).isEmpty())
                << control->metaObject()->className() << " " << control->objectName().toStdString();
        }
    }
}

// Runs without a node: the resolver completes with an empty id, which must not count as a match.
// The sheet cannot reach the add step from there, so that callback is left empty.
TEST(AddContactSheet, AUsernameWithoutAnAccountIsNotFound) {
    // The node answers a profile whose account id is empty.
    AddContactSheet sheet({
        .initialValue = QStringLiteral("@ghost"),
        .nodeBaseUrl = QStringLiteral("http://127.0.0.1:18787"),
        .resolveUsername = [](QString) -> QCoro::Task<QString> { co_return QString(); },
        .addFriend = {},
        .errorText = {},
    });
    sheet.show();
    ASSERT_TRUE(waitUntil([&] { return !sheet.checking(); }));
    EXPECT_FALSE(sheet.confirmed());
    EXPECT_EQ(sheet.notice(), QStringLiteral("未找到该用户名"));
}
