#pragma once

// The records exchanged with the node. Each is an immutable value: built once by `fromJson`
// (or `tryParse` for a text form) and replaced, never changed. A changed value is a new record
// built from `fields()`.
//
// Parse rules shared by every `fromJson`: an absent or null key takes the documented default;
// a present value of another JSON type throws FormatError; numbers are truncated toward zero;
// lists keep only members of the expected type; an unparseable time gives the default.
//
// Names of people, groups, files and places are kept as `shownName` makes them: a direction
// override or an invisible character in a name only ever serves to deceive.

#include "core/json_reader.hpp"
#include "core/shown_text.hpp"
#include "data/chat_attachment_encryption.hpp"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

namespace tav {

// ---- Attachments, locations and join events: texts carried inside message bodies ----

class ChatAttachment {
public:
    struct Fields {
        QString name = QStringLiteral("文件");
        QString url{};
        QString mimeType = QStringLiteral("application/octet-stream");
        qint64 size = 0;
        std::optional<qint64> durationMs{};
        std::optional<ChatAttachmentEncryption> encryption{};
        bool operator==(const Fields&) const = default;
    };

    explicit ChatAttachment(Fields fields) : _fields(std::move(fields)) {
        _fields.name = shownName(_fields.name);
    }

    static ChatAttachment fromJson(const json::Json& object);
    json::Json toJson() const;

    // "[[TAVELIN_ATTACHMENT:" + compact toJson + "]]".
    QString encode() const;
    // The attachment of a text that is exactly one marker with a non-empty url; never throws.
    static std::optional<ChatAttachment> tryParse(const QString& text);

    const QString& name() const { return _fields.name; }
    const QString& url() const { return _fields.url; }
    const QString& mimeType() const { return _fields.mimeType; }
    qint64 size() const { return _fields.size; }
    const std::optional<qint64>& durationMs() const { return _fields.durationMs; }
    const std::optional<ChatAttachmentEncryption>& encryption() const { return _fields.encryption; }
    bool isImage() const;
    bool isVideo() const;
    bool isAudio() const;
    // How a conversation preview or a notice names the attachment: "[图片]", "[视频]", "[语音]",
    // or "[文件] " and its name.
    QString previewLabel() const;
    const Fields& fields() const { return _fields; }

    bool operator==(const ChatAttachment&) const = default;

private:
    Fields _fields;
};

// A shared map position. Only ever read from a location marker; this client never writes one.
class ChatLocation {
public:
    struct Fields {
        double lat = 0;
        double lon = 0;
        QString address{};
        QString name{};
        QString detail{};
        bool operator==(const Fields&) const = default;
    };

    explicit ChatLocation(Fields fields) : _fields(std::move(fields)) {
        _fields.address = shownName(_fields.address);
        _fields.name = shownName(_fields.name);
        _fields.detail = shownName(_fields.detail);
    }

    // "[[TAVELIN_LOCATION:" + JSON object + "]]" with finite coordinates in range; texts over
    // their length limits become empty. Never throws.
    static std::optional<ChatLocation> tryParse(const QString& text);

    double lat() const { return _fields.lat; }
    double lon() const { return _fields.lon; }
    const QString& address() const { return _fields.address; }
    const QString& name() const { return _fields.name; }
    const QString& detail() const { return _fields.detail; }

    QString displayName() const;
    QString displayDetail() const;
    QString label() const;
    const Fields& fields() const { return _fields; }

    bool operator==(const ChatLocation&) const = default;

private:
    // Older clients wrote "地图中心位置 " and the coordinates as the address; it says nothing.
    bool _legacyCoordinateOnly() const;

    Fields _fields;
};

// The event that a member joined a group, sent as a group event text.
class GroupJoinNotice {
public:
    GroupJoinNotice(QString accountId, QString name)
        : _accountId(std::move(accountId)), _name(shownName(name)) {}

    // "TAVELIN-GROUP-EVENT-V1\n" + {"type":"member_joined","account_id":…,"name":…}, name trimmed.
    QString encode() const;
    // Never throws.
    static std::optional<GroupJoinNotice> tryParse(const QString& text);

    const QString& accountId() const { return _accountId; }
    const QString& name() const { return _name; }
    // The trimmed name (or "新成员") followed by "加入群聊".
    QString label() const;

