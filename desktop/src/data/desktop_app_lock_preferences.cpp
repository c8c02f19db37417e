/*
 * Maps the lock controller's string keys and values onto the typed fields of one settings record.
 * The record is loaded anew on each call, so no copy is kept here that could go stale.
 */
#include "data/desktop_app_lock_preferences.hpp"

#include "core/errors.hpp"
#include "platform/settings_records.hpp"

namespace tav {

DesktopAppLockPreferenceStore::DesktopAppLockPreferenceStore(QString supportDirectory)
    : _store(std::move(supportDirectory)) {}

QString DesktopAppLockPreferenceStore::settingsPath() const {
    return _store.path(LockSettings::fileName());
}

QCoro::Task<std::optional<QString>> DesktopAppLockPreferenceStore::read(QString key) {
    const LockSettings settings = _store.read<LockSettings>();
    // A field that was never set falls through to nullopt, as does an unknown key, so "not set"
    // stays distinct from "false".
    if (key == QLatin1String(kAppLockEnabledKey) && settings.enabled) {
        co_return *settings.enabled ? QStringLiteral("true") : QStringLiteral("false");
    }
    if (key == QLatin1String(kAppLockTimeoutKey) && settings.timeoutSeconds) {
        co_return QString::number(*settings.timeoutSeconds);
    }
    co_return std::nullopt;
}

QCoro::Task<void> DesktopAppLockPreferenceStore::write(QString key, QString value) {
    // Reading first keeps the other field's value, because the whole record is written back.
    LockSettings settings = _store.read<LockSettings>();
    if (key == QLatin1String(kAppLockEnabledKey)) {
        settings.enabled = value == QStringLiteral("true");
    } else if (key == QLatin1String(kAppLockTimeoutKey)) {
        bool ok = false;
        const int seconds = value.toInt(&ok, 10);
        // "60" is stored as 60; "1.5" or an empty text throws before the write, leaving the stored
        // record as it was.
        if (!ok) {
            throw FormatError(LockSettings::malformed());
        }
        settings.timeoutSeconds = seconds;
    } else {
        throw FormatError(LockSettings::malformed());
    }
    _store.write(settings);
    co_return;
}

} // namespace tav
