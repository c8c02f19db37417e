#pragma once

#include "platform/settings_file.hpp"
#include "security/app_lock.hpp"

#include <QString>

namespace tav {

// The lock settings in "settings/app_lock.json" under the support directory: one JSON
// object of texts. The directory is kept at mode 700 and the file at 600 on every access;
// writes run one after another in call order.
class DesktopAppLockPreferenceStore : public AppLockPreferenceStore {
public:
    explicit DesktopAppLockPreferenceStore(QString supportDirectory);

    QCoro::Task<std::optional<QString>> read(QString key) override { return _file.read(key); }
    QCoro::Task<void> write(QString key, QString value) override { return _file.write(key, value); }

    QString settingsPath() const { return _file.path(); }

private:
    SettingsFile _file;
};

} // namespace tav
