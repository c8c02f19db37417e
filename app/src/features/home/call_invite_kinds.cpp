/*
 * Tries a message text against the group and the visitor invitation parsers and reduces whatever
 * matches to the few fields its callers need.
 */
#include "features/home/call_invite_kinds.hpp"

#include "features/calls/external_call_invite.hpp"
#include "features/calls/group_call_invite.hpp"

namespace tav {

bool isVisitorCallInvite(const QString& text) {
    return ExternalCallInvite::tryParse(text).has_value();
}

std::optional<bool> groupCallInviteVideo(const QString& text) {
    // The condition tests whether the text parsed, not the flag: a voice call gives an optional
    // holding false, other text an empty one. Callers must not confuse the two.
    if (const auto invite = GroupCallInvite::tryParse(text)) {
        return invite->video;
    }
    return std::nullopt;
}

std::optional<CallInvitation> parseCallInvitation(const QString& text) {
    if (const auto invite = GroupCallInvite::tryParse(text)) {
        // No expiry check happens here; callers ask `expiredAt`.
        return CallInvitation{.kind = CallInvitation::Kind::group,
                              .room = invite->room,
                              .video = invite->video,
                              .expiresAt = invite->expiresAt};
    }
    if (const auto invite = ExternalCallInvite::tryParse(text)) {
        return CallInvitation{.kind = CallInvitation::Kind::visitor,
                              .room = invite->room,
                              .video = false,
                              .expiresAt = invite->expiresAt};
    }
    return std::nullopt;
}

} // namespace tav
