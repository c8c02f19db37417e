#pragma once

#include "core/async.hpp"
#include "security/app_lock.hpp"

#include <QMap>
#include <QString>

namespace tav {

// The lock settings in "settings/app_lock.json" under the support directory: one JSON
// object of texts. The directory is kept at mode 700 and the file at 600 on every access;
// writes run one after another in call order.
class DesktopAppLockPreferenceStore : public AppLockPreferenceStore {
public:
    explicit DesktopAppLockPreferenceStore(QString supportDirectory);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;

    QString settingsPath() const;

private:
    QMap<QString, QString> _readAll();
    void _writeValue(const QString& key, const QString& value);
    QString _settingsFile();
    void _restrict(const QString& entry, unsigned mode);

    QString _supportDirectory;
    SerialQueue _writeChain;
};

} // namespace tav