    bool operator==(const GroupJoinNotice&) const = default;

private:
    QString _accountId;
    QString _name;
};

// ---- Messages ----

// One message of a one-to-one conversation or of the assistant conversation.
class ChatEntry {
public:
    struct Fields {
        QString messageId{};
        QString text{};
        bool fromMe = false;
        QDateTime sentAt{};
        // When a received message arrived on this computer; invalid for the own messages and
        // for those stored before arrival times were kept (their send time stands in).
        QDateTime receivedAt{};
        bool operator==(const Fields&) const = default;
    };

    explicit ChatEntry(Fields fields) : _fields(std::move(fields)) {}

    static ChatEntry fromJson(const json::Json& object);
    // "message_id", "text", "from_me", "sent_at" (UTC with milliseconds and "Z"), and
    // "received_at" (the same form) when the arrival time is known.
    json::Json toJson() const;

    const QString& messageId() const { return _fields.messageId; }
    const QString& text() const { return _fields.text; }
    bool fromMe() const { return _fields.fromMe; }
    const QDateTime& sentAt() const { return _fields.sentAt; }
    const QDateTime& receivedAt() const { return _fields.receivedAt; }
    // What the local retention period counts from: the arrival here, else the send time.
    const QDateTime& keptSince() const {
        return _fields.receivedAt.isValid() ? _fields.receivedAt : _fields.sentAt;
    }
    std::optional<ChatAttachment> attachment() const;
    const Fields& fields() const { return _fields; }

    bool operator==(const ChatEntry&) const = default;

private:
    Fields _fields;
};

// One message of a group conversation.
class GroupChatEntry {
public:
    struct Fields {
        QString messageId{};
        QString text{};
        QString senderAccountId{};
        QDateTime sentAt{};
        QStringList mentionedAccountIds{};
        // As ChatEntry's.
        QDateTime receivedAt{};
        bool operator==(const Fields&) const = default;
    };

    explicit GroupChatEntry(Fields fields) : _fields(std::move(fields)) {}

    static GroupChatEntry fromJson(const json::Json& object);
    // "message_id", "text", "sender_account_id", "sent_at", "mentioned_account_ids", and
    // "received_at" when the arrival time is known.
    json::Json toJson() const;
    const QDateTime& receivedAt() const { return _fields.receivedAt; }
    const QDateTime& keptSince() const {
        return _fields.receivedAt.isValid() ? _fields.receivedAt : _fields.sentAt;
    }

    const QString& messageId() const { return _fields.messageId; }
    const QString& text() const { return _fields.text; }
    const QString& senderAccountId() const { return _fields.senderAccountId; }
    const QDateTime& sentAt() const { return _fields.sentAt; }
    const QStringList& mentionedAccountIds() const { return _fields.mentionedAccountIds; }
    const Fields& fields() const { return _fields; }

    bool operator==(const GroupChatEntry&) const = default;

private:
    Fields _fields;
};

// One sealed item waiting in the local account's mailbox.
class MailboxMessage {
public:
    struct Fields {
        QString messageId{};
        QString senderAccountId{};
        QByteArray ciphertext{};
        QDateTime createdAt{};
        bool operator==(const Fields&) const = default;
    };

    explicit MailboxMessage(Fields fields) : _fields(std::move(fields)) {}

    // "ciphertext" is base64 of either alphabet with padding; a text that does not decode
    // throws FormatError.
    static MailboxMessage fromJson(const json::Json& object);

    const QString& messageId() const { return _fields.messageId; }
    const QString& senderAccountId() const { return _fields.senderAccountId; }
    const QByteArray& ciphertext() const { return _fields.ciphertext; }
    const QDateTime& createdAt() const { return _fields.createdAt; }
    const Fields& fields() const { return _fields; }

    bool operator==(const MailboxMessage&) const = default;

private:
    Fields _fields;
};

// One message of the assistant conversation as the node stores it. "user" marks the local
// account's own messages, "admin" an operator's reply.
class SupportServerMessage {
public:
    struct Fields {
        QString messageId{};
        QString sender = QStringLiteral("system");
        QString text{};
        QDateTime createdAt{};
        bool operator==(const Fields&) const = default;
    };

    explicit SupportServerMessage(Fields fields) : _fields(std::move(fields)) {}

