// The texts and selections of the contact screens.

#include "data/models.hpp"
#include "features/contacts/contact_texts.hpp"

#include <gtest/gtest.h>

using namespace tav;

namespace {

// Sets only the account id and the name; the other fields keep their defaults, so the tests below
// can depend on these two alone.
ContactSummary contact(const QString& accountId, const QString& name) {
    ContactSummary::Fields fields;
    fields.accountId = accountId;
    fields.displayName = name;
    return ContactSummary(std::move(fields));
}

// Each entry gets the same sentAt, so any order expected of a list of entries comes from their
// positions in the list and not from their times.
ChatEntry entry(const QString& id, const QString& text, bool fromMe = false) {
    ChatEntry::Fields fields;
    fields.messageId = id;
    fields.text = text;
    fields.fromMe = fromMe;
    fields.sentAt = QDateTime(QDate(2026, 3, 1), QTime(9, 0));
    return ChatEntry(std::move(fields));
}

// Gives the message text that stands for an attachment. No MIME type is set, so a message counts
// as a file here without one.
QString marker(const QString& name) {
    ChatAttachment::Fields fields;
    fields.name = name;
    fields.url = QStringLiteral("https://node.example/uploads/") + name;
    return ChatAttachment(std::move(fields)).encode();
}

// Despite its name this returns display names, untrimmed. A contact with a blank name therefore
// appears as its two spaces in the expected lists.
QStringList ids(const QList<ContactSummary>& contacts) {
    QStringList out;
    for (const ContactSummary& c : contacts) {
        out.append(c.displayName());
    }
    return out;
}

} // namespace

TEST(ContactTexts, TheListLeavesOutTheServiceAndFiltersByNameOrAccount) {
    // The second contact is the service account, the one missing from each expected list. The last
    // has a blank name, so only its account id can match a query.
    const QList<ContactSummary> contacts = {
        contact(QStringLiteral("0xAbCdef0000000000000000000000000000000001"),
                QStringLiteral("Zoë")),
        contact(QStringLiteral("0x0000000000000000000000000000000000000001"),
                QStringLiteral("助手")),
        contact(QStringLiteral("0x1111111111111111111111111111111111111111"),
                QStringLiteral("Alice Wu")),
        contact(QStringLiteral("0x2222222222222222222222222222222222222222"), QStringLiteral("  ")),
    };
    // Results keep the order of the input. The query is trimmed before matching: three spaces act
    // like no query, and " ALICE " finds "Alice Wu". The query "2222" matches no name and finds
    // its contact through the id.
    const struct {
        QString query;
        QStringList expected;
    } cases[] = {
        {QString(), {QStringLiteral("Zoë"), QStringLiteral("Alice Wu"), QStringLiteral("  ")}},
        {QStringLiteral("   "),
         {QStringLiteral("Zoë"), QStringLiteral("Alice Wu"), QStringLiteral("  ")}},
        {QStringLiteral(" ALICE "), {QStringLiteral("Alice Wu")}},
        // The account id matches ignoring case.
        {QStringLiteral("ABCDEF"), {QStringLiteral("Zoë")}},
        {QStringLiteral("2222"), {QStringLiteral("  ")}},
        // The service account stays out even when its name or id matches.
        {QStringLiteral("助手"), {}},
        {QStringLiteral("0x00000000000000000000000000000000000000"), {}},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(ids(listedContacts(contacts, row.query)), row.expected)
            << row.query.toStdString();
    }
    // Four contacts less the service account make three; a contact with a blank name still counts.
    EXPECT_EQ(contactCount(contacts), 3);
}

TEST(ContactTexts, NamesFallBackInOrder) {
    // Wraps the profile in an optional so that the table can hold profiles and std::nullopt side
    // by side.
    auto profile = [](const QString& name) {
        UserProfile::Fields fields;
        fields.displayName = name;
        return std::optional<UserProfile>(UserProfile(std::move(fields)));
    };
    const QString id = QStringLiteral("0x1111111111111111111111111111111111111111");
    // The profile name wins, then the contact name, then "好友". Each is trimmed before it is judged
    // empty, so a profile name of two spaces gives way to " Qing ", which is shown as "Qing".
    const struct {
        std::optional<UserProfile> profile;
        QString contactName;
        QString shown;
    } cases[] = {
        {profile(QStringLiteral(" 阿青 ")), QStringLiteral("Qing"), QStringLiteral("阿青")},
        {profile(QStringLiteral("  ")), QStringLiteral(" Qing "), QStringLiteral("Qing")},
        {std::nullopt, QStringLiteral("Qing"), QStringLiteral("Qing")},
        {profile(QString()), QStringLiteral(" "), QStringLiteral("好友")},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(contactProfileName(row.profile, contact(id, row.contactName)), row.shown);
    }
    // The label applies the same fallback by itself: a blank name is replaced by "好友" before the
    // suffix is added.
    EXPECT_EQ(contactAvatarLabel(QStringLiteral("阿青")), QStringLiteral("阿青的头像"));
    EXPECT_EQ(contactAvatarLabel(QStringLiteral("  ")), QStringLiteral("好友的头像"));
}

