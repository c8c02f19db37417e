#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace tav {

class GroupJoinNotice;

// Groups have no group key: a group message is a plain frame naming the group and the
// message, sealed separately for every device of every other active member with
// DirectChatCrypto. The receiver recognises the frame by its first line.
//
// Frame: "TAVELIN-GROUP-MESSAGE-V2\n" followed by the compact JSON object
// {"group_id", "message_id", "text", "mentioned_account_ids"} in that order.

inline constexpr int kMaxGroupMentions = 256;

struct GroupMessageFrame {
    QString groupId;
    QStringList mentionedAccountIds;
    // Empty when the sender gave none; the receiver then uses the mailbox item's id.
    QString messageId;
    QString text;
};

// The sender trims the text and never sends a blank one; the frame carries it as given.
QString _encodeGroupMessage(const QString& groupId, const QString& messageId, const QString& text,
                            const QStringList& mentionedAccountIds);

// Never throws: anything that is not a well-formed frame gives nothing. A blank text, a
// "group_id" that is no text, or "mentioned_account_ids" of a type other than an array
// (absent and null count as none) refuse the frame. Mentions keep their text members in
// order, at most the first 256.
std::optional<GroupMessageFrame> _decodeGroupMessage(const QString& frame);

// "gmsg-" and the send time in microseconds since the epoch, base 36 in lower case.
QString groupMessageId(qint64 sentAtMicros);
// The id of one mailbox copy: "gm-", the send time in microseconds (decimal), the recipient's
// index in the recipient list and the device's index in that member's device list.
QString groupMailboxItemId(qint64 sentAtMicros, int recipientIndex, int deviceIndex);

// A join notice framed as an ordinary group message without mentions. Receivers recognise
// the event with GroupJoinNotice::tryParse on the frame's text.
QString encodeGroupJoinEvent(const QString& groupId, const QString& messageId,
                             const GroupJoinNotice& notice);

} // namespace tav
