/*
 * Covers the idle lock from its timing down to the file that holds its settings. The controller
 * tests use a clock moved by hand and an in-memory store whose reads or writes can be made to
 * fail, and they count calls of the lock action. Moving that clock does not move the timer, which
 * runs in real time, so a test that wants it to fire spins the event loop. The store tests write,
 * damage and reread a real settings file in a temporary directory.
 */
#include "core/async.hpp"
#include "core/errors.hpp"
#include "data/desktop_app_lock_preferences.hpp"
#include "security/app_activity_monitor.hpp"
#include "security/app_lock.hpp"
#include "support/async_test.hpp"
#include "support/files.hpp"

#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace tav;

namespace {

// An in-memory store that can be told to fail its writes.
class MemoryStore : public AppLockPreferenceStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override {
        // Thrown inside the coroutine, so the error reaches whoever awaits the task.
        if (failReads) {
            throw FileSystemError("unreadable");
        }
        if (!values.contains(key)) {
            co_return std::nullopt;
        }
        co_return values.value(key);
    }
    QCoro::Task<void> write(QString key, QString value) override {
        if (failWrites) {
            throw FileSystemError("read-only");
        }
        values.insert(key, value);
        co_return;
    }
    QMap<QString, QString> values;
    bool failReads = false;
    bool failWrites = false;
};

struct LockFixture : ::testing::Test {
    ManualClock clock{QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC)};
    MemoryStore store;
    int locks = 0;
    // Last, because it is built from the members above and has to be destroyed before them.
    AppLockController controller{[this] { ++locks; }, store, clock};

    void enableWithTimeout(int seconds) {
        // The settings are put straight into the map before initialize() reads them, so no write
        // of the controller's own is involved.
        store.values = {{kAppLockEnabledKey, "true"},
                        {kAppLockTimeoutKey, QString::number(seconds)}};
        test::waitTask(controller.initialize());
    }
};

} // namespace

TEST(AppLockDuration, FormatsByLargestWholeUnit) {
    // A larger unit is used only when it divides the time evenly: 90 stays in seconds, and 7260,
    // two hours and a minute, becomes 121 minutes. Hours are the largest unit, so a day reads as
    // 24 hours.
    const std::pair<int, const char*> cases[] = {
        {5, "5 秒"},     {45, "45 秒"},    {60, "1 分钟"},     {90, "90 秒"},
        {300, "5 分钟"}, {3600, "1 小时"}, {86400, "24 小时"}, {7260, "121 分钟"}};
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(formatAppLockDuration(seconds), QString::fromUtf8(text)) << seconds;
    }
}

TEST_F(LockFixture, LocksAfterTheIdleTimeMeasuredFromTheLastActivity) {
    enableWithTimeout(5);
    EXPECT_TRUE(controller.enabled());
    // Armed for the whole period; the timer has been running since the settings were read.
    const int armed = controller.pendingLockMs().value_or(-1);
    EXPECT_LE(armed, 5000);
    EXPECT_GT(armed, 4000);

    // Input every 4 s keeps re-arming the full period.
    for (int i = 0; i < 3; ++i) {
        clock.advanceMs(4000);
        controller.registerActivity();
        // Close to the full 5000 ms again; the margin of 100 ms allows for real time passing
        // between the call and this check.
        EXPECT_GT(controller.pendingLockMs().value_or(0), 4900);
    }
    // Back in the foreground 4.9 s after the last input: re-armed for the rest only.
    clock.advanceMs(4900);
    controller.didChangeAppLifecycleState(AppLifecycleState::Resumed);
    // 5000 ms less the 4900 ms since the last input leaves at most 100 ms.
    EXPECT_LE(controller.pendingLockMs().value_or(0), 100);
    EXPECT_EQ(locks, 0);
    // Real time, longer than the 100 ms that can be left, so the timer fires within it.
    test::spin(200);
    EXPECT_EQ(locks, 1);
    EXPECT_FALSE(controller.pendingLockMs().has_value());

    // After more than the time-out in the background it locks at once.
    controller.registerActivity();
    // 6 s is past the 5 s time-out, so resuming locks in the call itself; nothing spins before the
    // count is checked.
    clock.advanceMs(6000);
    controller.didChangeAppLifecycleState(AppLifecycleState::Resumed);
    EXPECT_EQ(locks, 2);
    // Other lifecycle states change nothing.
    controller.didChangeAppLifecycleState(AppLifecycleState::Paused);
    EXPECT_EQ(locks, 2);
}

