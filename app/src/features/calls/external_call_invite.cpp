#include "features/calls/external_call_invite.hpp"

#include "data/call_invite_text.hpp"

namespace tav {

std::optional<ExternalCallInvite> ExternalCallInvite::tryParse(const QString& text) {
    const auto fields = call_invite::read(text, call_invite::visitorPrefix());
    // Visitor calls are voice only: a video flag that is true makes the text something else.
    if (!fields || fields->video) {
        return std::nullopt;
    }
    return ExternalCallInvite{.room = fields->room, .expiresAt = fields->expiresAt};
}

// The kind "external" keeps this reservation out of group invites:
// GroupCallInvite::fromReservation refuses it.
CallRoomReservation ExternalCallInvite::toReservation() const {
    return CallRoomReservation(
        {.room = room, .kind = QStringLiteral("external"), .video = false, .expiresAt = expiresAt});
}

} // namespace tav
