/*
 * Turns contact data into what the screens show, without side effects: each function reads its
 * arguments and returns a new value. The names fall back step by step, with contactProfileName
 * ending in contactRowName. Listing and counting share isServiceAccount, so a list without a query
 * has as many rows as contactCount says.
 */
#include "features/contacts/contact_texts.hpp"

#include "data/models.hpp"
#include "features/contacts/service_account.hpp"

namespace tav {

QList<ContactSummary> listedContacts(const QList<ContactSummary>& contacts, const QString& query) {
    const QString needle = query.trimmed().toLower();
    QList<ContactSummary> listed;
    for (const ContactSummary& contact : contacts) {
        // Tested before the query, so searching for the service's own id does not bring it up.
        if (isServiceAccount(contact.accountId())) {
            continue;
        }
        if (!needle.isEmpty() && !contact.displayName().toLower().contains(needle) &&
            !contact.accountId().toLower().contains(needle)) {
            continue;
        }
        listed.append(contact);
    }
    return listed;
}

int contactCount(const QList<ContactSummary>& contacts) {
    int count = 0;
    for (const ContactSummary& contact : contacts) {
        count += isServiceAccount(contact.accountId()) ? 0 : 1;
    }
    return count;
}

QString contactRowName(const ContactSummary& contact) {
    const QString name = contact.displayName().trimmed();
    return name.isEmpty() ? QStringLiteral("好友") : name;
}

QString contactAvatarLabel(const QString& name) {
    const QString trimmed = name.trimmed();
    return (trimmed.isEmpty() ? QStringLiteral("好友") : trimmed) + QStringLiteral("的头像");
}

QString contactProfileName(const std::optional<UserProfile>& profile,
                           const ContactSummary& contact) {
    // A missing profile and one with a blank name are treated alike: the contact's name decides.
    if (profile) {
        const QString name = profile->displayName().trimmed();
        if (!name.isEmpty()) {
            return name;
        }
    }
    return contactRowName(contact);
}

QString contactUsernameText(const QString& username) {
    QString name = username.trimmed();
    if (name.startsWith(QLatin1Char('@'))) {
        // Trims again after the sign, so "@ ann" gives "@ann". One "@" is dropped and no more:
        // "@@ann" comes back unchanged.
        name = name.mid(1).trimmed();
    }
    return name.isEmpty() ? QStringLiteral("未设置用户名") : QStringLiteral("@") + name;
}

QString contactLastActiveText(const QDateTime& time, const QDateTime& now) {
    const QDateTime then = time.toLocalTime();
    const QDateTime localNow = now.toLocalTime();
    const qint64 seconds = then.secsTo(localNow);
    // 119 seconds still count, 120 do not. A time ahead of now gives a negative number and goes on
    // to the date tests.
    if (seconds >= 0 && seconds < 120) {
        return QStringLiteral("最近活动：刚刚");
    }
    if (then.date() == localNow.date()) {
        return QStringLiteral("最近活动：今天 ") + then.toString(QStringLiteral("HH:mm"));
    }
    return QStringLiteral("最近活动：") + then.toString(QStringLiteral("yyyy-MM-dd"));
}

QString contactFileDate(const QDateTime& time) {
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
}

QString attachmentIconFor(const QString& mimeType) {
    // Lower-cased because MIME types ignore case; an empty or unknown type ends with the document
    // icon.
    const QString type = mimeType.trimmed().toLower();
    if (type.startsWith(QLatin1String("image/"))) {
        return QStringLiteral(":/assets/icons/image.svg");
    }
    if (type.startsWith(QLatin1String("video/"))) {
        return QStringLiteral(":/assets/icons/videocam.svg");
    }
    if (type.startsWith(QLatin1String("audio/"))) {
        return QStringLiteral(":/assets/icons/mic.svg");
    }
    return QStringLiteral(":/assets/icons/description.svg");
}

QList<ChatEntry> contactFileEntries(const QList<ChatEntry>& entries) {
    QList<ChatEntry> files;
    // Walking backwards over oldest-first entries gives newest first without sorting.
    for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
        if (it->attachment()) {
            files.append(*it);
        }
    }
    return files;
}

} // namespace tav
