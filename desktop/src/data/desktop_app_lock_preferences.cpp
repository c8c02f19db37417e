/*
 * Binds the app lock settings to their own JSON file and its two error texts.
 */
#include "data/desktop_app_lock_preferences.hpp"

namespace tav {

DesktopAppLockPreferenceStore::DesktopAppLockPreferenceStore(QString supportDirectory)
    : _file(std::move(supportDirectory), QStringLiteral("app_lock.json"),
            QStringLiteral("无法限制软件锁设置文件权限"), QStringLiteral("软件锁设置格式错误")) {}

} // namespace tav