    static SupportServerMessage fromJson(const json::Json& object);

    const QString& messageId() const { return _fields.messageId; }
    const QString& sender() const { return _fields.sender; }
    const QString& text() const { return _fields.text; }
    const QDateTime& createdAt() const { return _fields.createdAt; }
    const Fields& fields() const { return _fields; }

    bool operator==(const SupportServerMessage&) const = default;

private:
    Fields _fields;
};

// ---- Groups, profiles and contacts ----

class ChatGroup {
public:
    struct Fields {
        QString groupId{};
        QString name = QStringLiteral("未命名群聊");
        QString username{};
        QString description{};
        QString announcement{};
        QString joinPolicy = QStringLiteral("invite_only");
        QString searchVisibility = QStringLiteral("hidden");
        QString role = QStringLiteral("member");
        bool operator==(const Fields&) const = default;
    };

    explicit ChatGroup(Fields fields) : _fields(std::move(fields)) {
        _fields.name = shownName(_fields.name);
        _fields.username = shownName(_fields.username);
    }

    static ChatGroup fromJson(const json::Json& object);

    const QString& groupId() const { return _fields.groupId; }
    const QString& name() const { return _fields.name; }
    const QString& username() const { return _fields.username; }
    const QString& description() const { return _fields.description; }
    const QString& announcement() const { return _fields.announcement; }
    const QString& joinPolicy() const { return _fields.joinPolicy; }
    const QString& searchVisibility() const { return _fields.searchVisibility; }
    const QString& role() const { return _fields.role; }
    const Fields& fields() const { return _fields; }

    bool operator==(const ChatGroup&) const = default;

private:
    Fields _fields;
};

class ChatGroupMember {
public:
    struct Fields {
        QString accountId{};
        QString displayName{};
        QString username{};
        QString bio{};
        QString avatarUrl{};
        QString role = QStringLiteral("member");
        QString status = QStringLiteral("active");
        std::optional<QDateTime> mutedUntil{};
        bool operator==(const Fields&) const = default;
    };

    explicit ChatGroupMember(Fields fields) : _fields(std::move(fields)) {
        _fields.displayName = shownName(_fields.displayName);
        _fields.username = shownName(_fields.username);
    }

    static ChatGroupMember fromJson(const json::Json& object);

    const QString& accountId() const { return _fields.accountId; }
    const QString& displayName() const { return _fields.displayName; }
    const QString& username() const { return _fields.username; }
    const QString& bio() const { return _fields.bio; }
    const QString& avatarUrl() const { return _fields.avatarUrl; }
    const QString& role() const { return _fields.role; }
    const QString& status() const { return _fields.status; }
    const std::optional<QDateTime>& mutedUntil() const { return _fields.mutedUntil; }
    // True only while a mute end lies in the future.
    bool isMuted(const QDateTime& now = QDateTime::currentDateTimeUtc()) const;
    const Fields& fields() const { return _fields; }

    bool operator==(const ChatGroupMember&) const = default;

private:
    Fields _fields;
};

class MutualGroupSummary {
public:
    struct Fields {
        QString groupId{};
        QString name = QStringLiteral("未命名群聊");
        qint64 memberCount = 0;
        bool operator==(const Fields&) const = default;
    };

    explicit MutualGroupSummary(Fields fields) : _fields(std::move(fields)) {
        _fields.name = shownName(_fields.name);
    }

    static MutualGroupSummary fromJson(const json::Json& object);

    const QString& groupId() const { return _fields.groupId; }
    const QString& name() const { return _fields.name; }
    qint64 memberCount() const { return _fields.memberCount; }
    const Fields& fields() const { return _fields; }

    bool operator==(const MutualGroupSummary&) const = default;

private:
    Fields _fields;
};

// The public profile of an account: the local one or a contact.
class UserProfile {
public:
    struct Fields {
        QString accountId{};
        QString displayName{};
        QString username{};
        QString bio{};
        QString avatarUrl{};
        std::optional<QDateTime> lastActiveAt{};
        bool online = false;
        QList<MutualGroupSummary> mutualGroups{};
        bool operator==(const Fields&) const = default;
    };

    explicit UserProfile(Fields fields) : _fields(std::move(fields)) {
        _fields.displayName = shownName(_fields.displayName);
        _fields.username = shownName(_fields.username);
    }

