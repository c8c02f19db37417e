#pragma once

#include "data/models.hpp"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace tav {
class HomeViewModel;
}

namespace tav::cli {

// One stored message as the command line shows it.
struct MessageRecord {
    bool group = false;
    QString conversation{}; // the peer's account or the group id
    QString groupName{};
    qsizetype index = 0; // 1-based position among the conversation's stored messages
    QString from{};
    bool fromMe = false;
    QDateTime sentAt{};
    // What a reader sees: emoji markers decoded, a location, call invitation or join notice
    // as its label. Empty for a file.
    QString text{};
    std::optional<ChatAttachment> attachment{};
    std::optional<ChatLocation> location{};
};

// The group of that id among the account's listed groups.
std::optional<ChatGroup> listedGroup(const HomeViewModel& model, const QString& groupId);

// The stored messages of one conversation, oldest first.
QList<MessageRecord> directRecords(const HomeViewModel& model, const QString& accountId);
QList<MessageRecord> groupRecords(const HomeViewModel& model, const ChatGroup& group);

nlohmann::ordered_json recordJson(const MessageRecord& record);
// "#3 [2026-12-16 12:00:01] 名字: 文本" (local time); group messages name the group first.
QString recordText(const HomeViewModel& model, const MessageRecord& record);

// Finds the incoming messages that were not there before. Messages carry no id of their
// own, so each is known by its conversation, sender, time and text, and counted: the same
// text sent twice in one millisecond is still two messages.
class MessageTracker {
public:
    // Takes every stored message as already seen.
    void absorb(const HomeViewModel& model);
    // The incoming messages stored since the last call, in conversation order.
    QList<MessageRecord> takeNew(const HomeViewModel& model);

private:
    // The end of a conversation's stored list: while it stays the same, nothing was added.
    struct Tail {
        qsizetype size = 0;
        qint64 lastSentMs = 0;
        QString lastText{};
        bool operator==(const Tail&) const = default;
    };

    QList<MessageRecord> _scan(const HomeViewModel& model, bool collect);
    // Whether the conversation under `key` changed since the last scan (and records it).
    template <typename Entry> bool _changed(const QString& key, const QList<Entry>& entries);

    QHash<QString, int> _seen;
    QHash<QString, Tail> _tails;
};

} // namespace tav::cli