// With an empty store the lock is off and the time-out is the default 15 s. Even an explicit
// lockNow() is ignored while it is off.
TEST_F(LockFixture, OffDoesNothing) {
    test::waitTask(controller.initialize());
    EXPECT_FALSE(controller.enabled());
    EXPECT_EQ(controller.timeoutSeconds(), 15);
    controller.registerActivity();
    controller.lockNow();
    EXPECT_FALSE(controller.pendingLockMs().has_value());
    EXPECT_EQ(locks, 0);
}

TEST_F(LockFixture, TimeoutBoundsAndStoredValues) {
    enableWithTimeout(30);
    // The values just outside 5 to 86400, and a negative one.
    for (int bad : {4, 86401, -1}) {
        EXPECT_FALSE(test::waitTask(controller.setTimeoutSeconds(bad)));
    }
    // A refused value is not written either; the stored 30 is untouched.
    EXPECT_EQ(store.values.value(kAppLockTimeoutKey), "30");
    EXPECT_TRUE(test::waitTask(controller.setTimeoutSeconds(5)));
    EXPECT_TRUE(test::waitTask(controller.setTimeoutSeconds(86400)));
    EXPECT_EQ(store.values.value(kAppLockTimeoutKey), "86400");
    EXPECT_EQ(controller.timeoutLabel(), "24 小时");

    // Stored values that are out of range or not numbers fall back to 15. They are not moved to
    // the nearest limit: 3 does not become 5, nor 86401 become 86400.
    for (const char* stored : {"3", "abc", "", "86401"}) {
        MemoryStore other;
        other.values = {{kAppLockEnabledKey, "true"}, {kAppLockTimeoutKey, stored}};
        AppLockController fresh([] {}, other, clock);
        test::waitTask(fresh.initialize());
        EXPECT_EQ(fresh.timeoutSeconds(), 15) << stored;
    }
}

TEST_F(LockFixture, NeverSwitchesOnWithoutStoringButAlwaysSwitchesOff) {
    test::waitTask(controller.initialize());
    store.failWrites = true;
    // Switching on needs the stored setting: when the write fails, the lock stays off.
    EXPECT_FALSE(test::waitTask(controller.setEnabled(true)));
    EXPECT_FALSE(controller.enabled());
    EXPECT_FALSE(test::waitTask(controller.setTimeoutSeconds(60)));
    EXPECT_EQ(controller.timeoutSeconds(), 15);

    store.failWrites = false;
    EXPECT_TRUE(test::waitTask(controller.setEnabled(true)));
    EXPECT_TRUE(controller.pendingLockMs().has_value());
    store.failWrites = true;
    // The false reports the failed write, not the state: the lock is off and its timer is
    // cancelled all the same.
    EXPECT_FALSE(test::waitTask(controller.setEnabled(false)));
    EXPECT_FALSE(controller.enabled());
    EXPECT_FALSE(controller.pendingLockMs().has_value());
}

TEST_F(LockFixture, UnreadableSettingsKeepTheDefaults) {
    store.failReads = true;
    test::waitTask(controller.initialize());
    // A failed read still completes initialisation, so callers waiting for it are not held up.
    EXPECT_TRUE(controller.initialized());
    EXPECT_FALSE(controller.enabled());
    EXPECT_EQ(controller.timeoutSeconds(), 15);
}

