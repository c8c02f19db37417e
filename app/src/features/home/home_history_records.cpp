/*
 * Turns the client's chat state into JSON text and back: histories, unread counts, friend
 * activity, visitor keys, unconfirmed sends and drafts. Decoders refuse a top-level value of the
 * wrong shape with FormatError, but skip single members or entries of the wrong type, so one bad
 * item does not cost the whole record. Direct and group histories are read through a parser
 * callback that makes records while the text is being parsed; the other records are parsed into a
 * tree first. ConversationsEncoder keeps the text of its last call under a lock and encodes again
 * only what changed, while the free functions hold no state between calls.
 */
#include "features/home/home_history_records.hpp"

#include "core/errors.hpp"
#include "crypto/encoding.hpp"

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

// For text that parsed but has the wrong type at the top. Being noreturn, it lets callers go on to
// use the root as an object or array without a return of their own.
[[noreturn]] void shapeError() {
    throw FormatError(QStringLiteral("聊天记录格式无效"));
}

// Sets are written sorted so that equal state gives equal files.
Json sortedArray(const QSet<QString>& values) {
    // A QSet has no fixed iteration order, and the order can differ between runs for the same
    // members, hence the copy into a list.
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
    // A missing key reads as an empty set, so a record without that member still decodes.
    if (it == object.end() || !it->is_array()) {
        return result;
    }
    for (const Json& item : *it) {
        // The type test has to come first: get_ref throws when the value is not a string.
        if (item.is_string() && !item.get_ref<const std::string&>().empty()) {
            result.insert(json::fromStd(item.get_ref<const std::string&>()));
        }
    }
    return result;
}

// Parses {id: [entry, …], …} entry by entry: each entry object is turned into a record as soon
// as it is complete and then dropped from the tree, so a large record never exists as a whole
// JSON tree beside its records.
template <typename Entry, typename Keep>
QMap<QString, QList<Entry>> decodeConversations(const QByteArray& utf8, Keep keep) {
    using Event = Json::parse_event_t;
    QMap<QString, QList<Entry>> result;
    QString id;
    QList<Entry> entries;
    bool inList = false; // the current member of the top level is an array
    // Stores the finished conversation under the current id. A conversation without kept entries
    // is not stored. When an id occurs twice, the later non-empty list replaces the earlier one.
    auto flush = [&] {
        if (!entries.isEmpty()) {
            result.insert(id, std::move(entries));
        }
        entries = {};
    };
    // Depth counts the enclosing containers. In {"a":[{…},{…}]} the key "a" and the start of its
    // array arrive at depth 1, and the end of each entry object at depth 2. Objects nested inside
    // an entry close at depth 3 or more and stay in the tree until their entry is complete.
    Json::parser_callback_t take = [&](int depth, Event event, Json& parsed) -> bool {
        if (depth == 1) {
            if (event == Event::key) {
                // Must run before id is overwritten, or the collected entries would be stored
                // under the next conversation's id.
                flush();
                id = json::fromStd(parsed.get_ref<const std::string&>());
                inList = false;
            } else if (event == Event::array_start) {
                // Without this flag, {"a":{"x":{}}} would have its inner object taken for an
                // entry, since that also ends at depth 2.
                inList = true;
            }
            // A member's value is dropped once read; only its entries are kept.
            return event == Event::key || event == Event::array_start ||
                   event == Event::object_start;
        }
        if (depth == 2 && inList && event == Event::object_end) {
            Entry entry = Entry::fromJson(parsed);
            if (keep(entry)) {
                entries.append(std::move(entry));
            }
            // The record has been made, so false removes the entry's JSON from the tree whether or
            // not keep accepted it.
            return false;
        }
        return true;
    };
    // With exceptions off, a syntax error comes back as a discarded value and is turned into a
    // FormatError below. Entries collected before the error are lost with it; no partial history
    // is returned.
    const Json root = Json::parse(utf8.cbegin(), utf8.cend(), take, /*allow_exceptions=*/false);
    if (root.is_discarded() || !root.is_object()) {
        if (root.is_discarded()) {
            throw FormatError(QStringLiteral("JSON 格式不正确"));
        }
        shapeError();
    }
    // The last conversation has no following key to trigger its flush.
    flush();
    return result;
}

// Builds the complete tree on every call. A conversation with no entries is written as an empty
// array, which decodeConversations drops again.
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

