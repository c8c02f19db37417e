#pragma once

// The texts and selections that the contact screens show: which contacts are listed, the name
// and lines of a contact's profile, and the chat files shared with a contact.

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace tav {

class ChatEntry;
class ContactSummary;
class UserProfile;

// The contacts a list shows, in the given order: never the service account, and when the
// trimmed, lower-cased query is not empty only those whose lower-cased display name or account
// id contains it.
QList<ContactSummary> listedContacts(const QList<ContactSummary>& contacts, const QString& query);
// How many contacts there are, the service account not counted.
int contactCount(const QList<ContactSummary>& contacts);

// The trimmed display name, or "好友" when it is blank.
QString contactRowName(const ContactSummary& contact);
// The accessibility label of a contact's avatar: the name followed by "的头像", "好友" standing
// in for a blank name.
QString contactAvatarLabel(const QString& name);
// The name a profile shows: the profile's trimmed display name, else the contact's, else "好友".
QString contactProfileName(const std::optional<UserProfile>& profile,
                           const ContactSummary& contact);
// "@" and the username (a leading "@" is not doubled), or "未设置用户名" when blank.
QString contactUsernameText(const QString& username);

// "最近活动：刚刚" up to two minutes back, "最近活动：今天 HH:mm" on the same day, else
// "最近活动：" and the date; all in local time.
QString contactLastActiveText(const QDateTime& time, const QDateTime& now);
// The local date of a shared file: "yyyy-MM-dd".
QString contactFileDate(const QDateTime& time);
// The icon of an attachment by its MIME type: a picture, a video camera, a microphone or a
// document.
QString attachmentIconFor(const QString& mimeType);

// The messages that are exactly one attachment marker, newest first. `entries` are the
// visible messages with the contact, oldest first.
QList<ChatEntry> contactFileEntries(const QList<ChatEntry>& entries);

} // namespace tav
