#include "features/home/home_history_records.hpp"

#include "core/errors.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

namespace tav::history {

namespace {

using json::Json;

Json parseText(const QString& text) {
    return json::parse(text.toUtf8());
}

QString dumpText(const Json& value) {
    return QString::fromUtf8(json::dump(value));
}

[[noreturn]] void shapeError() {
    throw FormatError(QStringLiteral("聊天记录格式无效"));
}

// Sets are written sorted so that equal state gives equal files.
Json sortedArray(const QSet<QString>& values) {
    QStringList sorted(values.cbegin(), values.cend());
    std::sort(sorted.begin(), sorted.end());
    Json array = Json::array();
    for (const QString& value : sorted) {
        array.push_back(json::toStd(value));
    }
    return array;
}

// The non-empty texts of an array; nothing for any other value.
QSet<QString> textSet(const Json& object, const char* key) {
    QSet<QString> result;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array()) {
        return result;
    }
    for (const Json& item : *it) {
        if (item.is_string() && !item.get_ref<const std::string&>().empty()) {
            result.insert(json::fromStd(item.get_ref<const std::string&>()));
        }
    }
    return result;
}

template <typename Entry, typename Keep>
QMap<QString, QList<Entry>> decodeConversations(const QString& text, Keep keep) {
    const Json root = parseText(text);
    if (!root.is_object()) {
        shapeError();
    }
    QMap<QString, QList<Entry>> result;
    for (auto it = root.begin(); it != root.end(); ++it) {
        if (!it.value().is_array()) {
            continue;
        }
        QList<Entry> entries;
        entries.reserve(static_cast<qsizetype>(it.value().size()));
        for (const Json& item : it.value()) {
            if (!item.is_object()) {
                continue;
            }
            Entry entry = Entry::fromJson(item);
            if (keep(entry)) {
                entries.append(std::move(entry));
            }
        }
        if (!entries.isEmpty()) {
            result.insert(json::fromStd(it.key()), std::move(entries));
        }
    }
    return result;
}

template <typename Entry>
QString encodeConversations(const QMap<QString, QList<Entry>>& conversations) {
    Json root = Json::object();
    for (auto it = conversations.cbegin(); it != conversations.cend(); ++it) {
        Json entries = Json::array();
        for (const Entry& entry : it.value()) {
            entries.push_back(entry.toJson());
        }
        root[json::toStd(it.key())] = std::move(entries);
    }
    return dumpText(root);
}

} // namespace

void checkJsonText(const QString& text) {
    (void)parseText(text);
}

DirectHistory decodeDirectHistory(const QString& text) {
    return decodeConversations<ChatEntry>(
        text, [](const ChatEntry& entry) { return !entry.text().isEmpty(); });
}

QString encodeDirectHistory(const DirectHistory& history) {
    return encodeConversations(history);
}

GroupHistory decodeGroupHistory(const QString& text) {
    return decodeConversations<GroupChatEntry>(text, [](const GroupChatEntry& entry) {
        return !entry.text().isEmpty() && !entry.senderAccountId().isEmpty();
    });
}

QString encodeGroupHistory(const GroupHistory& history) {
    return encodeConversations(history);
}

QList<ChatEntry> decodeSupportHistory(const QString& text) {
    const Json root = parseText(text);
    if (!root.is_array()) {
        shapeError();
    }
    QList<ChatEntry> entries;
    for (const Json& item : root) {
        if (!item.is_object()) {
            continue;
        }
        ChatEntry entry = ChatEntry::fromJson(item);
        if (!entry.text().isEmpty()) {
            entries.append(std::move(entry));
        }
    }
    return entries;
}

QString encodeSupportHistory(const QList<ChatEntry>& entries) {
    Json root = Json::array();
    for (const ChatEntry& entry : entries) {
        root.push_back(entry.toJson());
    }
    return dumpText(root);
}

UnreadRecord decodeUnreadRecord(const QString& text) {
    const Json root = parseText(text);
    if (!root.is_object()) {
        shapeError();
    }
    UnreadRecord record;
    record.mentions = textSet(root, "_mentions");
    for (auto it = root.begin(); it != root.end(); ++it) {
        if (it.key() == "_mentions" || !it.value().is_number_integer()) {
            continue;
        }
        // Counts beyond the range of int are not counts this client ever wrote.
        const Json& value = it.value();
        const bool fits = value.is_number_unsigned()
                              ? value.get<std::uint64_t>() <=
                                    static_cast<std::uint64_t>(std::numeric_limits<int>::max())
                              : value.get<std::int64_t>() <= std::numeric_limits<int>::max();
        if (fits && value.get<std::int64_t>() > 0) {
            record.counts.insert(json::fromStd(it.key()),
                                 static_cast<int>(value.get<std::int64_t>()));
        }
    }
    return record;
}

QString encodeUnreadRecord(const UnreadRecord& record) {
    Json root = Json::object();
    for (auto it = record.counts.cbegin(); it != record.counts.cend(); ++it) {
        if (it.value() > 0) {
            root[json::toStd(it.key())] = it.value();
        }
    }
    root["_mentions"] = sortedArray(record.mentions);
    return dumpText(root);
}

FriendActivityRecord decodeFriendActivityRecord(const QString& text) {
    const Json root = parseText(text);
    if (!root.is_object()) {
        shapeError();
    }
    FriendActivityRecord record;
    record.knownContacts = textSet(root, "known_contacts");
    record.unreadContacts = textSet(root, "unread_contacts");
    record.mutedContacts = textSet(root, "muted_contacts");
    record.mutedGroups = textSet(root, "muted_groups");
    record.notifiedRequests = textSet(root, "notified_requests");
    record.seenRequests = textSet(root, "seen_requests");
    return record;
}

QString encodeFriendActivityRecord(const FriendActivityRecord& record) {
    Json root = Json::object();
    root["known_contacts"] = sortedArray(record.knownContacts);
    root["unread_contacts"] = sortedArray(record.unreadContacts);
    root["muted_contacts"] = sortedArray(record.mutedContacts);
    root["muted_groups"] = sortedArray(record.mutedGroups);
    root["notified_requests"] = sortedArray(record.notifiedRequests);
    root["seen_requests"] = sortedArray(record.seenRequests);
    return dumpText(root);
}

} // namespace tav::history
