/*
 * Keeps JSON objects as files in one settings folder, with modes that admit only the owner. Reads
 * and writes alike first create the folder and set its mode. Reading passes through _object, which
 * checks that the content is an object; writing lets a callback fill an object and then replaces
 * the file in one step.
 */
#include "platform/settings_store.hpp"

#include "core/errors.hpp"
#include "platform/atomic_file.hpp"

#include <QDir>
#include <QFile>
#include <nlohmann/json.hpp>

namespace tav {

namespace {

void restrict(const QString& entry, unsigned mode) {
    if (!setPosixMode(entry, mode)) {
        throw FileSystemError(QStringLiteral("无法限制设置文件权限：") + entry);
    }
}

} // namespace

SettingsStore::SettingsStore(QString supportDirectory)
    : _supportDirectory(std::move(supportDirectory)) {}

QString SettingsStore::directory() const {
    return _supportDirectory + QStringLiteral("/settings");
}

QString SettingsStore::path(const QString& fileName) const {
    return directory() + QLatin1Char('/') + fileName;
}

QString SettingsStore::_prepareDirectory() const {
    const QString folder = directory();
    if (!QDir().mkpath(folder)) {
        throw FileSystemError(QStringLiteral("无法创建目录：") + folder);
    }
    restrict(folder, 0700);
    return folder;
}

json::Json SettingsStore::_object(const QString& fileName, const QString& malformed) const {
    _prepareDirectory();
    const QString file = path(fileName);
    QFile reader(file);
    // A missing file counts as an empty object, so a first read gives defaults. This comes before
    // restrict, which needs an existing file.
    if (!reader.exists()) {
        return json::Json::object();
    }
    restrict(file, 0600);
    if (!reader.open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("无法读取文件：") + file);
    }
    const QByteArray text = reader.readAll();
    json::Json object;
    try {
        object = json::parse(text);
    } catch (const FormatError&) {
        // The parser's own message gives way to the caller's text, which names the kind of
        // settings affected.
        throw FormatError(malformed);
    }
    if (!object.is_object()) {
        throw FormatError(malformed);
    }
    return object;
}

void SettingsStore::_read(const QString& fileName, const QString& malformed,
                          const std::function<void(const json::Json&)>& take) const {
    const json::Json object = _object(fileName, malformed);
    try {
        take(object);
    } catch (const FormatError&) {
        throw FormatError(malformed);
    }
}

void SettingsStore::_write(const QString& fileName, const QString& malformed, bool keepOthers,
                           const std::function<void(json::Json&)>& fill) {
    json::Json object = json::Json::object();
    // When other keys are kept, a damaged file throws here, before anything is written. Otherwise
    // the old content is never read, so even a damaged file can be replaced.
    if (keepOthers) {
        object = _object(fileName, malformed);
    } else {
        _prepareDirectory();
    }
    // Runs before the file is touched, so an exception from the callback leaves the old file in
    // place.
    fill(object);
    const QString file = path(fileName);
    writeFileAtomically(file, json::dump(object), 0600);
    restrict(file, 0600);
}

std::optional<QString> SettingsStore::readText(const QString& fileName, const QString& key) const {
    const json::Json object =
        _object(fileName, QStringLiteral("设置文件格式错误：") + path(fileName));
    const auto it = object.find(json::toStd(key));
    if (it == object.end()) {
        return std::nullopt;
    }
    if (it->is_string()) {
        return json::fromStd(it->get<std::string>());
    }
    // Fractions are accepted here too: 1.5 comes back as "1.5".
    if (it->is_number() || it->is_boolean()) {
        return json::fromStd(it->dump());
    }
    return std::nullopt;
}

} // namespace tav