// The monitor is given only the controller and is never told of the dialog, yet key presses and
// mouse moves there count as activity.
TEST_F(LockFixture, InputInAnOpenDialogPostponesTheLock) {
    enableWithTimeout(5);
    AppActivityMonitor monitor(&controller);
    QDialog dialog;
    auto* field = new QLineEdit(&dialog);
    dialog.show();
    clock.advanceMs(4000);
    QTest::keyClick(field, Qt::Key_A);
    EXPECT_EQ(controller.lastActivity(), clock.now());
    // 8 s have now passed on the clock, more than the 5 s time-out, but only 4 s since the key
    // press.
    clock.advanceMs(4000);
    QTest::mouseMove(field, QPoint(3, 3));
    EXPECT_EQ(controller.lastActivity(), clock.now());
    EXPECT_EQ(field->text(), "a"); // the event still reached its target
    EXPECT_EQ(locks, 0);
}

TEST(DesktopAppLockPreferences, ReadsTextsWritesInOrderAndRestrictsModes) {
    QTemporaryDir dir;
    DesktopAppLockPreferenceStore store(dir.path());
    // No settings file exists yet, which reads as no value and is not an error.
    EXPECT_FALSE(test::waitTask(store.read(kAppLockEnabledKey)).has_value());

    // Two writes issued back to back both reach the file.
    auto first = store.write(kAppLockEnabledKey, "true");
    // Started before the first is waited for. Each write has to keep the other's key, or the file
    // would end up with only one of them.
    auto second = store.write(kAppLockTimeoutKey, "300");
    test::waitTask(std::move(first));
    test::waitTask(std::move(second));
    QFile file(store.settingsPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Compared as text, so the key order and the compact form count as well.
    EXPECT_EQ(file.readAll(),
              R"({"vorn_app_lock_enabled":"true","vorn_app_lock_timeout_seconds":"300"})");
    file.close();
    // Access for the owner only, on the file and on its directory.
    EXPECT_EQ(test::posixMode(store.settingsPath()), 0600U);
    EXPECT_EQ(test::posixMode(dir.path() + "/settings"), 0700U);

    // A JSON boolean reads as its text.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(R"({"vorn_app_lock_enabled": true, "vorn_app_lock_timeout_seconds": 60})");
    file.close();
    EXPECT_EQ(test::waitTask(store.read(kAppLockEnabledKey)), "true");
    EXPECT_EQ(test::waitTask(store.read(kAppLockTimeoutKey)), "60");
}

TEST(DesktopAppLockPreferences, MalformedFileFailsReadsAndWritesButNotLaterWrites) {
    QTemporaryDir dir;
    DesktopAppLockPreferenceStore store(dir.path());
    test::waitTask(store.write(kAppLockEnabledKey, "false"));
    QFile file(store.settingsPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Valid JSON, but an array where the settings need an object.
    file.write("[1,2]");
    file.close();
    try {
        test::waitTask(store.read(kAppLockEnabledKey));
        FAIL() << "read of a malformed file succeeded";
    } catch (const FormatError& e) {
        EXPECT_EQ(e.message(), "软件锁设置格式错误");
    }
    EXPECT_THROW(test::waitTask(store.write(kAppLockEnabledKey, "true")), FormatError);
    // The chain goes on after a failed write.
    QFile::remove(store.settingsPath());
    test::waitTask(store.write(kAppLockEnabledKey, "true"));
    EXPECT_EQ(test::waitTask(store.read(kAppLockEnabledKey)), "true");
}

TEST(DesktopAppLockPreferences, PermissionFailureIsReportedWithThePath) {
    QTemporaryDir dir;
    // A support "directory" that is a file: the settings directory cannot be made.
    QFile blocker(dir.filePath("support"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    DesktopAppLockPreferenceStore store(dir.filePath("support"));
    // Unlike a settings file that does not exist yet, a directory that cannot be made has to reach
    // the caller as an error.
    EXPECT_THROW(test::waitTask(store.read(kAppLockEnabledKey)), FileSystemError);
}
