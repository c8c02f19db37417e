/*
 * Recognises a voice-call invitation inside a visitor's message and turns it into a room
 * reservation. Parsing goes from cheap to strict: prefix, JSON, member types, room name, expiry.
 * Any failure gives nothing, so the caller can treat the text as an ordinary message.
 */
#include "features/calls/external_call_invite.hpp"

#include "core/errors.hpp"
#include "core/json_reader.hpp"
#include "features/calls/group_call_invite.hpp"

#include <nlohmann/json.hpp>

namespace tav {

namespace {

const QString& invitePrefix() {
    static const QString prefix = QStringLiteral("TAVELIN-EXTERNAL-CALL-V1\n");
    return prefix;
}

} // namespace

// The clock is not consulted: an invite that has run out still parses, and the caller asks
// `expired` separately.
std::optional<ExternalCallInvite> ExternalCallInvite::tryParse(const QString& text) {
    if (!text.startsWith(invitePrefix())) {
        return std::nullopt;
    }
    json::Json object;
    try {
        object = json::parse(text.mid(invitePrefix().size()).toUtf8());
    } catch (const FormatError&) {
        return std::nullopt;
    }
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto room = object.find("room");
    const auto video = object.find("video");
    // The type tests stand before `get` because reading a JSON value as the wrong type throws, and
    // that exception is not caught here.
    if (room == object.end() || !room->is_string() || video == object.end() ||
        !video->is_boolean() || video->get<bool>()) {
        return std::nullopt;
    }
    const QString roomName = json::fromStd(room->get<std::string>());
    if (!isCallRoomName(roomName)) {
        return std::nullopt;
    }
    // An absent expiry reads as the empty text, which is no time.
    const auto expires = object.find("expires_at");
    QString expiresText;
    if (expires != object.end()) {
        if (!expires->is_string()) {
            return std::nullopt;
        }
        expiresText = json::fromStd(expires->get<std::string>());
    }
    const auto expiresAt = json::parseIsoTime(expiresText);
    if (!expiresAt || !expiresAt->isValid()) {
        return std::nullopt;
    }
    return ExternalCallInvite{.room = roomName, .expiresAt = *expiresAt};
}

// The kind "external" keeps this reservation out of group invites:
// GroupCallInvite::fromReservation refuses it.
CallRoomReservation ExternalCallInvite::toReservation() const {
    return CallRoomReservation(
        {.room = room, .kind = QStringLiteral("external"), .video = false, .expiresAt = expiresAt});
}

} // namespace tav
