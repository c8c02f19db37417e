#pragma once

// Recognises the call invitations that travel as message texts, so that previews, notices,
// bubbles and searches name exactly the texts that the call windows would open.

#include <QDateTime>
#include <QString>
#include <optional>

namespace tav {

// Whether `text` is a group call invitation (read as the call windows read it), and then
// whether it is a video call.
std::optional<bool> groupCallInviteVideo(const QString& text);

// Whether `text` is a visitor (voice) call invitation.
bool isVisitorCallInvite(const QString& text);

// A call invitation read from a message text: the room it reserves and until when.
struct CallInvitation {
    enum class Kind { group, visitor };
    Kind kind = Kind::group;
    QString room;
    bool video = false;
    QDateTime expiresAt;

    // An invitation whose expiry is not later than `now` can no longer be joined.
    bool expiredAt(const QDateTime& now) const { return expiresAt <= now; }

    bool operator==(const CallInvitation&) const = default;
};

// The invitation of `text`: a group call invitation first, else a visitor call invitation.
std::optional<CallInvitation> parseCallInvitation(const QString& text);

} // namespace tav
