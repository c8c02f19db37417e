/*
 * Checks the group call invitation as text and as a room reservation. Encoding is compared
 * character by character and then parsed back, while a table of altered texts shows which ones are
 * refused. Conversion from a reservation is tested in both directions, with a FormatError for
 * reservations that are not group rooms. Expiry is kept separate from parsing, so an old
 * invitation can still be read and recognised as expired.
 */
#include "features/calls/group_call_invite.hpp"

#include "core/errors.hpp"

#include <gtest/gtest.h>

namespace tav {
namespace {

const QString kRoom = QStringLiteral("tavelin-") + QString(48, QLatin1Char('a'));
// The line feed belongs to the prefix. trimmed() strips it again for the case that lacks one.
const QString kPrefix = QStringLiteral("TAVELIN-CALL-INVITE-V1\n");

TEST(GroupCallInvite, EncodesTheTextOtherClientsRead) {
    // The 250 milliseconds are deliberate: an encoder that wrote whole seconds would fail both the
    // text comparison and the round trip.
    const GroupCallInvite invite{
        .room = kRoom,
        .video = true,
        .expiresAt =
            QDateTime::fromString(QStringLiteral("2026-03-01T08:30:00.250Z"), Qt::ISODateWithMs)};
    const QString text = invite.encode();
    // An exact comparison fixes the member order, the missing spaces and the three-digit fraction,
    // not just the values.
    EXPECT_EQ(text,
              kPrefix + QStringLiteral(R"({"room":")") + kRoom +
                  QStringLiteral(R"(","video":true,"expires_at":"2026-03-01T08:30:00.250Z"})"));
    EXPECT_EQ(GroupCallInvite::tryParse(text), invite);
}

TEST(GroupCallInvite, ParsesOnlyWellFormedInvitations) {
    // An hour from now, so the unexpired case holds whenever the test runs. This format has no
    // milliseconds, so parsing must also accept a time without a fraction.
    const QString later = QDateTime::currentDateTimeUtc().addSecs(3600).toString(Qt::ISODate);
    const QString past = QStringLiteral("2020-01-01T00:00:00Z");
    auto body = [](const QString& room, const QString& video, const QString& expires) {
        // The video argument goes in unquoted, so a case can pass a JSON literal such as false or
        // a quoted text such as "true".
        return QStringLiteral(R"({"room":"%1","video":%2,"expires_at":"%3"})")
            .arg(room, video, expires);
    };
    struct Case {
        const char* name;
        QString text;
        bool parses;
        bool expired;
    };
    // The upper-case case restores the small prefix, so the 48 letters after it are the sole
    // fault. left(40) keeps the 8 characters of the prefix and 32 of the 48 letters.
    const Case cases[] = {
        {"voice call", kPrefix + body(kRoom, "false", later), true, false},
        {"past expiry still parses", kPrefix + body(kRoom, "true", past), true, true},
        {"video given as text", kPrefix + body(kRoom, R"("true")", later), false, false},
        {"prefix alone", kPrefix, false, false},
        {"prefix and invalid JSON", kPrefix + QStringLiteral("{\"room\":"), false, false},
        {"JSON that is no object", kPrefix + QStringLiteral("[1,2]"), false, false},
        {"upper-case room",
         kPrefix + body(kRoom.toUpper().replace("TAVELIN", "tavelin"), "true", later), false,
         false},
        {"short room", kPrefix + body(kRoom.left(40), "true", later), false, false},
        {"expiry not a time", kPrefix + body(kRoom, "true", "soon"), false, false},
        {"no line feed", kPrefix.trimmed() + body(kRoom, "true", later), false, false},
        {"plain text", QStringLiteral("明天一起开会"), false, false},
    };
    for (const Case& c : cases) {
        const auto invite = GroupCallInvite::tryParse(c.text);
        EXPECT_EQ(invite.has_value(), c.parses) << c.name;
        // Refused texts have no invitation to look at, so the expired column of their rows is not
        // read.
        if (invite) {
            EXPECT_EQ(invite->room, kRoom) << c.name;
            EXPECT_EQ(invite->expired(), c.expired) << c.name;
        }
    }
}

TEST(GroupCallInvite, ComesOnlyFromGroupRoomsAndGoesBack) {
    const QDateTime expiry = QDateTime::currentDateTimeUtc().addSecs(600);
    const CallRoomReservation group(
        {.room = kRoom, .kind = "group", .video = false, .expiresAt = expiry});
    const GroupCallInvite invite = GroupCallInvite::fromReservation(group);
    EXPECT_EQ(invite.toReservation(), group);

    // One fault each: the first has a valid room of the wrong kind, the second the right kind with
    // an upper-case room.
    const CallRoomReservation refused[] = {
        CallRoomReservation({.room = kRoom, .kind = "direct", .video = false, .expiresAt = expiry}),
        CallRoomReservation(
            {.room = kRoom.toUpper(), .kind = "group", .video = true, .expiresAt = expiry}),
    };
    for (const CallRoomReservation& reservation : refused) {
        try {
            GroupCallInvite::fromReservation(reservation);
            // Reached only when nothing was thrown. An exception of another type is not caught
            // below and fails the test as well.
            ADD_FAILURE() << reservation.kind().toStdString();
        } catch (const FormatError& error) {
            EXPECT_EQ(error.message(), QStringLiteral("不是有效的群通话房间"));
        }
    }
}

TEST(GroupCallInvite, IsExpiredFromItsExpiryOn) {
    const QDateTime expiry = QDateTime::currentDateTimeUtc();
    const GroupCallInvite invite{.room = kRoom, .video = false, .expiresAt = expiry};
    // Tested at one millisecond before, at and after the expiry, which shows that the expiry
    // instant already counts as expired.
    EXPECT_FALSE(invite.expiredAt(expiry.addMSecs(-1)));
    EXPECT_TRUE(invite.expiredAt(expiry));
    EXPECT_TRUE(invite.expiredAt(expiry.addMSecs(1)));
}

} // namespace
} // namespace tav
