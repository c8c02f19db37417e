#pragma once

// The grammar of group mentions: "@" followed by a member's mention label, or "@所有人"
// (everyone), anywhere in a group message's text. Pure functions without state.

#include <QList>
#include <QString>
#include <QStringList>

namespace tav {

class ChatGroupMember;

// A composer's text with its selection; a collapsed selection is the caret.
struct ComposingValue {
    QString text;
    qsizetype selectionStart = 0;
    qsizetype selectionEnd = 0;

    bool operator==(const ComposingValue&) const = default;
};

// The most ids a message lists as mentioned.
inline constexpr qsizetype kMaxMentionedAccountIds = 256;

// Whether "@" + `name` (literal, case ignored) occurs in `text` followed by the end of the
// text, white space or closing punctuation. An empty name is never present.
bool groupMentionTokenPresent(const QString& text, const QString& name);

// One mention token of a text: the "@" and the name after it.
struct GroupMentionToken {
    qsizetype start = 0; // of the "@", in UTF-16 code units
    qsizetype length = 0;
    qsizetype name = 0; // which of the names looked for

    bool operator==(const GroupMentionToken&) const = default;
};

// The tokens of `names` in `text`, in order and without overlaps: at each "@" the longest of
// the names that makes a token there (as groupMentionTokenPresent reads one). Empty names are
// never found.
QList<GroupMentionToken> findGroupMentionTokens(const QString& text, const QStringList& names);

// Whether `text` mentions everyone, or the account whose username is `username` (trimmed,
// a leading "@" dropped). An empty username matches only "@所有人".
bool groupMessageMentionsUser(const QString& text, const QString& username);

// The label a member is mentioned by: its display name without leading "@" and with white
// space collapsed; the compact account id when that is empty or "所有人".
QString groupMemberMentionLabel(const ChatGroupMember& member);

// Whether the edit from `previousText` to `value` was the typing of a single "@" at the caret.
bool typedGroupMention(const QString& previousText, const ComposingValue& value);

// Replaces the "@" at `atIndex` by "@" + label + " " and puts the caret after it; any other
// `atIndex` gives `value` unchanged.
ComposingValue replaceGroupMention(const ComposingValue& value, qsizetype atIndex,
                                   const QString& label);

// The lower-case account ids a message mentions: the members chosen from the menu first,
// then every member whose label is unique in the group and appears as a token in `text`.
// At most kMaxMentionedAccountIds, without repeats.
QStringList resolveGroupMentionAccountIds(const QString& text,
                                          const QList<ChatGroupMember>& members,
                                          const QStringList& chosenIds);

} // namespace tav
