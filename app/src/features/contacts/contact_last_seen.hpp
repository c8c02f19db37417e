#pragma once

#include <QDateTime>
#include <QString>

namespace tav {

class ContactSummary;

// When a contact was last seen, in local time: "在线", "暂无上线记录", "刚刚", "5 分钟前",
// "09:41", "昨天 09:41", "3 天前", or the full date and time.
QString contactLastSeenText(const ContactSummary& contact,
                            const QDateTime& now = QDateTime::currentDateTime());

} // namespace tav
