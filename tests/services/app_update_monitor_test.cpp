/*
 * Drives the update check against a server announcing chosen versions and looks at the dialog it
 * opens over a window. Each round sets the answer for one route, runs checkNow() to its end, then
 * checks whether a dialog shows and which address went to the launcher. The installed version and
 * the launcher are replaced, so results do not depend on the build and no browser opens. The
 * monitor remembers which versions it has prompted, so the order of announcements within a test
 * matters. The last test repeats the main path against a node process.
 */
#include "data/vorn_api.hpp"
#include "services/app_update_monitor.hpp"
#include "support/async_test.hpp"
#include "support/canned_http_server.hpp"
#include "support/devnode_fixture.hpp"
#include "support/http_test_client.hpp"
#include "support/screenshot.hpp"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace tav;

namespace {

// A node that announces whatever the test sets.
struct UpdateFixture : ::testing::Test {
    // The members build on each other in this order: the client takes the server's address, and
    // the monitor takes the client and the window.
    test::CannedHttpServer server;
    VornApiClient api{server.baseUrl()};
    QWidget window;
    QList<QUrl> opened;
    AppUpdateMonitor monitor{api, [this] {
                                 return &window;
                             }};

    void SetUp() override {
        window.resize(900, 700);
        // The spaces are deliberate input: the first test announces "1.2.0" without them and
        // expects it to count as the same version.
        monitor.setReadInstalledVersion([] { return QStringLiteral(" 1.2.0 "); });
        monitor.setUrlLauncher([this](const QUrl& url) {
            opened << url;
            return true;
        });
    }
    // Setting the route again replaces its earlier answer, which lets a test change the
    // announcement between two checks.
    void announce(const QByteArray& json) { server.on("GET", "/v1/app-version", {200, json}); }
    void check() { test::waitTask(monitor.checkNow()); }
};

} // namespace

