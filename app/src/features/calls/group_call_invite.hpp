#pragma once

// The invitation to a group call: an ordinary group message whose text names the reserved
// room, whether it is a video call and until when it can be joined.

#include "data/call_invite_text.hpp"
#include "data/models.hpp"

#include <QDateTime>
#include <QString>
#include <optional>

namespace tav {

struct GroupCallInvite {
    QString room;
    bool video = false;
    QDateTime expiresAt;

    // "TAVELIN-CALL-INVITE-V1", a line feed, then {"room","video","expires_at"} as compact JSON.
    QString encode() const;
    // The invite of a message text, or nothing: the prefix, then a JSON object with a valid
    // room name, a JSON boolean "video" and a time text "expires_at".
    static std::optional<GroupCallInvite> tryParse(const QString& text);
    // The reservation must be of kind "group" with a valid room name, else
    // FormatError("不是有效的群通话房间").
    static GroupCallInvite fromReservation(const CallRoomReservation& reservation);

    bool expiredAt(const QDateTime& now) const { return expiresAt <= now; }
    bool expired() const { return expiredAt(QDateTime::currentDateTimeUtc()); }
    CallRoomReservation toReservation() const;

    bool operator==(const GroupCallInvite&) const = default;
};

} // namespace tav
