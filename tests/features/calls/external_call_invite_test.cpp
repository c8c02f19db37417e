// The visitor call invitation read from a visitor conversation's message texts.

#include "features/calls/external_call_invite.hpp"

#include <QTimeZone>
#include <gtest/gtest.h>

using namespace tav;

namespace {

// After the hyphen come 24 letters and 24 digits, 48 characters in all. Upper-casing the room
// changes the letters and the prefix but not the nines.
const QString kRoom =
    QStringLiteral("tavelin-") + QString(24, QLatin1Char('a')) + QString(24, QLatin1Char('9'));

// Puts the marker and its line feed before the JSON. Cases about a wrong marker or a missing line
// feed build their text by hand instead.
QString framed(const QString& json) {
    return QStringLiteral("TAVELIN-EXTERNAL-CALL-V1\n") + json;
}

TEST(ExternalCallInviteTest, ReadsOnlyVoiceInvitationsWithARoomAndATime) {
    const QDateTime expiry(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc());
    // Wraps the result in an optional, so that accepted and refused cases share one expected type
    // and one comparison.
    const auto invite = [&](QDateTime at) {
        return std::optional<ExternalCallInvite>(ExternalCallInvite{kRoom, std::move(at)});
    };
    // The two fragments are joined in different orders, or one is left out, so that a refused case
    // differs from the accepted text in one respect.
    const QString room = QStringLiteral("\"room\":\"%1\"").arg(kRoom);
    const QString when = QStringLiteral("\"expires_at\":\"2026-03-01T12:00:00.000Z\"");
    struct Case {
        const char* name;
        QString text;
        std::optional<ExternalCallInvite> expected;
    };
    // An offset time must be read as an instant: 20:00 at +08:00 is 12:00 UTC, which equals the
    // expiry above. In the array case, section(':', 1) keeps what follows the first colon, so the
    // text is valid JSON holding one quoted room. The group case has an acceptable body under
    // another marker, so the marker alone must refuse it.
    const QList<Case> cases = {
        {"voice", framed("{" + room + ",\"video\":false," + when + "}"), invite(expiry)},
        {"members in another order", framed("{" + when + ",\"video\":false," + room + "}"),
         invite(expiry)},
        {"time with an offset",
         framed("{" + room + ",\"video\":false,\"expires_at\":\"2026-03-01T20:00:00+08:00\"}"),
         invite(expiry)},
        {"video true", framed("{" + room + ",\"video\":true," + when + "}"), std::nullopt},
        {"video absent", framed("{" + room + "," + when + "}"), std::nullopt},
        {"video null", framed("{" + room + ",\"video\":null," + when + "}"), std::nullopt},
        {"video as text", framed("{" + room + ",\"video\":\"false\"," + when + "}"), std::nullopt},
        {"expiry absent", framed("{" + room + ",\"video\":false}"), std::nullopt},
        {"expiry not a time", framed("{" + room + ",\"video\":false,\"expires_at\":\"tomorrow\"}"),
         std::nullopt},
        {"expiry a number", framed("{" + room + ",\"video\":false,\"expires_at\":1767225600}"),
         std::nullopt},
        {"room upper-case",
         framed("{\"room\":\"" + kRoom.toUpper() + "\",\"video\":false," + when + "}"),
         std::nullopt},
        {"room too short",
         framed("{\"room\":\"" + kRoom.chopped(1) + "\",\"video\":false," + when + "}"),
         std::nullopt},
        {"room absent", framed("{\"video\":false," + when + "}"), std::nullopt},
        {"JSON array", framed("[" + room.section(':', 1) + "]"), std::nullopt},
        {"broken JSON", framed("{" + room + ",\"video\":false,"), std::nullopt},
        {"no line feed",
         QStringLiteral("TAVELIN-EXTERNAL-CALL-V1") + "{" + room + ",\"video\":false," + when + "}",
         std::nullopt},
        {"group invitation",
         QStringLiteral("TAVELIN-CALL-INVITE-V1\n{") + room + ",\"video\":false," + when + "}",
         std::nullopt},
        {"plain text", QStringLiteral("语音通话"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExternalCallInvite::tryParse(c.text), c.expected);
    }
}

TEST(ExternalCallInviteTest, ExpiresAtItsTimeAndReservesAVoiceRoom) {
    const QDateTime expiry(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc());
    const ExternalCallInvite invite{kRoom, expiry};
    // The expiry instant itself counts as expired: 11:59:59.999 is still valid, 12:00:00.000 is
    // not.
    EXPECT_FALSE(invite.expiredAt(expiry.addMSecs(-1)));
    EXPECT_TRUE(invite.expiredAt(expiry));
    // The invitation is built from a room and a time alone, so the conversion has to supply the
    // kind and the false video flag.
    EXPECT_EQ(invite.toReservation(), CallRoomReservation({.room = kRoom,
                                                           .kind = QStringLiteral("external"),
                                                           .video = false,
                                                           .expiresAt = expiry}));
}

} // namespace
