// The call invitations read from message texts, for group calls and visitor calls alike: one
// reader with the kind's first line as its parameter.

#include "data/call_invite_text.hpp"

#include <QTimeZone>
#include <gtest/gtest.h>

using namespace tav;

namespace {

// 40 zeros and 8 more digits give the 48 that a room name needs after its prefix. The letters
// among the last digits matter: the upper-case and Cyrillic cases below change letters, and would
// change nothing in the digits of a room made of zeros.
const QString kRoom = QStringLiteral("tavelin-") + QString(40, u'0') + QStringLiteral("9abcdef1");
// The same instant as `kExpiry`, spelled as the writer spells it, with milliseconds and Z; the
// write test compares that text exactly.
const QString kWhen = QStringLiteral("2026-03-01T12:00:00.000Z");
const QDateTime kExpiry(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc());

// Builds the JSON by hand rather than with a library, so that broken objects can be made too.
// `video` goes in without quotes, which lets a case pass null, 1 or a quoted "true"; `more` lands
// before the closing brace and has to bring its own leading comma.
QString object(const QString& room, const QString& video, const QString& expires,
               const QString& more = {}) {
    return QStringLiteral(R"({"room":"%1","video":%2,"expires_at":"%3"%4})")
        .arg(room, video, expires, more);
}

// Runs the same table once for each kind of call. The reader is told which first line to expect,
// so a valid text of one kind must be refused when read as the other.
TEST(CallInviteText, ReadsTheFieldsAfterEitherFirstLineAndRefusesEverythingElse) {
    using call_invite::Fields;
    const Fields video{kRoom, true, kExpiry};
    const Fields voice{kRoom, false, kExpiry};
    for (const QString& prefix : {call_invite::groupPrefix(), call_invite::visitorPrefix()}) {
        const QString other = prefix == call_invite::groupPrefix() ? call_invite::visitorPrefix()
                                                                   : call_invite::groupPrefix();
        // The cases put their own endings after this: nothing, a carriage return with the line
        // feed, or one more character.
        const QString line = prefix.chopped(1); // without its line feed
        const QString valid = prefix + object(kRoom, "true", kWhen);
        struct Case {
            const char* name;
            QString text;
            std::optional<Fields> expected;
        };
        // Built anew for each prefix, since the texts depend on it. Most refused texts differ from
        // a valid one in a single point, so that a refusal can be traced to one rule. The numeric
        // expiry 1772366400, for instance, is the very instant of `kWhen` in seconds and fails for
        // its type alone. The text cut at 20 characters after the prefix loses 9 to the opening of
        // the object and keeps 11 of the room, "tavelin-000".
        const QList<Case> cases = {
            {"video call", valid, video},
            {"voice call", prefix + object(kRoom, "false", kWhen), voice},
            {"members in another order",
             prefix + QStringLiteral(R"({"expires_at":"%1","video":false,"room":"%2"})")
                          .arg(kWhen, kRoom),
             voice},
            {"time with an offset", prefix + object(kRoom, "true", "2026-03-01T20:00:00+08:00"),
             video},
            {"white space around the object", prefix + " " + object(kRoom, "true", kWhen) + "\n",
             video},
            // Other clients may add members; what this client reads stays the same.
            {"extra members",
             prefix + object(kRoom, "true", kWhen, R"(,"caller":"小明","hops":[1,{"a":null}])"),
             video},
            // Truncated.
            {"first line alone", prefix, std::nullopt},
            {"first line without its line feed", line + object(kRoom, "true", kWhen), std::nullopt},
            {"first line cut short", line.chopped(3), std::nullopt},
            {"object cut short", valid.chopped(1), std::nullopt},
            {"object cut in the room", valid.left(prefix.size() + 20), std::nullopt},
            {"empty text", QString(), std::nullopt},
            // Over-long.
            {"room one digit too long", prefix + object(kRoom + "0", "true", kWhen), std::nullopt},
            {"room one digit too short", prefix + object(kRoom.chopped(1), "true", kWhen),
             std::nullopt},
            {"first line with one more character", line + "0\n" + object(kRoom, "true", kWhen),
             std::nullopt},
            {"text after the object", valid + "{}", std::nullopt},
            {"a second object", valid + "\n" + object(kRoom, "true", kWhen), std::nullopt},
            // Wrong first line.
            {"the other kind's first line", other + object(kRoom, "true", kWhen), std::nullopt},
            {"first line in lower case", prefix.toLower() + object(kRoom, "true", kWhen),
             std::nullopt},
            {"space before the first line", " " + valid, std::nullopt},
            {"carriage return and line feed", line + "\r\n" + object(kRoom, "true", kWhen),
             std::nullopt},
            // Members missing or of another type.
            {"no expiry", prefix + QStringLiteral(R"({"room":"%1","video":true})").arg(kRoom),
             std::nullopt},
            {"no video flag",
             prefix + QStringLiteral(R"({"room":"%1","expires_at":"%2"})").arg(kRoom, kWhen),
             std::nullopt},
            {"video flag as text", prefix + object(kRoom, R"("true")", kWhen), std::nullopt},
            {"video flag null", prefix + object(kRoom, "null", kWhen), std::nullopt},
            {"video flag a number", prefix + object(kRoom, "1", kWhen), std::nullopt},
            {"expiry not a time", prefix + object(kRoom, "true", "soon"), std::nullopt},
            {"expiry a number",
             prefix +
                 QStringLiteral(R"({"room":"%1","video":true,"expires_at":1772366400})").arg(kRoom),
             std::nullopt},
            {"room a number",
             prefix + QStringLiteral(R"({"room":7,"video":true,"expires_at":"%1"})").arg(kWhen),
             std::nullopt},
            {"room in upper case", prefix + object(kRoom.toUpper(), "true", kWhen), std::nullopt},
            {"array instead of an object", prefix + "[" + object(kRoom, "true", kWhen) + "]",
             std::nullopt},
            // Non-ASCII.
            {"room with a full-width digit",
             prefix + object(kRoom.chopped(1) + QChar(0xFF11), "true", kWhen), std::nullopt},
            {"room with a Cyrillic letter",
             prefix + object(QString(kRoom).replace(u'a', QChar(0x0430)), "true", kWhen),
             std::nullopt},
            {"first line with a full-width letter",
             QString(prefix).replace(0, 1, QChar(0xFF34)) + object(kRoom, "true", kWhen),
             std::nullopt},
            {"lone surrogate in the room",
             prefix + object(kRoom.chopped(1) + QChar(0xD800), "true", kWhen), std::nullopt},
            // A member it does not read may hold anything that decodes.
            {"lone surrogate in another member",
             prefix +
                 object(kRoom, "true", kWhen, QStringLiteral(R"(,"x":")") + QChar(0xD800) + "\""),
             video},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // The case names repeat for both kinds, so the first line is traced as well to tell
            // which pass failed.
            SCOPED_TRACE(line.toStdString());
            // The times are compared as instants: 20:00 at +08:00 equals the expected 12:00 UTC.
            EXPECT_EQ(call_invite::read(c.text, prefix), c.expected);
        }
    }
}

// Pins the written form as well as the round trip: member order, spacing and time format must
// match `object` exactly, because a reader that accepts several spellings would not notice a
// change in them.
TEST(CallInviteText, WritesTheTextItReadsBack) {
    const call_invite::Fields fields{kRoom, true, kExpiry};
    for (const QString& prefix : {call_invite::groupPrefix(), call_invite::visitorPrefix()}) {
        const QString text = call_invite::write(prefix, fields);
        EXPECT_EQ(text, prefix + object(kRoom, "true", kWhen));
        EXPECT_EQ(call_invite::read(text, prefix), fields);
    }
    // The rest of the tests take the prefixes from the functions themselves and would still pass
    // if a prefix changed. The literals here hold the exact text, line feed included, on which
    // both ends of a call invitation have to agree.
    EXPECT_EQ(call_invite::groupPrefix(), QStringLiteral("TAVELIN-CALL-INVITE-V1\n"));
    EXPECT_EQ(call_invite::visitorPrefix(), QStringLiteral("TAVELIN-EXTERNAL-CALL-V1\n"));
}

} // namespace
