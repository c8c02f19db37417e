#pragma once

// The red unread pill of the rail and the conversation rows.

#include <QRect>
#include <QString>

class QPainter;

namespace tav {

// The count, or "99+" from 100 on.
QString unreadBadgeText(int count);

// Paints the badge for `count` (nothing at 0 or below) with its right edge at `right` and its
// vertical centre at `centerY`; the compact form is the rail's. Gives the painted rectangle.
QRect paintUnreadBadge(QPainter& painter, int right, int centerY, int count, bool compact);

} // namespace tav