TEST_F(UpdateFixture, SameVersionShowsNothingAndWithdrawsAnOpenDialog) {
    announce(R"({"version":"1.2.0"})");
    check();
    EXPECT_FALSE(monitor.showing());

    announce(
        R"({"version":"1.3.0","release_notes":"修复若干问题","download_url":"https://dl.example/x"})");
    check();
    // Has to be fatal: dialog() is null when nothing shows, and it is dereferenced next.
    ASSERT_TRUE(monitor.showing());
    QDialog* dialog = monitor.dialog();
    EXPECT_EQ(dialog->findChild<QLabel*>("update-subtitle")->text(), "Tavelin 1.3.0");
    EXPECT_EQ(dialog->findChild<QLabel*>("update-notes")->text(), "修复若干问题");
    test::saveScreenshot(dialog, "update-dialog");

    // The node goes back to announcing the installed version: the prompt is withdrawn.
    announce(R"({"version":"1.2.0"})");
    check();
    EXPECT_FALSE(monitor.showing());
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(UpdateFixture, EachVersionIsPromptedOncePerProcess) {
    // With neither notes nor an address announced, the dialog still opens and falls back to a
    // standard text.
    announce(R"({"version":"1.3.0"})");
    check();
    ASSERT_TRUE(monitor.showing());
    EXPECT_EQ(monitor.dialog()->findChild<QLabel*>("update-notes")->text(),
              "新版本已发布，建议升级后继续使用。");
    // Another announcement while the dialog is open changes nothing.
    announce(R"({"version":"1.4.0"})");
    check();
    EXPECT_EQ(monitor.dialog()->findChild<QLabel*>("update-subtitle")->text(), "Tavelin 1.3.0");
    monitor.dialog()->findChild<QPushButton*>("update-later")->click();
    EXPECT_FALSE(monitor.showing());

    // 1.4.0 was never shown, so it comes now; "later" on it; then neither comes back.
    check();
    ASSERT_TRUE(monitor.showing());
    monitor.dialog()->findChild<QPushButton*>("update-later")->click();
    announce(R"({"version":"1.3.0"})");
    check();
    EXPECT_FALSE(monitor.showing());

    // A lower version than the installed one is shown all the same; upgrading opens the
    // default download page when the node names none.
    announce(R"({"version":"0.9.0","download_url":""})");
    check();
    ASSERT_TRUE(monitor.showing());
    monitor.dialog()->findChild<QPushButton*>("update-upgrade")->click();
    ASSERT_EQ(opened.size(), 1);
    // Only that some usable address was opened is checked here, not which one.
    EXPECT_TRUE(opened.front().isValid());
}

TEST_F(UpdateFixture, OnlyHttpsOrALoopbackHttpAddressIsPromptedAndOpened) {
    struct Case {
        const char* announced;
        const char* opens; // nullptr: no dialog at all
    };
    // The host has to match as a whole: 127.0.0.1.dl.example only begins like the loopback address
    // and is refused over http. An address without a scheme or without a host is refused too. In
    // the second row the opened address has its scheme and host in lower case, as QUrl normalises
    // them.
    const Case cases[] = {
        {"https://dl.example/tavelin.deb", "https://dl.example/tavelin.deb"},
        {"HTTPS://DL.example/x", "https://dl.example/x"},
        {"http://127.0.0.1:18787/get", "http://127.0.0.1:18787/get"},
        {"http://localhost/get", "http://localhost/get"},
        {"http://[::1]:8080/get", "http://[::1]:8080/get"},
        {"http://dl.example/x", nullptr},
        {"http://127.0.0.1.dl.example/x", nullptr},
        {"http://localhost.dl.example/x", nullptr},
        {"file:///etc/passwd", nullptr},
        {"file://localhost/etc/passwd", nullptr},
        {"smb://server/share/setup.exe", nullptr},
        {"ftp://dl.example/x", nullptr},
        {"tavelin-handler:run", nullptr},
        {"javascript:alert(1)", nullptr},
        {"https:///no-host", nullptr},
        {"dl.example/x", nullptr},
    };
    int version = 0;
    for (const Case& item : cases) {
        SCOPED_TRACE(item.announced);
        // Emptied for every row, so that front() below is this row's address.
        opened.clear();
        // A new version each time: every version is prompted once per process.
        const QString announced = QStringLiteral("2.0.%1").arg(++version);
        announce(QByteArray::fromStdString(nlohmann::json{
            {"version", announced.toStdString()},
            {"download_url", item.announced}}.dump()));
        check();
        if (!item.opens) {
            EXPECT_FALSE(monitor.showing());
            EXPECT_EQ(monitor.dialog(), nullptr);
            continue;
        }
        ASSERT_TRUE(monitor.showing());
        // The click must also close the dialog: an open one keeps its old version and address, and
        // the next row would then find the wrong one.
        monitor.dialog()->findChild<QPushButton*>("update-upgrade")->click();
        ASSERT_EQ(opened.size(), 1);
        EXPECT_EQ(opened.front(), QUrl(QString::fromUtf8(item.opens)));
    }
    // A refused address does not use up the version: announced again with a sound one, it
    // is prompted.
    announce(R"({"version":"2.0.6","download_url":"https://dl.example/fixed"})");
    check();
    EXPECT_TRUE(monitor.showing());
}

TEST_F(UpdateFixture, FailuresAreSilentAndNothingShowsWithoutAWindow) {
    // A server error is treated as no news: checkNow() completes normally and no dialog opens.
    server.on("GET", "/v1/app-version", {503, "{}"});
    check();
    EXPECT_FALSE(monitor.showing());

    // The window is asked for through a callback that may return null; the check then ends without
    // a dialog.
    AppUpdateMonitor headless(api, [] { return nullptr; });
    announce(R"({"version":"2.0.0"})");
    test::waitTask(headless.checkNow());
    EXPECT_FALSE(headless.showing());
    // Not marked as prompted: a window later gets the dialog.
    monitor.dispose();
    // After dispose() a check opens nothing, although the window exists and 2.0.0 differs from the
    // installed version.
    check();
    EXPECT_FALSE(monitor.showing());
}

TEST(AppUpdateMonitorNode, FollowsTheVersionTheNodeAnnounces) {
    test::DevnodeProcess node;
    const test::NodeHttp admin(node.baseUrl());
    VornApiClient api(node.baseUrl());
    QWidget window;
    AppUpdateMonitor monitor(api, [&window] { return &window; });
    monitor.setReadInstalledVersion([] { return QStringLiteral("1.2.0"); });
    monitor.setUrlLauncher([](const QUrl&) { return true; });
    // The ASSERT leaves only this lambda, so after a refused request the test goes on with the
    // node's previous announcement.
    auto announce = [&](const char* version) {
        ASSERT_EQ(admin.post("/admin/app-version", {{"version", version}}).status, 200);
    };

    announce("1.2.0");
    test::waitTask(monitor.checkNow());
    EXPECT_FALSE(monitor.showing());
    announce("1.3.0");
    test::waitTask(monitor.checkNow());
    ASSERT_TRUE(monitor.showing());
    monitor.dialog()->findChild<QPushButton*>("update-later")->click();
    // The node still announces 1.3.0, but "later" was chosen for it, so it does not come back.
    test::waitTask(monitor.checkNow());
    EXPECT_FALSE(monitor.showing());
    // Lower than the installed 1.2.0 and prompted all the same: what counts is that the version
    // differs.
    announce("1.1.0");
    test::waitTask(monitor.checkNow());
    EXPECT_TRUE(monitor.showing());
    // Announcing the installed version again takes the open dialog away.
    announce("1.2.0");
    test::waitTask(monitor.checkNow());
    EXPECT_FALSE(monitor.showing());
}