// "id":[entry, …], as it stands inside the record's object: the compact text of an array is
// its entries' texts between commas, so the entries before the first changed one keep theirs.
template <typename Entry>
typename ConversationsEncoder<Entry>::Encoded
ConversationsEncoder<Entry>::_encodeMember(const QString& id, const QList<Entry>& entries,
                                           const Encoded* last) {
    // Counts the leading entries equal to last time's. A change in the middle means that
    // everything from there on is encoded again, even entries that only moved.
    qsizetype kept = 0;
    if (last) {
        const qsizetype common = std::min(entries.size(), last->entries.size());
        while (kept < common && entries.at(kept) == last->entries.at(kept)) {
            ++kept;
        }
    }
    Encoded encoded{entries, {}, {}};
    encoded.ends.reserve(entries.size());
    // Each value in ends is the text size right after that entry, before any comma or bracket.
    // With id a, the opening "a":[ takes 5 bytes; entries of 10 and 12 bytes then give ends 15 and
    // 28. If only the second changes, the first 15 bytes are kept and writing resumes there.
    if (kept > 0) {
        encoded.text = last->text.first(last->ends.at(kept - 1));
        encoded.ends = last->ends.first(kept);
    } else {
        encoded.text = json::dump(Json(json::toStd(id))) + ":[";
    }
    for (qsizetype i = kept; i < entries.size(); ++i) {
        // Tests i against 0 and not against kept, because the reused prefix stops before the comma
        // that followed it.
        if (i > 0) {
            encoded.text += ',';
        }
        encoded.text += json::dump(entries.at(i).toJson());
        encoded.ends.append(encoded.text.size());
    }
    encoded.text += ']';
    return encoded;
}

template <typename Entry>
QString ConversationsEncoder<Entry>::encode(const QMap<QString, QList<Entry>>& conversations) {
    return QString::fromUtf8(encodeUtf8(conversations));
}

template <typename Entry>
QByteArray
ConversationsEncoder<Entry>::encodeUtf8(const QMap<QString, QList<Entry>>& conversations) {
    // Held to the end of the call, since the final text is put together from _texts after it has
    // been replaced.
    const QMutexLocker locker(&_lock);
    QHash<QString, Encoded> texts;
    texts.reserve(conversations.size());
    // Two braces, then each member's text plus one comma. This is one byte too many when there are
    // members: texts of 29 and 40 bytes reserve 73 and fill 72.
    qsizetype size = 2;
    for (auto it = conversations.cbegin(); it != conversations.cend(); ++it) {
        const auto last = _texts.constFind(it.key());
        const bool known = last != _texts.cend();
        // The same buffer and size mean the same entries without comparing them. This holds
        // because the cached list shares the buffer: it keeps the memory from being reused, and a
        // caller who changes its own list gets a separate copy first.
        const bool same = known && last->entries.size() == it.value().size() &&
                          last->entries.constData() == it.value().constData();
        Encoded encoded =
            same ? *last : _encodeMember(it.key(), it.value(), known ? &*last : nullptr);
        size += encoded.text.size() + 1;
        texts.insert(it.key(), std::move(encoded));
    }
    // Conversations no longer in the record drop out with the old texts.
    _texts = std::move(texts);
    QByteArray text;
    text.reserve(size);
    text += '{';
    for (auto it = conversations.cbegin(); it != conversations.cend(); ++it) {
        if (it != conversations.cbegin()) {
            text += ',';
        }
        // The lookup always succeeds, as the loop above inserted every key. Walking the map and
        // not the hash keeps the members in key order.
        text += _texts.constFind(it.key())->text;
    }
    text += '}';
    return text;
}

// The template's members are defined in this source file, so other files can link only against the
// types instantiated here. A further entry type needs its own line.
template class ConversationsEncoder<ChatEntry>;
template class ConversationsEncoder<GroupChatEntry>;

// The parsed value is dropped, so an exception from the parse is the only signal to the caller.
// The top-level shape is not checked.
void checkJsonText(const QString& text) {
    (void)parseText(text);
}

DirectHistory decodeDirectHistory(const QString& text) {
    return decodeDirectHistoryUtf8(text.toUtf8());
}

DirectHistory decodeDirectHistoryUtf8(const QByteArray& utf8) {
    // The reader refuses ill-formed UTF-8 in the texts, and any byte beyond ASCII elsewhere.
    return decodeConversations<ChatEntry>(
        utf8, [](const ChatEntry& entry) { return !entry.text().isEmpty(); });
}

QString encodeDirectHistory(const DirectHistory& history) {
    return encodeConversations(history);
}

GroupHistory decodeGroupHistory(const QString& text) {
    return decodeGroupHistoryUtf8(text.toUtf8());
}

