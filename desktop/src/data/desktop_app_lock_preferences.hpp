#pragma once

#include "platform/settings_store.hpp"
#include "security/app_lock.hpp"

#include <QString>

namespace tav {

// The lock settings: the record LockSettings in the settings store ("settings/app_lock.json"
// under the support directory), read and written key by key as the lock controller asks.
class DesktopAppLockPreferenceStore : public AppLockPreferenceStore {
public:
    explicit DesktopAppLockPreferenceStore(QString supportDirectory);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;

    QString settingsPath() const;

private:
    SettingsStore _store;
};

} // namespace tav
