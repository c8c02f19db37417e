/*
 * Settles online contacts and missing times first, then tries the wordings from the most recent to
 * the full date.
 */
#include "features/contacts/contact_last_seen.hpp"

#include "data/models.hpp"

namespace tav {

QString contactLastSeenText(const ContactSummary& contact, const QDateTime& now) {
    if (contact.online()) {
        return QStringLiteral("在线");
    }
    if (!contact.lastActiveAt() || !contact.lastActiveAt()->isValid()) {
        return QStringLiteral("暂无上线记录");
    }
    const QDateTime then = contact.lastActiveAt()->toLocalTime();
    const QDateTime localNow = now.toLocalTime();
    const qint64 minutes = then.secsTo(localNow) / 60;
    // Division truncates toward zero, so a time 30 seconds ahead also gives 0 minutes; the test on
    // seconds keeps it out of here.
    if (minutes >= 0 && then.secsTo(localNow) >= 0) {
        if (minutes < 2) {
            return QStringLiteral("刚刚");
        }
        if (minutes < 60) {
            return QString::number(minutes) + QStringLiteral(" 分钟前");
        }
    }
    const QString time = then.toString(QStringLiteral("HH:mm"));
    if (then.date() == localNow.date()) {
        return time;
    }
    if (then.date() == localNow.addSecs(-24 * 3600).date()) {
        return QStringLiteral("昨天 ") + time;
    }
    // Whole spans of 24 hours, not calendar days: 2 days and 23 hours give 2.
    const qint64 days = then.secsTo(localNow) / 86400;
    if (then.secsTo(localNow) >= 0 && days < 7) {
        return QString::number(days) + QStringLiteral(" 天前");
    }
    return then.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

} // namespace tav
