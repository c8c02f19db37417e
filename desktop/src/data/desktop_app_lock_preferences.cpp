#include "data/desktop_app_lock_preferences.hpp"

#include "core/errors.hpp"
#include "core/json_reader.hpp"
#include "platform/atomic_file.hpp"

#include <QDir>
#include <QFile>
#include <nlohmann/json.hpp>

namespace tav {

namespace {
const QString kRestrictFailed = QStringLiteral("无法限制软件锁设置文件权限");
const QString kMalformed = QStringLiteral("软件锁设置格式错误");
} // namespace

DesktopAppLockPreferenceStore::DesktopAppLockPreferenceStore(QString supportDirectory)
    : _supportDirectory(std::move(supportDirectory)) {}

QString DesktopAppLockPreferenceStore::settingsPath() const {
    return _supportDirectory + QStringLiteral("/settings/app_lock.json");
}

void DesktopAppLockPreferenceStore::_restrict(const QString& entry, unsigned mode) {
    if (!setPosixMode(entry, mode)) {
        throw FileSystemError(kRestrictFailed + QStringLiteral("：") + entry);
    }
}

QString DesktopAppLockPreferenceStore::_settingsFile() {
    const QString directory = _supportDirectory + QStringLiteral("/settings");
    if (!QDir().mkpath(directory)) {
        throw FileSystemError(QStringLiteral("无法创建目录：") + directory);
    }
    _restrict(directory, 0700);
    return directory + QStringLiteral("/app_lock.json");
}

QMap<QString, QString> DesktopAppLockPreferenceStore::_readAll() {
    const QString path = _settingsFile();
    QMap<QString, QString> values;
    QFile file(path);
    if (!file.exists()) {
        return values;
    }
    _restrict(path, 0600);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("无法读取文件：") + path);
    }
    const QByteArray text = file.readAll();
    json::Json object;
    try {
        object = json::parse(text);
    } catch (const FormatError&) {
        throw FormatError(kMalformed);
    }
    if (!object.is_object()) {
        throw FormatError(kMalformed);
    }
    for (const auto& [key, value] : object.items()) {
        // Every value is kept as its text form: a JSON true reads as "true".
        values.insert(json::fromStd(key), value.is_string()
                                              ? json::fromStd(value.get<std::string>())
                                              : json::fromStd(value.dump()));
    }
    return values;
}

QCoro::Task<std::optional<QString>> DesktopAppLockPreferenceStore::read(QString key) {
    const auto values = _readAll();
    const auto it = values.constFind(key);
    if (it == values.constEnd()) {
        co_return std::nullopt;
    }
    co_return *it;
}

void DesktopAppLockPreferenceStore::_writeValue(const QString& key, const QString& value) {
    auto values = _readAll();
    values.insert(key, value);
    json::Json object = json::Json::object();
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        object[json::toStd(it.key())] = json::toStd(it.value());
    }
    const QString path = _settingsFile();
    writeFileAtomically(path, json::dump(object), 0600);
    _restrict(path, 0600);
}

QCoro::Task<void> DesktopAppLockPreferenceStore::write(QString key, QString value) {
    std::function<QCoro::Task<bool>()> job = [this, key, value]() -> QCoro::Task<bool> {
        _writeValue(key, value);
        co_return true;
    };
    auto queued = _writeChain.run<bool>(std::move(job));
    co_await std::move(queued);
}

} // namespace tav