TEST(ContactTexts, UsernameHasOneLeadingAt) {
    // Spaces are trimmed before the "@" is looked at, so " @qing_01 " does not end up with two. A
    // stored "@" has no name behind it and counts as unset, like an empty or blank value.
    const struct {
        QString stored;
        QString shown;
    } cases[] = {
        {QStringLiteral("qing_01"), QStringLiteral("@qing_01")},
        {QStringLiteral("@qing_01"), QStringLiteral("@qing_01")},
        {QStringLiteral(" @qing_01 "), QStringLiteral("@qing_01")},
        {QString(), QStringLiteral("未设置用户名")},
        {QStringLiteral("  "), QStringLiteral("未设置用户名")},
        {QStringLiteral("@"), QStringLiteral("未设置用户名")},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(contactUsernameText(row.stored), row.shown) << row.stored.toStdString();
    }
}

TEST(ContactTexts, LastActiveLineAndFileDate) {
    // Both times are local and carry 30 seconds, which makes the two-minute limit visible: 119
    // seconds back is 09:59:31 and still "刚刚", while 120 seconds back is 09:59:30 and shows as
    // 09:59, with the seconds cut off.
    const QDateTime morning(QDate(2026, 12, 16), QTime(10, 1, 30));
    const QDateTime pastMidnight(QDate(2026, 12, 16), QTime(0, 1, 30));
    // The day is decided by the calendar and not by the distance: ten hours before 10:01:30 is
    // 00:01:30 and still today, while 150 seconds before 00:01:30 is 23:59:00 on the day before.
    const struct {
        QDateTime now;
        qint64 secondsBack;
        QString expected;
    } cases[] = {
        {morning, 0, QStringLiteral("最近活动：刚刚")},
        {morning, 90, QStringLiteral("最近活动：刚刚")},
        {morning, 119, QStringLiteral("最近活动：刚刚")},
        {morning, 120, QStringLiteral("最近活动：今天 09:59")},
        {morning, 10 * 3600, QStringLiteral("最近活动：今天 00:01")},
        // Yesterday has no word of its own here, even a few minutes back: only the date.
        {pastMidnight, 150, QStringLiteral("最近活动：2026-12-15")},
        // A little ahead of our clock is not "刚刚", but still today.
        {morning, -30, QStringLiteral("最近活动：今天 10:02")},
        {morning, 400 * 86400, QStringLiteral("最近活动：2025-11-11")},
    };
    for (const auto& row : cases) {
        // The offset is subtracted, so a positive secondsBack lies in the past and -30 gives
        // 10:02:00, ahead of now.
        EXPECT_EQ(contactLastActiveText(row.now.addSecs(-row.secondsBack), row.now), row.expected)
            << row.secondsBack;
    }
    // Times arrive in UTC and are shown in local time.
    EXPECT_EQ(contactLastActiveText(morning.addSecs(-60).toUTC(), morning),
              QStringLiteral("最近活动：刚刚"));
    // Half past midnight makes a missing conversion show up in zones ahead of UTC: at UTC+8 this
    // moment is 16:30 on 8 July in UTC, and the date would be a day early.
    const QDateTime local(QDate(2026, 7, 9), QTime(0, 30));
    EXPECT_EQ(contactFileDate(local.toUTC()), QStringLiteral("2026-07-09"));
}

TEST(ContactTexts, AttachmentIconFollowsTheMimeType) {
    // Case is ignored, and the word "image" at the start is not enough: "imagery" gets the
    // document icon, as does a type that is not image, video or audio.
    const struct {
        QString mime;
        QString icon;
    } cases[] = {
        {QStringLiteral("image/png"), QStringLiteral(":/assets/icons/image.svg")},
        {QStringLiteral("IMAGE/JPEG"), QStringLiteral(":/assets/icons/image.svg")},
        {QStringLiteral("video/mp4"), QStringLiteral(":/assets/icons/videocam.svg")},
        {QStringLiteral("audio/ogg"), QStringLiteral(":/assets/icons/mic.svg")},
        {QStringLiteral("application/pdf"), QStringLiteral(":/assets/icons/description.svg")},
        {QStringLiteral("imagery"), QStringLiteral(":/assets/icons/description.svg")},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(attachmentIconFor(row.mime), row.icon) << row.mime.toStdString();
    }
}

TEST(ContactTexts, ChatFilesAreTheAttachmentMessagesNewestFirst) {
    const QList<ChatEntry> entries = {
        entry(QStringLiteral("1"), marker(QStringLiteral("a.pdf"))),
        entry(QStringLiteral("2"), QStringLiteral("hello")),
        // A marker inside other text is a text message.
        entry(QStringLiteral("3"), QStringLiteral("see ") + marker(QStringLiteral("b.pdf"))),
        entry(QStringLiteral("4"), marker(QStringLiteral("c.png")), true),
    };
    // Message 4 is from the user and message 1 from the other side, so files of both directions
    // are listed. The result is the input order reversed.
    QStringList shown;
    for (const ChatEntry& file : contactFileEntries(entries)) {
        shown.append(file.messageId());
    }
    EXPECT_EQ(shown, (QStringList{QStringLiteral("4"), QStringLiteral("1")}));
}
