/*
 * Pins down how SettingsStore keeps typed records as JSON files in one folder. The record type
 * given to read, write or replace picks the file, and each test uses a temporary folder of its
 * own, planting raw bytes with put and comparing them through contentOf. A write merges into what
 * the file holds and refuses a damaged one, a replace discards the old content, and readText looks
 * up single values in a file given by name.
 */
#include "core/errors.hpp"
#include "platform/settings_records.hpp"
#include "platform/settings_store.hpp"
#include "support/files.hpp"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tav;

namespace {

// A file that cannot be opened gives an empty array, so a missing file shows up as a failed
// comparison with the expected JSON.
QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The bytes are flushed when the QFile goes out of scope, before the test reads them back. A
// failed ASSERT leaves only this helper; the calling test goes on.
void put(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

} // namespace

TEST(SettingsStore, EachRecordKeepsItsOwnFileAndWhatItDoesNotKnow) {
    QTemporaryDir dir;
    SettingsStore store(dir.path());
    // Nothing stored yet: the defaults, and no file made by reading.
    EXPECT_FALSE(store.read<RetentionSettings>().days.has_value());
    EXPECT_FALSE(store.read<DesktopSettings>().window.has_value());
    EXPECT_FALSE(QFile::exists(store.path("retention.json")));

    store.write(RetentionSettings{.days = 7});
    store.write(LockSettings{.enabled = true, .timeoutSeconds = 300});
    DesktopSettings desktop;
    desktop.keepInTray = true;
    desktop.window = QRect(10, 20, 800, 600);
    store.replace(desktop);
    EXPECT_EQ(contentOf(store.path("retention.json")), R"({"days":7})");
    // Lock settings are stored as texts, so 300 becomes "300", while the retention days above stay
    // a JSON number.
    EXPECT_EQ(contentOf(store.path("app_lock.json")),
              R"({"vorn_app_lock_enabled":"true","vorn_app_lock_timeout_seconds":"300"})");
    EXPECT_EQ(contentOf(store.path("desktop.json")),
              R"({"keepInTray":true,"window":{"x":10,"y":20,"width":800,"height":600,)"
              R"("maximized":false}})");
    // Only the owner may read or write the file, and only the owner may enter the folder.
    EXPECT_EQ(test::posixMode(store.path("retention.json")), 0600U);
    EXPECT_EQ(test::posixMode(store.directory()), 0700U);
    EXPECT_EQ(store.read<DesktopSettings>().window, QRect(10, 20, 800, 600));

    // A key a newer build added survives a write of this one; a replace starts afresh.
    put(store.path("retention.json"), R"({"days":30,"later":{"a":1}})");
    EXPECT_EQ(store.read<RetentionSettings>().days, 30);
    store.write(RetentionSettings{.days = 3});
    EXPECT_EQ(contentOf(store.path("retention.json")), R"({"days":3,"later":{"a":1}})");
    // This is valid JSON but an array instead of an object: read throws, while replace still
    // succeeds because it does not build on the old content.
    put(store.path("desktop.json"), "[1,2]");
    EXPECT_THROW(store.read<DesktopSettings>(), FormatError);
    store.replace(DesktopSettings{});
    EXPECT_FALSE(store.read<DesktopSettings>().keepInTray);
}

TEST(SettingsStore, DamagedFilesFailWithTheirFeaturesTextAndAreNotOverwrittenByAWrite) {
    QTemporaryDir dir;
    SettingsStore store(dir.path());
    store.write(RetentionSettings{.days = 7});
    // The first case does not parse at all; the other two are legal JSON but not objects.
    for (const QByteArray& damaged : {QByteArray("{"), QByteArray("[7]"), QByteArray("\"7\"")}) {
        SCOPED_TRACE(damaged.toStdString());
        put(store.path("retention.json"), damaged);
        try {
            store.read<RetentionSettings>();
            FAIL() << "a damaged file was read";
        } catch (const FormatError& error) {
            EXPECT_EQ(error.message(), QStringLiteral("本地消息设置格式错误"));
        }
        // Merging needs the old content, so a write fails on the damaged file as well and must
        // leave its bytes as they were.
        EXPECT_THROW(store.write(RetentionSettings{.days = 3}), FormatError);
        EXPECT_EQ(contentOf(store.path("retention.json")), damaged);
    }
}

TEST(SettingsStore, AnEarlierFileOfTextsIsReadForCarryingOver) {
    QTemporaryDir dir;
    SettingsStore store(dir.path());
    EXPECT_FALSE(store.readText("cli.json", "vorn_message_retention_days").has_value());
    put(store.path("cli.json"), R"({"vorn_message_retention_days":"30","n":7,"o":{}})");
    EXPECT_EQ(store.readText("cli.json", "vorn_message_retention_days"), QStringLiteral("30"));
    // A number is handed over as its text, 7 as "7"; an object counts as absent, just like a
    // missing key.
    EXPECT_EQ(store.readText("cli.json", "n"), QStringLiteral("7"));
    EXPECT_FALSE(store.readText("cli.json", "o").has_value());
    EXPECT_FALSE(store.readText("cli.json", "missing").has_value());
}
