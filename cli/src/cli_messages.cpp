/*
 * Turns the view model's stored direct and group entries into flat records, renders a record as
 * JSON or as one line of text, and picks out incoming messages that were not there at an earlier
 * look. Both record builders number the entries from 1 and send each body through the same
 * decoding. The tracker compares the end of each conversation's list with the end it remembers,
 * builds records only where the two differ, and then counts equal keys. Its two tables last
 * between calls, so history must be absorbed before the first take, or it is returned as new.
 */
#include "cli_messages.hpp"

#include "core/json_reader.hpp"
#include "data/wallet_identity.hpp"
#include "features/chat/emoji_text.hpp"
#include "features/home/home_view_model.hpp"

#include <nlohmann/json.hpp>

namespace tav::cli {

namespace {

// The identity wins while the model has one, then the stored account id; with neither, the result
// is empty.
QString ownAccount(const HomeViewModel& model) {
    return model.identity() ? model.identity()->vornId() : model.accountId().value_or(QString());
}

QString senderLabel(const HomeViewModel& model, const MessageRecord& record) {
    if (record.fromMe) {
        return QStringLiteral("我");
    }
    // A contact whose name is blank after trimming is passed over, so such a sender is shown by
    // the shortened address instead of an empty label.
    for (const ContactSummary& contact : model.contacts()) {
        if (contact.accountId() == record.from && !contact.displayName().trimmed().isEmpty()) {
            return contact.displayName().trimmed();
        }
    }
    return compactWalletAddress(record.from);
}

// The text a reader sees of a stored message body.
QString readableText(const QString& body) {
    // A file has no text of its own here: its name and size travel in the record's attachment
    // field.
    if (ChatAttachment::tryParse(body)) {
        return {};
    }
    if (const auto notice = GroupJoinNotice::tryParse(body)) {
        return notice->label();
    }
    // Emoji markers share the "[[TAVELIN_" prefix with the special bodies. A body starting with
    // "[[TAVELIN_EMOJI:" is ordinary text and must reach the decoder below, not be reduced to a
    // label.
    if (body.startsWith(QLatin1String("[[TAVELIN_")) && !body.startsWith("[[TAVELIN_EMOJI:")) {
        // Locations and call invitations: their one-line label.
        return notificationMessagePreview(body);
    }
    return decodeEmojiMarkers(body);
}

// Fills the three fields derived from the body; the raw body itself is not kept in the record.
MessageRecord bodyRecord(MessageRecord record, const QString& body) {
    record.text = readableText(body);
    record.attachment = ChatAttachment::tryParse(body);
    record.location = ChatLocation::tryParse(body);
    return record;
}

QString trackingKey(const MessageRecord& record) {
    // Ids are lowercased so that a change of case does not make an old message look new. The index
    // is left out because it shifts when earlier entries go away. The separator U+001F keeps
    // neighbouring parts from running together.
    return QStringList{record.group ? QStringLiteral("g") : QStringLiteral("d"),
                       record.conversation.toLower(), record.from.toLower(),
                       QString::number(record.sentAt.toMSecsSinceEpoch()), record.text}
        .join(QChar(0x1f));
}

} // namespace

std::optional<ChatGroup> listedGroup(const HomeViewModel& model, const QString& groupId) {
    for (const ChatGroup& group : model.groups()) {
        if (group.groupId() == groupId) {
            return group;
        }
    }
    return std::nullopt;
}

QList<MessageRecord> directRecords(const HomeViewModel& model, const QString& accountId) {
    const QString own = ownAccount(model);
    QList<MessageRecord> records;
    const QList<ChatEntry> entries = model.visibleDirectMessages(accountId);
    records.reserve(entries.size());
    for (qsizetype position = 0; position < entries.size(); ++position) {
        const ChatEntry& entry = entries[position];
        // The sender is worked out from the direction: the own account for an outgoing entry,
        // otherwise the peer. Position 0 becomes index 1.
        records.append(bodyRecord({.group = false,
                                   .conversation = accountId,
                                   .index = position + 1,
                                   .from = entry.fromMe() ? own : accountId,
                                   .fromMe = entry.fromMe(),
                                   .sentAt = entry.sentAt()},
                                  entry.text()));
    }
    return records;
}

QList<MessageRecord> groupRecords(const HomeViewModel& model, const ChatGroup& group) {
    const QString own = ownAccount(model);
    QList<MessageRecord> records;
    const QList<GroupChatEntry> entries = model.visibleGroupMessages(group.groupId());
    records.reserve(entries.size());
    for (qsizetype position = 0; position < entries.size(); ++position) {
        const GroupChatEntry& entry = entries[position];
        // A group entry names its sender, so here the direction is derived by comparing that
        // sender with the own account.
        records.append(bodyRecord({.group = true,
                                   .conversation = group.groupId(),
                                   .groupName = group.name(),
                                   .index = position + 1,
                                   .from = entry.senderAccountId(),
                                   .fromMe = entry.senderAccountId() == own,
                                   .sentAt = entry.sentAt()},
                                  entry.text()));
    }
    return records;
}

nlohmann::ordered_json recordJson(const MessageRecord& record) {
    // An ordered object prints its keys in the order they are inserted, so moving an assignment
    // changes the output. Group name, location and attachment are left out when they do not apply,
    // not written as null.
    nlohmann::ordered_json object{
        {"kind", record.group ? "group" : "direct"},
        {"conversation", json::toStd(record.conversation)},
    };
    if (record.group) {
        object["group_name"] = json::toStd(record.groupName);
    }
    object["index"] = record.index;
    object["from"] = json::toStd(record.from);
    object["from_me"] = record.fromMe;
    object["sent_at"] = json::toStd(json::toIsoUtc(record.sentAt));
    object["text"] = json::toStd(record.text);
    if (record.location) {
        object["location"] = {{"lat", record.location->lat()},
                              {"lon", record.location->lon()},
                              {"name", json::toStd(record.location->displayName())}};
    }
    if (record.attachment) {
        object["attachment"] = {{"name", json::toStd(record.attachment->name())},
                                {"mime_type", json::toStd(record.attachment->mimeType())},
                                {"size", record.attachment->size()}};
    }
    return object;
}

QString recordText(const HomeViewModel& model, const MessageRecord& record) {
    // Local time for a person to read, whereas the JSON form gives UTC.
    const QString time =
        record.sentAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QString line = QStringLiteral("#%1 [%2] ").arg(record.index).arg(time);
    if (record.group) {
        line += QStringLiteral("[%1] ").arg(record.groupName);
    }
    line += senderLabel(model, record) + QStringLiteral(": ");
    if (record.attachment) {
        line += QStringLiteral("[文件] %1（%2 字节）")
                    .arg(record.attachment->name())
                    .arg(record.attachment->size());
    } else {
        line += record.text;
    }
    return line;
}

// Runs the same scan as a take with collecting switched off: tails and counts advance, and nothing
// is handed back.
void MessageTracker::absorb(const HomeViewModel& model) {
    _scan(model, false);
}

QList<MessageRecord> MessageTracker::takeNew(const HomeViewModel& model) {
    return _scan(model, true);
}

template <typename Entry>
bool MessageTracker::_changed(const QString& key, const QList<Entry>& entries) {
    // An empty list leaves the tail at its defaults, which equal the entry that the lookup below
    // creates for an unknown key. A conversation first met while empty therefore counts as
    // unchanged.
    Tail tail{.size = entries.size()};
    if (!entries.isEmpty()) {
        tail.lastSentMs = entries.last().sentAt().toMSecsSinceEpoch();
        tail.lastText = entries.last().text();
    }
    Tail& known = _tails[key];
    if (known == tail) {
        return false;
    }
    // Any difference counts, a removal too: going from 10 entries to 9 causes a re-read, in which
    // the occurrence counts then find nothing new.
    known = tail;
    return true;
}

QList<MessageRecord> MessageTracker::_scan(const HomeViewModel& model, bool collect) {
    QList<MessageRecord> fresh;
    // Counts within this scan only, while _seen keeps the highest count reached in any scan. With
    // 1 seen and the key met twice now, the first occurrence is known (1 > 1 fails) and the second
    // is new (2 > 1), which raises the stored count to 2.
    QHash<QString, int> counted;
    auto consider = [&](const QList<MessageRecord>& records) {
        for (const MessageRecord& record : records) {
            const QString key = trackingKey(record);
            const int occurrence = ++counted[key];
            int& seen = _seen[key];
            if (occurrence > seen) {
                seen = occurrence;
                // Own messages are counted like the others but not returned.
                if (collect && !record.fromMe) {
                    fresh.append(record);
                }
            }
        }
    };
    // Only conversations whose end moved are read again: a change notice comes with every
    // poll, and a long history would otherwise be walked each time.
    const auto& direct = model.directMessages();
    // Direct conversations come before groups, so the result is not sorted by time across
    // conversations.
    for (auto it = direct.cbegin(); it != direct.cend(); ++it) {
        // The "d:" and "g:" prefixes keep a peer and a group with the same id apart in the shared
        // tail table.
        if (_changed(QStringLiteral("d:") + it.key(), it.value())) {
            consider(directRecords(model, it.key()));
        }
    }
    const auto& groups = model.groupMessages();
    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        if (!_changed(QStringLiteral("g:") + it.key(), it.value())) {
            continue;
        }
        // Messages of a group that is no longer listed are still reported, with the group id
        // standing in for its name.
        const ChatGroup group = listedGroup(model, it.key())
                                    .value_or(ChatGroup({.groupId = it.key(), .name = it.key()}));
        consider(groupRecords(model, group));
    }
    return fresh;
}

} // namespace tav::cli
