/*
 * Converts a group call invitation between its message text, its struct and a room reservation.
 * The text format itself is handled by call_invite, with the group prefix passed for both writing
 * and reading, so the two directions stay in step.
 */
#include "features/calls/group_call_invite.hpp"

#include "core/errors.hpp"

namespace tav {

QString GroupCallInvite::encode() const {
    return call_invite::write(call_invite::groupPrefix(),
                              {.room = room, .video = video, .expiresAt = expiresAt});
}

std::optional<GroupCallInvite> GroupCallInvite::tryParse(const QString& text) {
    const auto fields = call_invite::read(text, call_invite::groupPrefix());
    if (!fields) {
        return std::nullopt;
    }
    return GroupCallInvite{
        .room = fields->room, .video = fields->video, .expiresAt = fields->expiresAt};
}

// Throws where tryParse returns nothing: message text may be anything, while a reservation of the
// wrong kind must not become an invitation. The room name is checked here because encode does not
// check it.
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
