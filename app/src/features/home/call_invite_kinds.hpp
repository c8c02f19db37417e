#pragma once

// Recognises the call invitations that travel as message texts, so that previews, notices and
// searches can name them without parsing the whole invitation.

#include <QString>
#include <optional>

namespace tav {

// Whether `text` is a group call invitation ("TAVELIN-CALL-INVITE-V1", a line feed and its
// JSON object with a valid room, expiry and video flag), and then whether it is a video call.
std::optional<bool> groupCallInviteVideo(const QString& text);

// Whether `text` is a visitor (voice) call invitation.
bool isVisitorCallInvite(const QString& text);

} // namespace tav
