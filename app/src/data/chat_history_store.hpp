#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace tav {

// One file per record name under "<support directory>/chat_history". The store reads and
// writes whole texts; what they hold and whether they are sealed is its callers' business.
// Writes are synchronous and complete when the text is on disk, so calls made in order reach
// the disk in that order.
class ChatHistoryStore {
public:
    explicit ChatHistoryStore(QString supportDirectory);

    // The file's whole content as UTF-8, or nothing when there is no file. Throws
    // FileSystemError when the file exists but cannot be read, FormatError("聊天记录格式无效")
    // when it is no UTF-8.
    std::optional<QString> readHistory(const QString& name) const;
    // The file's bytes as they are (not checked as UTF-8), or nothing when there is no file.
    std::optional<QByteArray> readHistoryUtf8(const QString& name) const;

    // Replaces the file with `text`: written to a new pending file beside it, flushed and
    // renamed over the file, never written in place. Throws FileSystemError (the old file
    // stays whole) when that cannot be done.
    void writeHistory(const QString& name, const QString& text) const;
    // The same with the text's UTF-8 bytes.
    void writeHistoryUtf8(const QString& name, const QByteArray& utf8) const;

    // The path of a record's file, creating the directory (mode 700) first.
    QString _historyFile(const QString& name) const;

    // The record name with every character outside "a-zA-Z0-9_-" replaced by "_", + ".json".
    static QString historyFileName(const QString& name);

    QString directory() const { return _directory; }

private:
    QString _directory;
};

} // namespace tav
