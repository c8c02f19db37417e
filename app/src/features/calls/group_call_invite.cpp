/*
 * Converts group-call invitations between a room reservation and the text of a chat message. A
 * sender goes from fromReservation to `encode`, a receiver from tryParse to toReservation, and
 * room, video flag and expiry survive the round trip. Incoming text that does not fit gives
 * nothing, while an unsuitable reservation throws.
 */
#include "features/calls/group_call_invite.hpp"

#include "core/errors.hpp"
#include "core/json_reader.hpp"

#include <QRegularExpression>
#include <nlohmann/json.hpp>

namespace tav {

namespace {

const QString& invitePrefix() {
    static const QString prefix = QStringLiteral("TAVELIN-CALL-INVITE-V1\n");
    return prefix;
}

} // namespace

// The pattern is built on the first call and shared afterwards. External invites use the same
// check, so a change here affects both kinds.
bool isCallRoomName(const QString& room) {
    static const QRegularExpression pattern(QStringLiteral("^tavelin-[0-9a-f]{48}$"));
    return pattern.match(room).hasMatch();
}

// The room name is written unchecked, and tryParse gives nothing for a malformed one. Building the
// invite with fromReservation rules that out.
QString GroupCallInvite::encode() const {
    json::Json object;
    object["room"] = json::toStd(room);
    object["video"] = video;
    object["expires_at"] = json::toStd(json::toIsoUtc(expiresAt));
    return invitePrefix() + QString::fromUtf8(json::dump(object));
}

std::optional<GroupCallInvite> GroupCallInvite::tryParse(const QString& text) {
    if (!text.startsWith(invitePrefix())) {
        return std::nullopt;
    }
    json::Json object;
    try {
        object = json::parse(text.mid(invitePrefix().size()).toUtf8());
    } catch (const FormatError&) {
        return std::nullopt;
    }
    // Valid JSON need not be an object: after the prefix, `[]` or `5` parses without error and is
    // turned away here.
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto room = object.find("room");
    const auto video = object.find("video");
    const auto expires = object.find("expires_at");
    if (room == object.end() || !room->is_string() || video == object.end() ||
        !video->is_boolean() || expires == object.end() || !expires->is_string()) {
        return std::nullopt;
    }
    GroupCallInvite invite;
    invite.room = json::fromStd(room->get<std::string>());
    if (!isCallRoomName(invite.room)) {
        return std::nullopt;
    }
    const auto expiresAt = json::parseIsoTime(json::fromStd(expires->get<std::string>()));
    if (!expiresAt || !expiresAt->isValid()) {
        return std::nullopt;
    }
    // Both values are kept, unlike in an external invite, where true makes the text no invite at
    // all.
    invite.video = video->get<bool>();
    invite.expiresAt = *expiresAt;
    return invite;
}

GroupCallInvite GroupCallInvite::fromReservation(const CallRoomReservation& reservation) {
    if (reservation.kind() != QLatin1String("group") || !isCallRoomName(reservation.room())) {
        throw FormatError(QStringLiteral("不是有效的群通话房间"));
    }
    return GroupCallInvite{.room = reservation.room(),
                           .video = reservation.video(),
                           .expiresAt = reservation.expiresAt()};
}

CallRoomReservation GroupCallInvite::toReservation() const {
    return CallRoomReservation(
        {.room = room, .kind = QStringLiteral("group"), .video = video, .expiresAt = expiresAt});
}

} // namespace tav
