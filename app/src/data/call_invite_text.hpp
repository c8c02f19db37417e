#pragma once

// The call invitations that travel as message texts. Each begins with a first line that says
// which kind of call it invites to, followed by one JSON object naming the reserved room,
// whether it is a video call and until when it can be joined. Other clients and stored
// histories hold these texts, so their form never changes.

#include <QDateTime>
#include <QString>
#include <optional>

namespace tav {

// "^tavelin-[0-9a-f]{48}$", case-sensitive.
bool isCallRoomName(const QString& room);

namespace call_invite {

// A group call, posted by a member into the group conversation:
// "TAVELIN-CALL-INVITE-V1" and a line feed.
const QString& groupPrefix();
// A web visitor's voice call, written by the node into the visitor conversation:
// "TAVELIN-EXTERNAL-CALL-V1" and a line feed.
const QString& visitorPrefix();

// What every invitation carries after its first line.
struct Fields {
    QString room;
    bool video = false;
    QDateTime expiresAt;

    bool operator==(const Fields&) const = default;
};

// The fields of `text` read as an invitation of `prefix`, or nothing; never throws. The text
// must begin with `prefix`, and the rest must be one JSON object with "room" a call room name,
// "video" a JSON boolean and "expires_at" a time text; members may come in any order and
// members it does not know are ignored. JSON that does not decode, text after the object and a
// member of another type all give nothing. What a kind asks beyond that (a visitor call is
// voice only) is for its reader to check.
std::optional<Fields> read(const QString& text, const QString& prefix);

// `prefix`, then the fields as compact JSON in the order room, video, expires_at (UTC,
// milliseconds).
QString write(const QString& prefix, const Fields& fields);

} // namespace call_invite
} // namespace tav