GroupHistory decodeGroupHistoryUtf8(const QByteArray& utf8) {
    // Unlike a direct message, a group message also needs a sender to be kept.
    return decodeConversations<GroupChatEntry>(utf8, [](const GroupChatEntry& entry) {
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
    // There is a single conversation here, so the root is a bare array without ids.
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
    // The mentions share the object with the counts, so this key is reserved and the loop below
    // passes over it.
    record.mentions = textSet(root, "_mentions");
    for (auto it = root.begin(); it != root.end(); ++it) {
        if (it.key() == "_mentions" || !it.value().is_number_integer()) {
            continue;
        }
        // Counts beyond the range of int are not counts this client ever wrote.
        const Json& value = it.value();
        // Unsigned values are compared as unsigned first: 18446744073709551615 read as a signed
        // number would come out as -1. A count of 3000000000 exceeds 2147483647 and is dropped,
        // not truncated. Negative numbers pass this test and fail the one for being positive.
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
    // Written last, so it replaces any count stored under the same key.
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

// The keys must match those in decodeFriendActivityRecord exactly: a mismatch raises no error and
// reads back as an empty set.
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

VisitorKeys decodeVisitorKeys(const QString& text) {
    const Json root = parseText(text);
    if (!root.is_object()) {
        shapeError();
    }
    VisitorKeys keys;
    for (auto it = root.begin(); it != root.end(); ++it) {
        if (!it->is_object()) {
            continue;
        }
        const auto p = it->find("p");
        const auto visitorId = it->find("visitor_id");
        if (p == it->end() || !p->is_string() || visitorId == it->end() ||
            !visitorId->is_string() || visitorId->get_ref<const std::string&>().empty()) {
            continue;
        }
        const std::optional<QByteArray> key =
            crypto::base64DecodeLenient(json::fromStd(p->get_ref<const std::string&>()));
        // The size is tested before at(0), which must not be called on an empty array.
        if (!key || key->size() != 65 || key->at(0) != 0x04) {
            continue;
        }
        keys.insert(
            json::fromStd(it.key()),
            VisitorPublicKey{*key, json::fromStd(visitorId->get_ref<const std::string&>())});
    }
    return keys;
}

QString encodeVisitorKeys(const VisitorKeys& keys) {
    Json root = Json::object();
    for (auto it = keys.cbegin(); it != keys.cend(); ++it) {
        Json entry = Json::object();
        entry["p"] = json::toStd(crypto::base64UrlEncode(it->publicKey));
        entry["visitor_id"] = json::toStd(it->visitorId);
        root[json::toStd(it.key())] = std::move(entry);
    }
    return dumpText(root);
}

UnconfirmedSends decodeUnconfirmedSends(const QString& text) {
    const Json root = parseText(text);
    if (!root.is_object()) {
        shapeError();
    }
    UnconfirmedSends sends;
    for (auto it = root.begin(); it != root.end(); ++it) {
        if (!it->is_object()) {
            continue;
        }
        const auto sent = it->find("text");
        const auto micros = it->find("micros");
        // Only the types are checked. Unlike in the histories, an entry with an empty text is
        // kept.
        if (sent == it->end() || !sent->is_string() || micros == it->end() ||
            !micros->is_number_integer()) {
            continue;
        }
        sends.insert(json::fromStd(it.key()),
                     {json::fromStd(sent->get_ref<const std::string&>()), micros->get<qint64>()});
    }
    return sends;
}

QString encodeUnconfirmedSends(const UnconfirmedSends& sends) {
    Json root = Json::object();
    for (auto it = sends.cbegin(); it != sends.cend(); ++it) {
        // A braced list of pairs that each begin with a string becomes a JSON object, not an
        // array.
        root[json::toStd(it.key())] = {{"text", json::toStd(it->first)}, {"micros", it->second}};
    }
    return dumpText(root);
}

ChatStateRecord decodeChatStateRecord(const QString& text) {
    const Json root = parseText(text);
    if (!root.is_object()) {
        shapeError();
    }
    ChatStateRecord record;
    // Missing or malformed drafts leave that part empty; the pinned and marked sets are still
    // read.
    const auto drafts = root.find("drafts");
    if (drafts != root.end() && drafts->is_object()) {
        for (auto it = drafts->begin(); it != drafts->end(); ++it) {
            if (!it->is_object()) {
                continue;
            }
            const auto text = it->find("text");
            if (text == it->end() || !text->is_string()) {
                continue;
            }
            ConversationDraft draft;
            draft.text = json::fromStd(text->get_ref<const std::string&>());
            // Trimming only decides whether the draft is blank. A kept draft retains its
            // surrounding spaces.
            if (draft.text.trimmed().isEmpty()) {
                continue;
            }
            const auto mentions = it->find("mentions");
            // Mentions are optional: a draft without a usable object here is kept with none.
            if (mentions != it->end() && mentions->is_object()) {
                for (auto m = mentions->begin(); m != mentions->end(); ++m) {
                    if (m->is_string()) {
                        draft.mentions.insert(json::fromStd(m.key()),
                                              json::fromStd(m->get_ref<const std::string&>()));
                    }
                }
            }
            record.drafts.insert(json::fromStd(it.key()), std::move(draft));
        }
    }
    record.pinned = textSet(root, "pinned");
    record.markedUnread = textSet(root, "marked_unread");
    return record;
}

QString encodeChatStateRecord(const ChatStateRecord& record) {
    Json drafts = Json::object();
    for (auto it = record.drafts.cbegin(); it != record.drafts.cend(); ++it) {
        // The same blank test as in decodeChatStateRecord, so a draft that would be dropped on
        // reading is not written.
        if (it->text.trimmed().isEmpty()) {
            continue;
        }
        Json mentions = Json::object();
        for (auto m = it->mentions.cbegin(); m != it->mentions.cend(); ++m) {
            mentions[json::toStd(m.key())] = json::toStd(m.value());
        }
        drafts[json::toStd(it.key())] =
            Json{{"text", json::toStd(it->text)}, {"mentions", mentions}};
    }
    Json root = Json::object();
    root["drafts"] = std::move(drafts);
    root["pinned"] = sortedArray(record.pinned);
    root["marked_unread"] = sortedArray(record.markedUnread);
    return dumpText(root);
}

} // namespace tav::history
