// Node, web-visitor and call records.

#include "data/models.hpp"

#include "core/errors.hpp"
#include "data/call_invite_text.hpp"
#include "data/models_internal.hpp"

#include <nlohmann/json.hpp>

namespace tav {

namespace {

// Builds node, web-visitor, call and update records from JSON. Several parsers fill a Fields value
// member by member and move it into the record. The call room is stricter: a missing or wrongly
// typed member throws FormatError with the one message below, and ExternalCallState is bound by
// the same rule because it parses its nested room first. Visitor messages reuse the marker parsing
// of ChatAttachment, at load for a chat message and on each call for a conversation preview.
const QString kRoomIncomplete = QStringLiteral("通话房间资料不完整");

// The member under `key` when it has the type `check` accepts; else the room is incomplete.
template <typename Check>
const json::Json& strictMember(const json::Json& object, const char* key, Check check) {
    const auto it = object.find(key);
    // The end() test has to come first, since check dereferences the iterator. The returned
    // reference points into object and is valid only while that object lives unchanged.
    if (it == object.end() || !check(*it)) {
        throw FormatError(kRoomIncomplete);
    }
    return *it;
}

bool isText(const json::Json& value) {
    // Tests the type alone, so an empty text passes as a room member.
    return value.is_string();
}

} // namespace

NodeInfo NodeInfo::fromJson(const json::Json& object) {
    NodeInfo info(json::readString(object, "node_domain"));
    for (const char* key : {"node_id", "version", "jitsi_url"}) {
        // Called only for the check; none of these three values is stored in the record.
        json::checkString(object, key);
    }
    // "capabilities" is a list of texts when it is an array and ignored otherwise; a list
    // reader drops wrong members, so it can never fail and nothing of it is kept.
    return info;
}

ExternalConversation ExternalConversation::fromJson(const json::Json& object) {
    Fields fields;
    fields.conversationId = json::readString(object, "conversation_id");
    fields.linkId = json::readString(object, "link_id");
    fields.visitorName = json::readString(object, "visitor_name", fields.visitorName);
    fields.lastMessage = json::readString(object, "last_message");
    fields.lastMessageAt = records::readTimeOrNow(object, "last_message_at");
    fields.unreadCount = json::readInt(object, "unread_count");
    return ExternalConversation(std::move(fields));
}

QString ExternalConversation::lastMessagePreview() const {
    // The list names a visitor call by the invitation's first line, which the node writes.
    if (_fields.lastMessage.startsWith(call_invite::visitorPrefix())) {
        return QStringLiteral("[语音通话]");
    }
    if (const auto attachment = ChatAttachment::tryParse(_fields.lastMessage)) {
        return attachment->previewLabel();
    }
    return _fields.lastMessage;
}

ExternalChatMessage ExternalChatMessage::fromJson(const json::Json& object) {
    Fields fields;
    fields.messageId = json::readString(object, "message_id");
    fields.conversationId = json::readString(object, "conversation_id");
    fields.sender = json::readString(object, "sender");
    fields.text = json::readString(object, "text");
    // Needs fields.text, so it has to follow the line that reads it. The marker stays in text as
    // well, and a plain message leaves attachment unset.
    fields.attachment = ChatAttachment::tryParse(fields.text);
    fields.createdAt = records::readTimeOrNow(object, "created_at");
    // No current-time fallback here, unlike created_at: a message without an expiry must not look
    // as if it ran out on arrival.
    fields.expiresAt = json::readTime(object, "expires_at");
    return ExternalChatMessage(std::move(fields));
}

ExternalLinkSummary ExternalLinkSummary::fromJson(const json::Json& object) {
    Fields fields;
    fields.linkId = json::readString(object, "link_id");
    fields.label = json::readString(object, "label", fields.label);
    fields.accountHandle = json::readString(object, "account_handle");
    fields.enabled = json::readBool(object, "enabled");
    // A link without a readable creation time takes the time of parsing, so the value can differ
    // between loads.
    fields.createdAt = records::readTimeOrNow(object, "created_at");
    return ExternalLinkSummary(std::move(fields));
}

MediaSignal MediaSignal::fromJson(const json::Json& object) {
    Fields fields;
    fields.signalId = json::readString(object, "signal_id");
    fields.mediaSessionId = json::readString(object, "media_session_id");
    fields.kind = json::readString(object, "kind", fields.kind);
    fields.signalType = json::readString(object, "signal_type");
    fields.senderAccountId = json::readString(object, "sender_account_id");
    fields.senderDeviceId = json::readString(object, "sender_device_id");
    // A payload that does not decode gives empty bytes and the signal is still built, so users of
    // the record must expect an empty payload. MailboxMessage throws in the same case.
    fields.encryptedPayload = records::readLenientBase64(object, "encrypted_payload");
    // These members are checked but not kept in the record.
    for (const char* key : {"target_account_id", "target_device_id", "created_at", "expires_at"}) {
        json::checkString(object, key);
    }
    return MediaSignal(std::move(fields));
}

CallRoomReservation CallRoomReservation::fromJson(const json::Json& object) {
    if (!object.is_object()) {
        throw FormatError(kRoomIncomplete);
    }
    // room and kind are references into object; their texts are copied only when the reservation
    // is built at the end.
    const auto& room = strictMember(object, "room", isText);
    const auto& kind = strictMember(object, "kind", isText);
    const auto& video =
        strictMember(object, "video", [](const json::Json& v) { return v.is_boolean(); });
    // The result is dropped on purpose: service_url must be present as a text, but the reservation
    // does not carry it.
    strictMember(object, "service_url", isText);
    const auto expiresAt = json::parseIsoTime(
        json::fromStd(strictMember(object, "expires_at", isText).get_ref<const std::string&>()));
    // The second hurdle for expires_at: a text such as "soon" passes isText but is no time, and
    // fails with the same message as a missing member.
    if (!expiresAt) {
        throw FormatError(kRoomIncomplete);
    }
    return CallRoomReservation({
        .room = json::fromStd(room.get_ref<const std::string&>()),
        .kind = json::fromStd(kind.get_ref<const std::string&>()),
        .video = video.get<bool>(),
        .expiresAt = *expiresAt,
    });
}

ExternalCallState ExternalCallState::fromJson(const json::Json& object) {
    json::requireObject(object);
    const auto call = object.find("call");
    if (call == object.end() || !call->is_object()) {
        throw FormatError(kRoomIncomplete);
    }
    // The room is parsed before the other members, so a bad room ends the parse at once. The
    // members below come from the outer object, not from call.
    Fields fields{.call = CallRoomReservation::fromJson(*call)};
    fields.conversationId = json::readString(object, "conversation_id");
    fields.visitorName = json::readString(object, "visitor_name", fields.visitorName);
    fields.initiatedBy = json::readString(object, "initiated_by");
    fields.state = json::readString(object, "state");
    return ExternalCallState(std::move(fields));
}

AppUpdateInfo AppUpdateInfo::fromJson(const json::Json& object) {
    // The three members are read independently and none is required here, so users must test each
    // before use.
    return AppUpdateInfo({
        .version = json::readOptionalString(object, "version"),
        .releaseNotes = json::readOptionalString(object, "release_notes"),
        .downloadUrl = json::readOptionalString(object, "download_url"),
    });
}

} // namespace tav
