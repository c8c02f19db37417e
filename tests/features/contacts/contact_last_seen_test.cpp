// The last-seen line of a contact, from "在线" to the full date.

#include "data/models.hpp"
#include "features/contacts/contact_last_seen.hpp"

#include <gtest/gtest.h>

using namespace tav;

namespace {

// The account id is a well-formed placeholder, the same for each contact, since the cases vary
// only the time and the online flag.
ContactSummary seen(std::optional<QDateTime> lastActive, bool online = false) {
    ContactSummary::Fields fields;
    fields.accountId = QStringLiteral("0x") + QString(40, QLatin1Char('a'));
    fields.lastActiveAt = std::move(lastActive);
    fields.online = online;
    return ContactSummary(std::move(fields));
}

} // namespace

// Being online outranks the stored time, however old. Minutes are rounded down: 119 seconds is
// still "刚刚", 120 gives 2 and 3599 gives 59. Yesterday goes by the calendar, but older days count
// full 24-hour spans: from 18:00 on the 13th to 15:00 on the 16th is 2 days 21 hours, hence "2
// 天前". At 8 days 1 hour the full date takes over.
TEST(ContactLastSeen, EachDistanceHasItsWording) {
    const QDateTime now(QDate(2026, 12, 16), QTime(15, 0));
    const struct {
        std::optional<QDateTime> then;
        bool online;
        QString expected;
    } cases[] = {
        {now.addDays(-400), true, QStringLiteral("在线")},
        {std::nullopt, false, QStringLiteral("暂无上线记录")},
        {now.addSecs(-30), false, QStringLiteral("刚刚")},
        {now.addSecs(-119), false, QStringLiteral("刚刚")},
        {now.addSecs(-120), false, QStringLiteral("2 分钟前")},
        {now.addSecs(-59 * 60 - 59), false, QStringLiteral("59 分钟前")},
        {QDateTime(QDate(2026, 12, 16), QTime(9, 5)), false, QStringLiteral("09:05")},
        {QDateTime(QDate(2026, 12, 15), QTime(23, 1)), false, QStringLiteral("昨天 23:01")},
        {QDateTime(QDate(2026, 12, 13), QTime(18, 0)), false, QStringLiteral("2 天前")},
        {QDateTime(QDate(2026, 12, 9), QTime(16, 0)), false, QStringLiteral("6 天前")},
        {QDateTime(QDate(2026, 12, 8), QTime(14, 0)), false, QStringLiteral("2026-12-08 14:00")},
        // Later today (a clock ahead of ours) is still today's time; another day in the
        // future falls through to the full date.
        {QDateTime(QDate(2026, 12, 16), QTime(17, 30)), false, QStringLiteral("17:30")},
        {QDateTime(QDate(2026, 12, 18), QTime(8, 0)), false, QStringLiteral("2026-12-18 08:00")},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(contactLastSeenText(seen(row.then, row.online), now), row.expected)
            << row.expected.toStdString();
    }
}

// Exactly 60 minutes switches from minutes to the clock time. Just after midnight the elapsed time
// decides: 23:40 is 50 minutes before 00:30 and stays in minutes, while 23:05 is 85 minutes back
// and becomes yesterday. A time tomorrow gets the full date even though it is only 18 hours ahead.
TEST(ContactLastSeen, NearTimesAgainstAnInjectedClock) {
    const QDateTime afternoon(QDate(2026, 12, 16), QTime(15, 0));
    const QDateTime pastMidnight(QDate(2026, 12, 16), QTime(0, 30));
    const struct {
        QDateTime now;
        QDateTime then;
        QString expected;
    } cases[] = {
        {afternoon, afternoon.addSecs(-90), QStringLiteral("刚刚")},
        {afternoon, afternoon.addSecs(-59 * 60), QStringLiteral("59 分钟前")},
        {afternoon, afternoon.addSecs(-60 * 60), QStringLiteral("14:00")},
        {afternoon, QDateTime(QDate(2026, 12, 15), QTime(23, 5)), QStringLiteral("昨天 23:05")},
        // Minutes come before the day: 50 minutes back across midnight.
        {pastMidnight, QDateTime(QDate(2026, 12, 15), QTime(23, 40)), QStringLiteral("50 分钟前")},
        {pastMidnight, QDateTime(QDate(2026, 12, 15), QTime(23, 5)), QStringLiteral("昨天 23:05")},
        {afternoon, QDateTime(QDate(2026, 12, 17), QTime(9, 0)),
         QStringLiteral("2026-12-17 09:00")},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(contactLastSeenText(seen(row.then), row.now), row.expected)
            << row.then.toString(Qt::ISODate).toStdString();
    }
}

// Both values come from a single reading of the clock, so the distance is exactly five minutes
// however long the test takes. Reading the UTC hours as local ones would shift it by the zone's
// offset.
TEST(ContactLastSeen, UtcTimesAreReadInLocalTime) {
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime then = now.addSecs(-5 * 60).toUTC();
    EXPECT_EQ(contactLastSeenText(seen(then), now), QStringLiteral("5 分钟前"));
}