    static UserProfile fromJson(const json::Json& object);

    const QString& accountId() const { return _fields.accountId; }
    const QString& displayName() const { return _fields.displayName; }
    const QString& username() const { return _fields.username; }
    const QString& bio() const { return _fields.bio; }
    const QString& avatarUrl() const { return _fields.avatarUrl; }
    const std::optional<QDateTime>& lastActiveAt() const { return _fields.lastActiveAt; }
    bool online() const { return _fields.online; }
    const QList<MutualGroupSummary>& mutualGroups() const { return _fields.mutualGroups; }
    const Fields& fields() const { return _fields; }

    bool operator==(const UserProfile&) const = default;

private:
    Fields _fields;
};

// One confirmed contact.
class ContactSummary {
public:
    struct Fields {
        QString accountId{};
        QString displayName{};
        QString avatarUrl{};
        std::optional<QDateTime> lastActiveAt{};
        bool online = false;
        bool operator==(const Fields&) const = default;
    };

    explicit ContactSummary(Fields fields) : _fields(std::move(fields)) {
        _fields.displayName = shownName(_fields.displayName);
    }

    static ContactSummary fromJson(const json::Json& object);

    const QString& accountId() const { return _fields.accountId; }
    const QString& displayName() const { return _fields.displayName; }
    const QString& avatarUrl() const { return _fields.avatarUrl; }
    const std::optional<QDateTime>& lastActiveAt() const { return _fields.lastActiveAt; }
    bool online() const { return _fields.online; }
    const Fields& fields() const { return _fields; }

    bool operator==(const ContactSummary&) const = default;

private:
    Fields _fields;
};

// The keys a contact is sealed to.
class ContactIdentity {
public:
    struct Fields {
        QByteArray rootPublicKey{};
        QStringList deviceIds{};
        bool operator==(const Fields&) const = default;
    };

    explicit ContactIdentity(Fields fields) : _fields(std::move(fields)) {}

    // "root_public_key" is base64 of either alphabet with padding; a text that does not decode
    // throws FormatError.
    static ContactIdentity fromJson(const json::Json& object);

    const QByteArray& rootPublicKey() const { return _fields.rootPublicKey; }
    const QStringList& deviceIds() const { return _fields.deviceIds; }
    const Fields& fields() const { return _fields; }

    bool operator==(const ContactIdentity&) const = default;

private:
    Fields _fields;
};

// An incoming friend request.
class FriendRequestSummary {
public:
    FriendRequestSummary(QString requestId, QString senderAccountId)
        : _requestId(std::move(requestId)), _senderAccountId(std::move(senderAccountId)) {}

    static FriendRequestSummary fromJson(const json::Json& object);

    const QString& requestId() const { return _requestId; }
    const QString& senderAccountId() const { return _senderAccountId; }

    bool operator==(const FriendRequestSummary&) const = default;

private:
    QString _requestId;
    QString _senderAccountId;
};

// ---- Node, web visitors and calls ----

// The node's self-description; an account can register only with a node that names its domain.
class NodeInfo {
public:
    explicit NodeInfo(QString nodeDomain) : _nodeDomain(std::move(nodeDomain)) {}

    static NodeInfo fromJson(const json::Json& object);

    const QString& nodeDomain() const { return _nodeDomain; }

    bool operator==(const NodeInfo&) const = default;

private:
    QString _nodeDomain;
};

// A conversation with an anonymous web visitor who came through a share link.
class ExternalConversation {
public:
    struct Fields {
        QString conversationId{};
        QString linkId{};
        QString visitorName = QStringLiteral("网页访客");
        QString lastMessage{};
        QDateTime lastMessageAt{};
        qint64 unreadCount = 0;
        bool operator==(const Fields&) const = default;
    };

    explicit ExternalConversation(Fields fields) : _fields(std::move(fields)) {
        _fields.visitorName = shownName(_fields.visitorName);
    }

    static ExternalConversation fromJson(const json::Json& object);

    const QString& conversationId() const { return _fields.conversationId; }
    const QString& linkId() const { return _fields.linkId; }
    const QString& visitorName() const { return _fields.visitorName; }
    const QString& lastMessage() const { return _fields.lastMessage; }
    const QDateTime& lastMessageAt() const { return _fields.lastMessageAt; }
    qint64 unreadCount() const { return _fields.unreadCount; }
    // What a list row shows for the newest message: a call, an attachment kind, or the text.
    QString lastMessagePreview() const;
    const Fields& fields() const { return _fields; }

