#pragma once

// The plain JSON of the account's six history records, before sealing. Internal to the
// view model (and its tests and benchmark).

#include "data/external_web_crypto.hpp"
#include "data/models.hpp"
#include "features/home/conversation_draft.hpp"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>

namespace tav::history {

inline const char* const kDirectPrefix = "direct_";
inline const char* const kGroupsPrefix = "groups_";
inline const char* const kSupportPrefix = "support_";
inline const char* const kUnreadPrefix = "unread_";
inline const char* const kFriendActivityPrefix = "friend_activity_";
inline const char* const kVisitorKeysPrefix = "visitor_keys_";
inline const char* const kUnconfirmedSendsPrefix = "unconfirmed_sends_";
inline const char* const kChatStatePrefix = "chat_state_";

using DirectHistory = QMap<QString, QList<ChatEntry>>;
using GroupHistory = QMap<QString, QList<GroupChatEntry>>;
// Visitor conversation id → the visitor key kept for it.
using VisitorKeys = QMap<QString, VisitorPublicKey>;

struct UnreadRecord {
    QMap<QString, int> counts; // every value above 0
    QSet<QString> mentions;
};

struct FriendActivityRecord {
    QSet<QString> knownContacts;
    QSet<QString> unreadContacts;
    QSet<QString> mutedContacts;
    QSet<QString> mutedGroups;
    QSet<QString> notifiedRequests;
    QSet<QString> seenRequests;
};

// What the user left in the conversations on this computer, keyed by conversation key: the
// unsent drafts (with the mentions chosen for them), pinned conversations and those marked
// unread. Never sent anywhere.
struct ChatStateRecord {
    QMap<QString, ConversationDraft> drafts; // every text not blank
    QSet<QString> pinned;
    QSet<QString> markedUnread;
};

// Throws FormatError unless `text` is a JSON text.
void checkJsonText(const QString& text);

// Decoders throw FormatError when the text is no JSON or its top level has the wrong shape,
// and the record readers' errors for a member of the wrong type.

// {contact id: [ChatEntry, …]}: entries without text are dropped, and so are conversations
// left without entries.
DirectHistory decodeDirectHistory(const QString& text);
// The same from the text's bytes, which must be UTF-8 (FormatError otherwise).
DirectHistory decodeDirectHistoryUtf8(const QByteArray& utf8);
QString encodeDirectHistory(const DirectHistory& history);

// {group id: [GroupChatEntry, …]}: entries without text or sender are dropped.
GroupHistory decodeGroupHistory(const QString& text);
GroupHistory decodeGroupHistoryUtf8(const QByteArray& utf8);
QString encodeGroupHistory(const GroupHistory& history);

// Encodes a record of conversations byte for byte as encodeDirectHistory and
// encodeGroupHistory do, but re-encodes only what changed since its last call: a list that is
// the very list encoded last time (it shares its data, so it cannot have changed) keeps its
// text, and a changed list keeps the text of the entries before its first changed one. Each
// save of a long-used account then costs the messages that arrived, not the conversation they
// arrived in, nor the others. It holds the last texts (about the record's size) with where
// each entry's text ends, and shares the last lists. Calls are serialised.
template <typename Entry> class ConversationsEncoder {
public:
    QString encode(const QMap<QString, QList<Entry>>& conversations);
    // The same text as UTF-8, as it is sealed.
    QByteArray encodeUtf8(const QMap<QString, QList<Entry>>& conversations);

private:
    struct Encoded {
        QList<Entry> entries;
        QByteArray text; // "id":[…]
        // Where the text of each entry ends in `text`.
        QList<qsizetype> ends;
    };
    Encoded _encodeMember(const QString& id, const QList<Entry>& entries, const Encoded* last);
    QMutex _lock;
    QHash<QString, Encoded> _texts;
};
using DirectHistoryEncoder = ConversationsEncoder<ChatEntry>;
using GroupHistoryEncoder = ConversationsEncoder<GroupChatEntry>;

// [ChatEntry, …] of the assistant conversation: entries without text are dropped.
QList<ChatEntry> decodeSupportHistory(const QString& text);
QString encodeSupportHistory(const QList<ChatEntry>& entries);

// {key: count, …, "_mentions": [group id, …]}.
UnreadRecord decodeUnreadRecord(const QString& text);
QString encodeUnreadRecord(const UnreadRecord& record);

// {"known_contacts": […], "unread_contacts": […], "muted_contacts": […],
//  "muted_groups": […], "notified_requests": […], "seen_requests": […]}.
FriendActivityRecord decodeFriendActivityRecord(const QString& text);
QString encodeFriendActivityRecord(const FriendActivityRecord& record);

// {conversation id: {"p": the key's 65 bytes as base64url, "visitor_id": id}}: entries
// without a usable key or id are dropped.
VisitorKeys decodeVisitorKeys(const QString& text);
QString encodeVisitorKeys(const VisitorKeys& keys);

// Sends whose outcome is unknown: send key (a contact's account id, or "group:" and a group
// id) → the text and the send time in microseconds its item ids are made of. The record
// "unconfirmed_sends_" + address: {key: {"text": …, "micros": n}}; members of another shape
// are skipped.
using UnconfirmedSends = QHash<QString, std::pair<QString, qint64>>;
UnconfirmedSends decodeUnconfirmedSends(const QString& text);
QString encodeUnconfirmedSends(const UnconfirmedSends& sends);
// {"drafts": {key: {"text": …, "mentions": {account id: label}}}, "pinned": […],
//  "marked_unread": […]}: drafts without text are dropped.
ChatStateRecord decodeChatStateRecord(const QString& text);
QString encodeChatStateRecord(const ChatStateRecord& record);

} // namespace tav::history
