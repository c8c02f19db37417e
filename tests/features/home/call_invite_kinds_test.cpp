// Call invitations read from message texts: which kind, which room, and until when.

#include "features/home/call_invite_kinds.hpp"

#include "features/calls/group_call_invite.hpp"

#include <QTimeZone>
#include <gtest/gtest.h>

using namespace tav;

namespace {

// The prefix and 48 zeros make a room name of 56 characters, which parseCallInvitation must give
// back unchanged in the accepted rows.
const QString kRoom = QStringLiteral("tavelin-") + QString(48, QLatin1Char('0'));

// The marker stands alone on the first line and the JSON follows it. The "plain text" row goes
// without this helper, so it has a marker but neither line break nor JSON.
QString framed(const char* prefix, const QString& json) {
    return QString::fromLatin1(prefix) + QLatin1Char('\n') + json;
}

// The video value goes in without quotes: true becomes a JSON boolean, while a caller that passes
// its own quotes gets a JSON string, as the "video as text" row does.
QString object(const QString& room, const QString& video, const QString& expires) {
    return QStringLiteral("{\"room\":\"%1\",\"video\":%2,\"expires_at\":\"%3\"}")
        .arg(room, video, expires);
}

TEST(CallInviteKindsTest, ParsesTheRoomKindAndExpiry) {
    const QString when = QStringLiteral("2026-03-01T12:00:00.000Z");
    // Built from numbers rather than parsed from the text above, so the expected time does not
    // depend on the parser under test.
    const QDateTime expiry(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc());
    using Kind = CallInvitation::Kind;
    struct Case {
        const char* name;
        QString text;
        std::optional<CallInvitation> expected;
    };
    // The marker decides the kind and also what is allowed: the same JSON with video true is a
    // group call under the first marker and nothing at all under the visitor one. A rejected row
    // expects an empty optional, not an invitation with defaults.
    const QList<Case> cases = {
        {"group video", framed("TAVELIN-CALL-INVITE-V1", object(kRoom, "true", when)),
         CallInvitation{Kind::group, kRoom, true, expiry}},
        {"group voice", framed("TAVELIN-CALL-INVITE-V1", object(kRoom, "false", when)),
         CallInvitation{Kind::group, kRoom, false, expiry}},
        {"visitor", framed("TAVELIN-EXTERNAL-CALL-V1", object(kRoom, "false", when)),
         CallInvitation{Kind::visitor, kRoom, false, expiry}},
        {"visitor video", framed("TAVELIN-EXTERNAL-CALL-V1", object(kRoom, "true", when)),
         std::nullopt},
        {"room of upper-case digits",
         framed("TAVELIN-CALL-INVITE-V1", object(kRoom.toUpper(), "true", when)), std::nullopt},
        {"video as text", framed("TAVELIN-CALL-INVITE-V1", object(kRoom, "\"true\"", when)),
         std::nullopt},
        {"no time", framed("TAVELIN-CALL-INVITE-V1", object(kRoom, "true", "soon")), std::nullopt},
        {"broken JSON", framed("TAVELIN-CALL-INVITE-V1", "{\"room\":"), std::nullopt},
        {"plain text", QStringLiteral("TAVELIN-CALL-INVITE-V1"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseCallInvitation(c.text), c.expected);
    }
}

// Bubbles, previews and notices name a text a group call only when the call window would open
// it, so a bubble never offers a call that joining then refuses.
TEST(CallInviteKindsTest, NamesExactlyTheGroupCallsTheCallWindowOpens) {
    // Apart from the first, these are borderline spellings: hour 24, a space for the "T", no
    // offset, no time, a leading space, 30 February, second 60 and an offset of 24 hours. The list
    // does not say which of them are accepted.
    const char* const times[] = {
        "2026-03-01T12:00:00.000Z", "2026-03-01T24:00:00Z", "2026-03-01 12:00:00Z",
        "2026-03-01T12:00:00",      "2026-03-01",           " 2026-03-01T12:00:00Z",
        "2026-02-30T12:00:00Z",     "2026-03-01T12:00:60Z", "2026-03-01T12:00:00+24:00",
    };
    for (const char* time : times) {
        SCOPED_TRACE(time);
        const QString text = framed("TAVELIN-CALL-INVITE-V1", object(kRoom, "true", time));
        // The call window's own parser is the reference, so a date rule changed in just one of the
        // parsers fails here.
        const bool opens = GroupCallInvite::tryParse(text).has_value();
        EXPECT_EQ(parseCallInvitation(text).has_value(), opens);
        // Compares presence, not the value: a voice call gives false, which is still a group call.
        EXPECT_EQ(groupCallInviteVideo(text).has_value(), opens);
    }
}

// The expiry instant itself counts as expired: at 11:59:59.999 the invitation still holds, at
// 12:00:00.000 it does not. The time is passed in, so no clock is involved.
TEST(CallInviteKindsTest, AnInvitationExpiresAtItsExpiryTime) {
    const QDateTime expiry(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc());
    const CallInvitation invitation{CallInvitation::Kind::group, kRoom, true, expiry};
    EXPECT_FALSE(invitation.expiredAt(expiry.addMSecs(-1)));
    EXPECT_TRUE(invitation.expiredAt(expiry));
    EXPECT_TRUE(invitation.expiredAt(expiry.addSecs(3600)));
}

} // namespace