    bool operator==(const ExternalConversation&) const = default;

private:
    Fields _fields;
};

// One message of a visitor conversation. `sender` is "visitor" or "owner".
class ExternalChatMessage {
public:
    struct Fields {
        QString messageId{};
        QString conversationId{};
        QString sender{};
        QString text{};
        std::optional<ChatAttachment> attachment{};
        QDateTime createdAt{};
        std::optional<QDateTime> expiresAt{};
        bool operator==(const Fields&) const = default;
    };

    explicit ExternalChatMessage(Fields fields) : _fields(std::move(fields)) {}

    // `attachment` is read from `text` at parse time; it is no JSON key.
    static ExternalChatMessage fromJson(const json::Json& object);

    const QString& messageId() const { return _fields.messageId; }
    const QString& conversationId() const { return _fields.conversationId; }
    const QString& sender() const { return _fields.sender; }
    const QString& text() const { return _fields.text; }
    const std::optional<ChatAttachment>& attachment() const { return _fields.attachment; }
    const QDateTime& createdAt() const { return _fields.createdAt; }
    const std::optional<QDateTime>& expiresAt() const { return _fields.expiresAt; }
    const Fields& fields() const { return _fields; }

    bool operator==(const ExternalChatMessage&) const = default;

private:
    Fields _fields;
};

// One share link of the account; `accountHandle` is the path segment of its public URL.
class ExternalLinkSummary {
public:
    struct Fields {
        QString linkId{};
        QString label = QStringLiteral("外链聊天");
        QString accountHandle{};
        bool enabled = false;
        QDateTime createdAt{};
        bool operator==(const Fields&) const = default;
    };

    explicit ExternalLinkSummary(Fields fields) : _fields(std::move(fields)) {}

    static ExternalLinkSummary fromJson(const json::Json& object);

    const QString& linkId() const { return _fields.linkId; }
    const QString& label() const { return _fields.label; }
    const QString& accountHandle() const { return _fields.accountHandle; }
    bool enabled() const { return _fields.enabled; }
    const QDateTime& createdAt() const { return _fields.createdAt; }
    const Fields& fields() const { return _fields; }

    bool operator==(const ExternalLinkSummary&) const = default;

private:
    Fields _fields;
};

// One call-signalling item addressed to this device.
class MediaSignal {
public:
    struct Fields {
        QString signalId{};
        QString mediaSessionId{};
        QString kind = QStringLiteral("audio");
        QString signalType{};
        QString senderAccountId{};
        QString senderDeviceId{};
        QByteArray encryptedPayload{};
        bool operator==(const Fields&) const = default;
    };

    explicit MediaSignal(Fields fields) : _fields(std::move(fields)) {}

    // "encrypted_payload" never fails the parse: a value that is no decodable base64 text
    // gives an empty payload.
    static MediaSignal fromJson(const json::Json& object);

    const QString& signalId() const { return _fields.signalId; }
    const QString& mediaSessionId() const { return _fields.mediaSessionId; }
    const QString& kind() const { return _fields.kind; }
    const QString& signalType() const { return _fields.signalType; }
    const QString& senderAccountId() const { return _fields.senderAccountId; }
    const QString& senderDeviceId() const { return _fields.senderDeviceId; }
    const QByteArray& encryptedPayload() const { return _fields.encryptedPayload; }
    const Fields& fields() const { return _fields; }

    bool operator==(const MediaSignal&) const = default;

private:
    Fields _fields;
};

// A reserved conference or call room. Parsed strictly: every key must be present with its
// type, else FormatError "通话房间资料不完整".
class CallRoomReservation {
public:
    struct Fields {
        QString room{};
        QString kind{};
        bool video = false;
        QDateTime expiresAt{};
        bool operator==(const Fields&) const = default;
    };

    explicit CallRoomReservation(Fields fields) : _fields(std::move(fields)) {}

    static CallRoomReservation fromJson(const json::Json& object);

    const QString& room() const { return _fields.room; }
    const QString& kind() const { return _fields.kind; }
    bool video() const { return _fields.video; }
    const QDateTime& expiresAt() const { return _fields.expiresAt; }
    const Fields& fields() const { return _fields; }

