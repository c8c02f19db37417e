#pragma once

// The invitation to a web visitor's voice call: the node writes it into the visitor
// conversation when either side starts a call, naming the reserved room and until when it can
// be joined. This client only reads it.

#include "data/models.hpp"

#include <QDateTime>
#include <QString>
#include <optional>

namespace tav {

struct ExternalCallInvite {
    QString room;
    QDateTime expiresAt;

    // The invite of a message text, or nothing: "TAVELIN-EXTERNAL-CALL-V1", a line feed, then
    // a JSON object with a valid room name, "video" exactly false and a time text
    // "expires_at". Visitor calls are voice only, so a video flag that is true or missing
    // makes the text something else.
    static std::optional<ExternalCallInvite> tryParse(const QString& text);

    bool expiredAt(const QDateTime& now) const { return expiresAt <= now; }
    bool expired() const { return expiredAt(QDateTime::currentDateTimeUtc()); }
    // A voice reservation of kind "external".
    CallRoomReservation toReservation() const;

    bool operator==(const ExternalCallInvite&) const = default;
};

} // namespace tav
