#pragma once

// One typed record per feature, each in its own file of the settings store
// (platform/settings_store.hpp). The README's table "Settings" lists which screen changes
// which key.

#include "core/json_reader.hpp"

#include <QRect>
#include <QString>
#include <QStringList>
#include <optional>

namespace tav {

// "settings/app_lock.json": the idle lock (我的 → 软件密码锁). Its values are kept as texts
// ("true", "300"), as earlier builds wrote them; JSON booleans and numbers read too.
struct LockSettings {
    std::optional<bool> enabled;
    std::optional<int> timeoutSeconds;

    static QString fileName() { return QStringLiteral("app_lock.json"); }
    static QString malformed() { return QStringLiteral("软件锁设置格式错误"); }
    static LockSettings fromJson(const json::Json& object);
    void toJson(json::Json& object) const;
};

// "settings/retention.json": how many days messages stay on this computer (我的 → 本地消息设置).
struct RetentionSettings {
    std::optional<int> days;

    static QString fileName() { return QStringLiteral("retention.json"); }
    static QString malformed() { return QStringLiteral("本地消息设置格式错误"); }
    static RetentionSettings fromJson(const json::Json& object);
    void toJson(json::Json& object) const;
};

// "settings/desktop.json": the window on the desktop (我的 → 桌面, and the window's last place).
struct DesktopSettings {
    bool keepInTray = false;
    // The window's normal geometry, and whether it was maximised; absent before the first move.
    std::optional<QRect> window;
    bool maximized = false;

    static QString fileName() { return QStringLiteral("desktop.json"); }
    static QString malformed() { return QStringLiteral("桌面设置格式错误"); }
    static DesktopSettings fromJson(const json::Json& object);
    void toJson(json::Json& object) const;
};

// "settings/appearance.json": light, dark, or following the desktop (我的 → 桌面 → 外观).
struct AppearanceSettings {
    enum class Choice { System, Light, Dark };
    Choice choice = Choice::System;

    static QString fileName() { return QStringLiteral("appearance.json"); }
    static QString malformed() { return QStringLiteral("外观设置格式错误"); }
    static AppearanceSettings fromJson(const json::Json& object);
    void toJson(json::Json& object) const;
};

// "settings/backup.json": the accounts whose recovery phrase the user has seen on this computer
// (in the phrase dialog, or by importing it); the workspace reminds of the others.
struct BackupSettings {
    QStringList phraseSeen; // addresses in lower case

    static QString fileName() { return QStringLiteral("backup.json"); }
    static QString malformed() { return QStringLiteral("助记词备份设置格式错误"); }
    static BackupSettings fromJson(const json::Json& object);
    void toJson(json::Json& object) const;
};

} // namespace tav