    bool operator==(const CallRoomReservation&) const = default;

private:
    Fields _fields;
};

// The state of a visitor call.
class ExternalCallState {
public:
    struct Fields {
        CallRoomReservation call;
        QString conversationId{};
        QString visitorName = QStringLiteral("匿名用户");
        QString initiatedBy{};
        QString state{};
        bool operator==(const Fields&) const = default;
    };

    explicit ExternalCallState(Fields fields) : _fields(std::move(fields)) {
        _fields.visitorName = shownName(_fields.visitorName);
    }

    // "call" must be an object that parses strictly as a CallRoomReservation.
    static ExternalCallState fromJson(const json::Json& object);

    const CallRoomReservation& call() const { return _fields.call; }
    const QString& conversationId() const { return _fields.conversationId; }
    const QString& visitorName() const { return _fields.visitorName; }
    const QString& initiatedBy() const { return _fields.initiatedBy; }
    const QString& state() const { return _fields.state; }
    const Fields& fields() const { return _fields; }

    bool operator==(const ExternalCallState&) const = default;

private:
    Fields _fields;
};

// The newest client version the node announces.
class AppUpdateInfo {
public:
    struct Fields {
        std::optional<QString> version{};
        std::optional<QString> releaseNotes{};
        std::optional<QString> downloadUrl{};
        bool operator==(const Fields&) const = default;
    };

    explicit AppUpdateInfo(Fields fields) : _fields(std::move(fields)) {}

    static AppUpdateInfo fromJson(const json::Json& object);

    const std::optional<QString>& version() const { return _fields.version; }
    const std::optional<QString>& releaseNotes() const { return _fields.releaseNotes; }
    const std::optional<QString>& downloadUrl() const { return _fields.downloadUrl; }
    const Fields& fields() const { return _fields; }

    bool operator==(const AppUpdateInfo&) const = default;

private:
    Fields _fields;
};

// ---- Results of single operations ----

// The slider puzzle of a registration: its token and the gap position (0 to 100).
class RegistrationCaptcha {
public:
    RegistrationCaptcha(QString token, qint64 target) : _token(std::move(token)), _target(target) {}

    const QString& token() const { return _token; }
    qint64 target() const { return _target; }

    bool operator==(const RegistrationCaptcha&) const = default;

private:
    QString _token;
    qint64 _target;
};

// The account handle the node confirmed when it accepted a registration.
class WalletRegistrationResult {
public:
    explicit WalletRegistrationResult(QString vornAccount) : _vornAccount(std::move(vornAccount)) {}

    const QString& vornAccount() const { return _vornAccount; }

    bool operator==(const WalletRegistrationResult&) const = default;

private:
    QString _vornAccount;
};

// The assistant's answer to a message.
class SupportReply {
public:
    SupportReply(QString reply, QDateTime sentAt)
        : _reply(std::move(reply)), _sentAt(std::move(sentAt)) {}

    const QString& reply() const { return _reply; }
    const QDateTime& sentAt() const { return _sentAt; }

    bool operator==(const SupportReply&) const = default;

private:
    QString _reply;
    QDateTime _sentAt;
};

// ---- The conversation list ----

enum class ConversationType { support, contact, group, external };

// One entry of the workspace's conversation list: the assistant, a contact, a group or a web
// visitor conversation.
class Conversation {
public:
    static Conversation support();
    static Conversation contact(ContactSummary contact);
    static Conversation group(ChatGroup group);
    static Conversation external(ExternalConversation conversation);

    ConversationType type() const;
    // The record of the entry's type; null for the others.
    const ContactSummary* contact() const { return std::get_if<ContactSummary>(&_record); }
    const ChatGroup* group() const { return std::get_if<ChatGroup>(&_record); }
    const ExternalConversation* external() const {
        return std::get_if<ExternalConversation>(&_record);
    }
    // "support", "contact-" + account id, "group-" + group id or "external-" + conversation id.
    QString key() const;

    bool operator==(const Conversation&) const = default;

private:
    using Record = std::variant<std::monostate, ContactSummary, ChatGroup, ExternalConversation>;
    explicit Conversation(Record record) : _record(std::move(record)) {}

    Record _record;
};

} // namespace tav
