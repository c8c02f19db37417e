/*
 * Keeps text settings in one JSON file without a copy in memory: a read or write loads the whole
 * file again. A write goes through the serial queue, loads all values, changes one and replaces
 * the file, so overlapping writes cannot drop each other's keys. Reads do not enter the queue.
 * Even a read creates the directory and sets the modes again, and throws when that fails.
 */
#include "platform/settings_file.hpp"

#include "core/errors.hpp"
#include "core/json_reader.hpp"
#include "platform/atomic_file.hpp"

#include <QDir>
#include <QFile>
#include <nlohmann/json.hpp>

namespace tav {

SettingsFile::SettingsFile(QString supportDirectory, QString fileName, QString restrictFailed,
                           QString malformed)
    : _supportDirectory(std::move(supportDirectory)), _fileName(std::move(fileName)),
      _restrictFailed(std::move(restrictFailed)), _malformed(std::move(malformed)) {}

QString SettingsFile::path() const {
    return _supportDirectory + QStringLiteral("/settings/") + _fileName;
}

void SettingsFile::_restrict(const QString& entry, unsigned mode) {
    if (!setPosixMode(entry, mode)) {
        throw FileSystemError(_restrictFailed + QStringLiteral("：") + entry);
    }
}

QString SettingsFile::_settingsFile() {
    const QString directory = _supportDirectory + QStringLiteral("/settings");
    if (!QDir().mkpath(directory)) {
        throw FileSystemError(QStringLiteral("无法创建目录：") + directory);
    }
    _restrict(directory, 0700);
    return directory + QLatin1Char('/') + _fileName;
}

QMap<QString, QString> SettingsFile::_readAll() {
    const QString path = _settingsFile();
    QMap<QString, QString> values;
    QFile file(path);
    if (!file.exists()) {
        return values;
    }
    // The mode is narrowed before the content is read; a missing file has already returned an
    // empty map.
    _restrict(path, 0600);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("无法读取文件：") + path);
    }
    const QByteArray text = file.readAll();
    json::Json object;
    try {
        object = json::parse(text);
    } catch (const FormatError&) {
        throw FormatError(_malformed);
    }
    if (!object.is_object()) {
        throw FormatError(_malformed);
    }
    for (const auto& [key, value] : object.items()) {
        // Every value is kept as its text form: a JSON true reads as "true".
        values.insert(json::fromStd(key), value.is_string()
                                              ? json::fromStd(value.get<std::string>())
                                              : json::fromStd(value.dump()));
    }
    return values;
}

QCoro::Task<std::optional<QString>> SettingsFile::read(QString key) {
    const auto values = _readAll();
    const auto it = values.constFind(key);
    if (it == values.constEnd()) {
        co_return std::nullopt;
    }
    co_return *it;
}

void SettingsFile::_writeValue(const QString& key, const QString& value) {
    // A malformed file throws here, before anything is written, so its content stays as it was.
    auto values = _readAll();
    values.insert(key, value);
    // Values are written as strings, so JSON types are not kept: {"a":true} plus a write of "1"
    // under b becomes {"a":"true","b":"1"}.
    json::Json object = json::Json::object();
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        object[json::toStd(it.key())] = json::toStd(it.value());
    }
    const QString path = _settingsFile();
    writeFileAtomically(path, json::dump(object), 0600);
    _restrict(path, 0600);
}

QCoro::Task<void> SettingsFile::write(QString key, QString value) {
    // Key and value are captured by copy because the job may start only after earlier writes end;
    // this object must outlive it. The bool merely gives the queue a result to carry.
    std::function<QCoro::Task<bool>()> job = [this, key, value]() -> QCoro::Task<bool> {
        _writeValue(key, value);
        co_return true;
    };
    auto queued = _writeChain.run<bool>(std::move(job));
    co_await std::move(queued);
}

} // namespace tav
