/*
 * Maps a record name to one JSON file in the history directory and moves its whole content in or
 * out as bytes. The text calls are thin layers over the UTF-8 ones, and both directions get their
 * path from the same helper, which creates the directory on demand. So even a read can create it,
 * or throw when that fails.
 */
#include "data/chat_history_store.hpp"

#include "core/errors.hpp"
#include "data/secret_bytes.hpp"
#include "platform/atomic_file.hpp"

#include <QDir>
#include <QFile>

namespace tav {

namespace {

bool isNameCharacter(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'_' || c == u'-';
}

} // namespace

ChatHistoryStore::ChatHistoryStore(QString supportDirectory)
    : _directory(QDir(supportDirectory).filePath(QStringLiteral("chat_history"))) {}

QString ChatHistoryStore::historyFileName(const QString& name) {
    QString fileName = name;
    // Works per UTF-16 unit: "visitor:7" gives "visitor_7.json", and a character outside the BMP
    // gives two underscores. Dots and slashes are replaced too, so a name cannot lead out of the
    // directory.
    for (QChar& c : fileName) {
        if (!isNameCharacter(c.unicode())) {
            c = u'_';
        }
    }
    return fileName + QStringLiteral(".json");
}

QString ChatHistoryStore::_historyFile(const QString& name) const {
    QDir dir(_directory);
    // The mode is set only on creation; an existing directory keeps its own.
    if (!dir.exists()) {
        if (!QDir().mkpath(_directory)) {
            throw FileSystemError(QStringLiteral("无法创建目录：%1").arg(_directory));
        }
        // Sealed records are opaque, but a legacy plain one may still be waiting here.
        setPosixMode(_directory, 0700);
    }
    return dir.filePath(historyFileName(name));
}

std::optional<QString> ChatHistoryStore::readHistory(const QString& name) const {
    const std::optional<QByteArray> content = readHistoryUtf8(name);
    if (!content) {
        return std::nullopt;
    }
    return detail::decodeUtf8Strict(*content, QString::fromUtf8("聊天记录格式无效"));
}

std::optional<QByteArray> ChatHistoryStore::readHistoryUtf8(const QString& name) const {
    QFile file(_historyFile(name));
    if (!file.exists()) {
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("无法读取文件：%1").arg(file.fileName()));
    }
    const QByteArray content = file.readAll();
    // readAll() reports no failure itself, so without this check a partly read file would pass as
    // complete.
    if (file.error() != QFileDevice::NoError) {
        throw FileSystemError(QStringLiteral("无法读取文件：%1").arg(file.fileName()));
    }
    return content;
}

void ChatHistoryStore::writeHistory(const QString& name, const QString& text) const {
    writeHistoryUtf8(name, text.toUtf8());
}

void ChatHistoryStore::writeHistoryUtf8(const QString& name, const QByteArray& utf8) const {
    writeFileAtomically(_historyFile(name), utf8, 0600);
}

} // namespace tav
