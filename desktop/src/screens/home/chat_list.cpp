/*
 * Draws the list of conversations, with an optional row for friend requests above them, and turns
 * clicks, swipes, keys and menu choices into calls on the home view model or the owner's
 * callbacks. ChatList::refresh() is the way in for new data: it hands entries and the open
 * conversation's key to the model, which signals what changed, and the delegate then paints each
 * row from the model's roles. The view reports only row numbers, which ChatList turns back into
 * entries. The view and the delegate share the swipe state, while group members are loaded the
 * first time a group's row is painted.
 */
#include "screens/home/chat_list.hpp"

#include "common/avatar_image_cache.hpp"
#include "common/group_composite_avatar.hpp"
#include "common/placeholder.hpp"
#include "core/async.hpp"
#include "core/theme.hpp"
#include "data/vorn_api.hpp"
#include "features/home/home_view_model.hpp"
#include "screens/home/unread_badge.hpp"
#include "widgets/fitted_dialog.hpp"
#include "widgets/icons.hpp"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>

namespace tav {

// ---- Model ----

ChatListModel::ChatListModel(const Clock& clock, QObject* parent)
    : QAbstractListModel(parent), _clock(clock) {}

// The label depends on the clock's present day as well as on the time, yet the cache key is only
// the time in milliseconds. Cached labels therefore hold for a single day, and setContent() has to
// empty the cache on a new day before it asks for labels.
QString ChatListModel::timeLabel(const QDateTime& time) {
    const qint64 key = time.toMSecsSinceEpoch();
    if (const auto it = _timeLabels.constFind(key); it != _timeLabels.cend()) {
        return it.value();
    }
    // Keeps the cache from growing without end. The size is tested before the insert, so it can
    // reach 16385 labels; the next unknown time then drops them all and starts again with one.
    if (_timeLabels.size() > 16384) {
        _timeLabels.clear();
    }
    return _timeLabels.insert(key, desktopConversationTime(time, _clock)).value();
}

// _entries and _timeTexts run in parallel, one label for each entry, and must be replaced together
// because data() reads both with the same position. The new content goes in either as a repaint of
// changed rows or as a full model reset, depending on whether the rows are still the same ones in
// the same order.
void ChatListModel::setContent(QList<ChatListEntry> entries, int friendRequestCount) {
    // "Today" and "yesterday" move at midnight.
    const QDate today = _clock.now().toLocalTime().date();
    if (today != _timeLabelDay) {
        _timeLabels.clear();
        _timeLabelDay = today;
    }
    // The labels are made before the comparison because a label can change while its entry stays
    // equal: after midnight the same time reads differently, and that row needs a repaint too.
    QStringList times;
    times.reserve(entries.size());
    for (const ChatListEntry& entry : entries) {
        times.append(entry.presentation.time ? timeLabel(*entry.presentation.time) : QString());
    }
    // A negative count is taken as zero, so it can't bring up the request row.
    const int newRequests = std::max(0, friendRequestCount);
    // For the request row only its presence matters here: going from 2 to 3 requests keeps the
    // rows, going from 1 to 0 takes one away and needs a reset. Keys are compared position by
    // position, so two conversations that swap places also lead to a reset.
    bool sameRows = (newRequests > 0) == (_requestCount > 0) && entries.size() == _entries.size();
    for (qsizetype i = 0; sameRows && i < entries.size(); ++i) {
        sameRows = entries[i].key == _entries[i].key;
    }
    if (sameRows) {
        // Only the rows whose content changed are repainted: most changes of the view model
        // (a poll, a busy flag) leave every row as it was.
        qsizetype first = -1;
        // One span is reported, from the first changed row to the last. If entries 2 and 5 changed
        // and the request row is shown, rows 3 to 6 are signalled, the unchanged ones between them
        // included.
        qsizetype last = -1;
        for (qsizetype i = 0; i < entries.size(); ++i) {
            if (!(entries[i] == _entries[i]) || times[i] != _timeTexts[i]) {
                first = first < 0 ? i : first;
                last = i;
            }
        }
        const bool requestsChanged = newRequests != _requestCount;
        // Stored before the signals go out, because whoever handles dataChanged reads the new
        // values through data().
        _entries = std::move(entries);
        _timeTexts = std::move(times);
        _requestCount = newRequests;
        if (requestsChanged && offset() > 0) {
            emit dataChanged(index(0), index(0));
        }
        // When first is still -1 no conversation changed, and nothing is signalled for them.
        if (first >= 0) {
            emit dataChanged(index(int(first) + offset()), index(int(last) + offset()));
        }
        return;
    }
    // The members may change only between the begin and end calls. A reset also makes the view
    // lose its current row, which ChatList::refresh() puts back.
    beginResetModel();
    _entries = std::move(entries);
    _timeTexts = std::move(times);
    _requestCount = newRequests;
    endResetModel();
}

// The key is kept even when no row has it, for example while a search hides the open conversation;
// the row is marked again once it returns. Both the row that loses the mark and the one that gains
// it are repainted, and a key without a row gives -1 and is skipped.
void ChatListModel::setSelectedKey(const QString& key) {
    if (key == _selectedKey) {
        return;
    }
    const int before = rowOfKey(_selectedKey);
    _selectedKey = key;
    const int after = rowOfKey(_selectedKey);
    for (const int row : {before, after}) {
        if (row >= 0) {
            // The preview too: a draft shows only outside its open conversation.
            emit dataChanged(index(row), index(row));
        }
    }
}

// A draft of nothing but white space counts as no draft.
bool ChatListModel::showsDraft(const ChatListEntry& entry) const {
    // The open conversation shows its draft in its composer.
    return !entry.draft.trimmed().isEmpty() && entry.key != _selectedKey;
}

// The list is flat, so a valid parent has no children.
int ChatListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_entries.size()) + offset();
}

// Turns a view row into an entry, null for the request row and for rows out of range. With the
// request row shown, row 0 gives position -1 and so null, and row 3 gives entry 2. The pointer
// leads into _entries and must not be kept past the next setContent().
const ChatListEntry* ChatListModel::entryAt(int row) const {
    const int at = row - offset();
    return at >= 0 && at < _entries.size() ? &_entries[at] : nullptr;
}

// The inverse of entryAt(): the result already counts the request row. An empty key stands for no
// conversation and gives -1 without a search.
int ChatListModel::rowOfKey(const QString& key) const {
    if (key.isEmpty()) {
        return -1;
    }
    for (qsizetype i = 0; i < _entries.size(); ++i) {
        if (_entries[i].key == key) {
            return static_cast<int>(i) + offset();
        }
    }
    return -1;
}

QVariant ChatListModel::data(const QModelIndex& index, int role) const {
    // With this check passed the row is within the list, so a missing entry below can only mean
    // the request row.
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const ChatListEntry* entry = entryAt(index.row());
    if (!entry) {
        const QString title = QStringLiteral("%1 条新的好友申请").arg(_requestCount);
        switch (role) {
        case KindRole:
            return FriendRequestsRow;
        case RequestCountRole:
            return _requestCount;
        case Qt::DisplayRole:
        case TitleRole:
            return title;
        case Qt::AccessibleTextRole:
            return title + QStringLiteral("，点击查看并处理");
        default:
            return {};
        }
    }
    const ConversationPresentation& row = entry->presentation;
    const QString& time = _timeTexts[index.row() - offset()];
    switch (role) {
    case KindRole:
        return ConversationRow;
    case KeyRole:
        return entry->key;
    case Qt::DisplayRole:
    case TitleRole:
        return row.title;
    case PreviewRole:
        return showsDraft(*entry) ? chatListDraftPreview(entry->draft) : row.preview;
    case DraftRole:
        // Line breaks and runs of spaces become single spaces, so that a draft of several lines
        // fits the one preview line. An empty result tells the delegate to paint the ordinary
        // preview instead.
        return showsDraft(*entry) ? entry->draft.simplified() : QString();
    case PinnedRole:
        return entry->pinned;
    case MarkedUnreadRole:
        // A real count wins over the user's mark: with 3 unread messages this is false and only
        // the number is painted. The accessible text below follows the same order.
        return entry->markedUnread && entry->unread == 0;
    case TimeTextRole:
        return time;
    case UnreadRole:
        return entry->unread;
    case IconRole:
        return row.icon;
    case AccentRole:
        return row.accent;
    case AvatarUrlRole:
        return row.avatarUrl;
    case GroupIdRole:
        // Empty for a conversation that is no group, which keeps the delegate from asking for
        // members.
        return entry->conversation.group() ? entry->conversation.group()->groupId() : QString();
    case SelectedRole:
        return entry->key == _selectedKey;
    // Puts into words what the row otherwise shows by drawing: title, pin, unread state, draft or
    // preview, then time. Parts that don't apply are left out together with their comma.
    case Qt::AccessibleTextRole: {
        QString text = row.title;
        if (entry->pinned) {
            text += QStringLiteral("，已置顶");
        }
        if (entry->unread > 0) {
            text += QStringLiteral("，%1 条未读").arg(unreadBadgeText(entry->unread));
        } else if (entry->markedUnread) {
            text += QStringLiteral("，标为未读");
        }
        text += QStringLiteral("，") +
                (showsDraft(*entry) ? chatListDraftPreview(entry->draft) : row.preview);
        if (!time.isEmpty()) {
            text += QStringLiteral("，") + time;
        }
        return text;
    }
    case Qt::AccessibleDescriptionRole:
        return entry->key == _selectedKey ? QStringLiteral("已打开") : QString();
    default:
        return {};
    }
}

// ---- View ----

ChatListView::ChatListView(QWidget* parent) : QListView(parent) {
    setObjectName(QStringLiteral("chat-list-view"));
    setAccessibleName(QStringLiteral("聊天列表"));
    // Holds because the delegate gives the same height for both kinds of row; a row with a height
    // of its own would be laid out wrongly while this is set.
    setUniformItemSizes(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The open conversation is marked through SelectedRole, not through the view's own selection.
    // The view's current row serves the keyboard alone and may differ from the open one.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    verticalScrollBar()->setSingleStep(24);
}

// The row is remembered before the state is cleared, since it still has to be repainted at its
// resting place.
void ChatListView::resetSwipe() {
    const int row = _swipeRow;
    _swiping = false;
    _swipeRow = -1;
    _swipeOffset = 0;
    if (row >= 0 && model()) {
        viewport()->update(visualRect(model()->index(row, 0)));
    }
}

void ChatListView::mousePressEvent(QMouseEvent* event) {
    resetSwipe();
    _pressPos = event->position().toPoint();
    const QModelIndex index = indexAt(_pressPos);
    // Only a conversation can be pulled aside. A press on the request row or on empty space leaves
    // -1, and mouseMoveEvent() then passes the moves on to the base class.
    _pressRow = index.isValid() && index.data(ChatListModel::KindRole).toInt() ==
                                       ChatListModel::ConversationRow
                    ? index.row()
                    : -1;
    QListView::mousePressEvent(event);
}

void ChatListView::mouseMoveEvent(QMouseEvent* event) {
    // With mouse tracking on, moves also arrive while no button is held; those must not start or
    // continue a swipe.
    if (!(event->buttons() & Qt::LeftButton) || _pressRow < 0) {
        QListView::mouseMoveEvent(event);
        return;
    }
    const QPoint delta = event->position().toPoint() - _pressPos;
    // Towards the start edge: leftwards in a left-to-right layout.
    const int pulled = layoutDirection() == Qt::LeftToRight ? -delta.x() : delta.x();
    // A swipe begins after more than 8 pixels, and only if the move is more sideways than up or
    // down. In a left-to-right layout a move of (-12, 5) starts one, while (-12, -20) does not.
    // Once begun it goes on until the release or the next press, whatever the later direction.
    if (!_swiping && pulled > 8 && std::abs(delta.x()) > std::abs(delta.y())) {
        _swiping = true;
        _swipeRow = _pressRow;
    }
    if (_swiping) {
        // In a viewport 300 pixels wide the row can be pulled at most 200. Pulling back past the
        // start stops at 0 but leaves the swipe active, so letting go there doesn't open the row
        // either.
        _swipeOffset = std::clamp(pulled, 0, viewport()->width() * 2 / 3);
        viewport()->update(visualRect(model()->index(_swipeRow, 0)));
        return;
    }
    QListView::mouseMoveEvent(event);
}

void ChatListView::mouseReleaseEvent(QMouseEvent* event) {
    // Row and distance are read before resetSwipe() wipes them. The row is back in place by the
    // time the callback runs, and a pull shorter than kSwipeThreshold merely springs back.
    if (_swiping) {
        const int row = _swipeRow;
        const bool far = _swipeOffset >= kSwipeThreshold;
        resetSwipe();
        _pressRow = -1;
        // A swipe is no tap: the row is not opened.
        if (far && onDeleteRequested) {
            onDeleteRequested(row);
        }
        return;
    }
    _pressRow = -1;
    QListView::mouseReleaseEvent(event);
}

// Delete acts on the keyboard's current row, which need not be the open conversation. With a
// modifier held, or on the request row, the key goes to the base class.
void ChatListView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier &&
        currentIndex().isValid() &&
        currentIndex().data(ChatListModel::KindRole).toInt() == ChatListModel::ConversationRow) {
        if (onDeleteRequested) {
            onDeleteRequested(currentIndex().row());
        }
        return;
    }
    QListView::keyPressEvent(event);
}

// A right click means the row under the pointer, a menu asked for by key means the current row.
// The request row has no menu.
void ChatListView::contextMenuEvent(QContextMenuEvent* event) {
    QModelIndex index =
        event->reason() == QContextMenuEvent::Mouse ? indexAt(event->pos()) : currentIndex();
    if (!index.isValid() ||
        index.data(ChatListModel::KindRole).toInt() != ChatListModel::ConversationRow) {
        return;
    }
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("chat-row-menu"));
    const bool pinned = index.data(ChatListModel::PinnedRole).toBool();
    QAction* pin = menu.addAction(pinned ? QStringLiteral("取消置顶") : QStringLiteral("置顶"));
    pin->setObjectName(QStringLiteral("chat-row-pin"));
    QAction* markUnread = nullptr;
    // A row that already shows a badge is unread as it is.
    if (index.data(ChatListModel::UnreadRole).toInt() == 0 &&
        !index.data(ChatListModel::MarkedUnreadRole).toBool()) {
        markUnread = menu.addAction(QStringLiteral("标为未读"));
        markUnread->setObjectName(QStringLiteral("chat-row-mark-unread"));
    }
    menu.addSeparator();
    QAction* remove = menu.addAction(
        tintedIcon(QStringLiteral(":/assets/icons/delete.svg"), VornTheme::current().error, 18),
        QStringLiteral("删除聊天"));
    const int row = index.row();
    // Without a mouse position the menu opens at the middle of the row.
    const QPoint at = event->reason() == QContextMenuEvent::Mouse
                          ? event->globalPos()
                          : viewport()->mapToGlobal(visualRect(index).center());
    QAction* chosen = menu.exec(at);
    // This check has to come first: markUnread is null when that entry wasn't offered, so a menu
    // closed without a choice would otherwise match it in the last branch.
    if (chosen == nullptr) {
        return;
    }
    if (chosen == remove && onDeleteRequested) {
        onDeleteRequested(row);
    } else if (chosen == pin && onPinToggled) {
        onPinToggled(row);
    } else if (chosen == markUnread && onMarkUnread) {
        onMarkUnread(row);
    }
}

// ---- Delegate ----

ConversationTileDelegate::ConversationTileDelegate(ChatListView* view, AvatarImageCache* avatars)
    : QStyledItemDelegate(view), _view(view), _avatars(avatars) {}

QSize ConversationTileDelegate::sizeHint(const QStyleOptionViewItem& option,
                                         const QModelIndex&) const {
    return QSize(option.rect.width(), kRowHeight);
}

// The two painting functions change pen, brush and font freely; the save and restore around them
// keep that from leaking into the next row.
void ConversationTileDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);
    const bool focused = (option.state & QStyle::State_HasFocus) && _view->hasFocus();
    if (index.data(ChatListModel::KindRole).toInt() == ChatListModel::FriendRequestsRow) {
        paintFriendRequests(*painter, option.rect, index, focused);
    } else {
        paintConversation(*painter, option.rect, index, focused);
    }
    painter->restore();
}

// Places everything from the card's edges inwards. In a row 300 wide starting at 0 the card spans
// 8 to 291, the disc 20 to 55, the text starts at 65 and the chevron at 265, which leaves the
// title 265 - 65 - 4 = 196 pixels before it is elided.
void ConversationTileDelegate::paintFriendRequests(QPainter& painter, const QRect& rect,
                                                   const QModelIndex& index, bool focused) const {
    const VornTheme& theme = VornTheme::current();
    const QRect card = rect.adjusted(8, 6, -8, -6);
    QColor fill = theme.accent;
    fill.setAlphaF(0.08);
    painter.setPen(
        QPen(focused ? theme.accent
                     : QColor(theme.accent.red(), theme.accent.green(), theme.accent.blue(), 70),
             1));
    painter.setBrush(fill);
    // The half pixel inset puts the middle of the 1 pixel border on pixel centres, so that the
    // line stays sharp.
    painter.drawRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    const QRect icon(card.left() + 12, card.center().y() - 18, 36, 36);
    QColor disc = theme.accent;
    disc.setAlphaF(0.15);
    painter.setPen(Qt::NoPen);
    painter.setBrush(disc);
    painter.drawEllipse(icon);
    painter.drawPixmap(icon.adjusted(8, 8, -8, -8),
                       tintedPixmap(QStringLiteral(":/assets/icons/person_add.svg"), theme.accent,
                                    20, painter.device()->devicePixelRatioF()));
    const int textLeft = icon.right() + 10;
    const QRect chevron(card.right() - 26, card.center().y() - 9, 18, 18);
    QFont title = painter.font();
    title.setPixelSize(14);
    title.setBold(true);
    painter.setFont(title);
    painter.setPen(theme.titleForeground);
    const QRect titleRect(textLeft, card.top() + 10, chevron.left() - textLeft - 4, 20);
    painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(title).elidedText(index.data(ChatListModel::TitleRole).toString(),
                                                    Qt::ElideRight, titleRect.width()));
    QFont sub = painter.font();
    sub.setPixelSize(12);
    sub.setBold(false);
    painter.setFont(sub);
    painter.setPen(theme.mutedText);
    painter.drawText(QRect(textLeft, card.top() + 32, titleRect.width(), 18),
                     Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("点击查看并处理"));
    painter.drawPixmap(chevron,
                       tintedPixmap(QStringLiteral(":/assets/icons/chevron_right.svg"),
                                    theme.mutedText, 18, painter.device()->devicePixelRatioF()));
}

void ConversationTileDelegate::paintConversation(QPainter& painter, const QRect& rect,
                                                 const QModelIndex& index, bool focused) const {
    const VornTheme& theme = VornTheme::current();
    const qreal ratio = painter.device()->devicePixelRatioF();
    const bool selected = index.data(ChatListModel::SelectedRole).toBool();
    const int pulled = _view->swipeOffset(index.row());
    const bool leftToRight = _view->layoutDirection() == Qt::LeftToRight;

    if (pulled > 0) {
        // The red band that the pulled row uncovers at its end edge.
        painter.fillRect(rect, theme.error);
        // The 1 is added because right() is the last pixel inside the rectangle. With a right edge
        // of 299 and a pull of 60 the band covers 240 to 299, while the shifted row ends at 239.
        const QRect band = leftToRight
                               ? QRect(rect.right() - pulled + 1, rect.top(), pulled, rect.height())
                               : QRect(rect.left(), rect.top(), pulled, rect.height());
        QFont font = painter.font();
        font.setPixelSize(12);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(Qt::white);
        const QRect label = band.adjusted(0, rect.height() / 2, 0, -8);
        painter.drawPixmap(
            QRect(band.center().x() - 10, rect.top() + 16, 20, 20),
            tintedPixmap(QStringLiteral(":/assets/icons/delete.svg"), Qt::white, 20, ratio));
        painter.drawText(label, Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("删除"));
    }
    // Everything below is placed by this shifted rectangle and not by rect, so that picture, text
    // and badges move with the pull. Its background is painted over the red fill and leaves just
    // the band uncovered.
    const QRect row = rect.translated(leftToRight ? -pulled : pulled, 0);
    QColor background = selected ? theme.navigationIndicator : theme.surface;
    painter.fillRect(row, background);
    if (focused) {
        painter.setPen(QPen(theme.accent, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(row).adjusted(2, 2, -2, -2), 6, 6);
    }

    // Leading: the type icon on a tint of its accent, covered by the avatar picture; a group
    // shows the picture of its members once they are known.
    const QRect avatar(row.left() + 12, row.center().y() - kPictureSize / 2, kPictureSize,
                       kPictureSize);
    const QString groupId = index.data(ChatListModel::GroupIdRole).toString();
    // Asking for the members also starts their loading when they aren't known yet, so painting is
    // what triggers it. Null means the group can't be drawn from its members for now and gets the
    // icon like any other conversation.
    const QList<ChatGroupMember>* members =
        groupId.isEmpty() || !groupMembers || !_avatars ? nullptr : groupMembers(groupId);
    if (members) {
        paintGroupPicture(painter, avatar.topLeft(), kPictureSize, *members, *_avatars, ratio);
    } else {
        const QColor accent = index.data(ChatListModel::AccentRole).value<QColor>();
        QColor tint = accent;
        tint.setAlphaF(0.13);
        painter.setPen(Qt::NoPen);
        painter.setBrush(tint);
        painter.drawEllipse(avatar);
        const QString url = index.data(ChatListModel::AvatarUrlRole).toString();
        // A null picture falls back to the type icon; when the cache reports a loaded picture the
        // viewport is repainted and this is tried again.
        const QPixmap picture = url.isEmpty() || !_avatars ? QPixmap() : _avatars->image(url);
        if (!picture.isNull()) {
            QPainterPath circle;
            circle.addEllipse(QRectF(avatar));
            // The round clip must be undone before the text is drawn, or title and preview would
            // be cut off by the circle.
            painter.save();
            painter.setClipPath(circle);
            painter.drawPixmap(avatar,
                               picture.scaled(avatar.size() * ratio, Qt::KeepAspectRatioByExpanding,
                                              Qt::SmoothTransformation));
            painter.restore();
        } else {
            painter.drawPixmap(
                avatar.adjusted(13, 13, -13, -13),
                tintedPixmap(index.data(ChatListModel::IconRole).toString(), accent, 24, ratio));
        }
    }

    const int textLeft = avatar.right() + 11;
    const int textRight = row.right() - 12;
    // First line: title and time.
    QFont small = painter.font();
    small.setPixelSize(11);
    small.setBold(false);
    const QString time = index.data(ChatListModel::TimeTextRole).toString();
    // The 6 pixels are the gap between title and time. With 220 pixels of text width and a time 34
    // wide, 40 go to the time and 180 to the title; without a time the title gets them all.
    const int timeWidth = time.isEmpty() ? 0 : QFontMetrics(small).horizontalAdvance(time) + 6;
    QFont title = painter.font();
    title.setPixelSize(14);
    title.setBold(true);
    painter.setFont(title);
    painter.setPen(theme.titleForeground);
    const QRect titleRect(textLeft, row.top() + 15, textRight - textLeft - timeWidth, 22);
    painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(title).elidedText(index.data(ChatListModel::TitleRole).toString(),
                                                    Qt::ElideRight, titleRect.width()));
    if (!time.isEmpty()) {
        painter.setFont(small);
        painter.setPen(theme.mutedText);
        painter.drawText(QRect(textRight - timeWidth, row.top() + 15, timeWidth, 22),
                         Qt::AlignRight | Qt::AlignVCenter, time);
    }
    // Second line: preview and unread badge.
    const int unread = index.data(ChatListModel::UnreadRole).toInt();
    // The right limit of the preview moves left with each mark drawn on this line, so the order of
    // the steps fixes the order of the marks. From 287, the dot starts at 277 and leaves 271; a
    // pin then starts at 257 and leaves 251 for the text.
    int previewRight = textRight;
    if (unread > 0) {
        const QRect badge = paintUnreadBadge(painter, textRight, row.top() + 50, unread, false);
        previewRight = badge.left() - 6;
    } else if (index.data(ChatListModel::MarkedUnreadRole).toBool()) {
        // Marked unread by the user: a badge without a number.
        const QRectF dot(textRight - 10, row.top() + 45, 10, 10);
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme.error);
        painter.drawEllipse(dot);
        painter.setBrush(Qt::NoBrush);
        previewRight = int(dot.left()) - 6;
    }
    if (index.data(ChatListModel::PinnedRole).toBool()) {
        // A pin mark at the right of the second line.
        const int size = 14;
        const QRect mark(previewRight - size, row.top() + 43, size, size);
        painter.drawPixmap(mark,
                           tintedPixmap(QStringLiteral(":/assets/icons/pin.svg"), theme.mutedText,
                                        size, painter.device()->devicePixelRatioF()));
        previewRight = mark.left() - 6;
    }
    QFont preview = painter.font();
    preview.setPixelSize(12);
    preview.setBold(false);
    painter.setFont(preview);
    const QRect previewRect(textLeft, row.top() + 40, previewRight - textLeft, 20);
    const QFontMetrics previewMetrics(preview);
    const QString draft = index.data(ChatListModel::DraftRole).toString();
    if (!draft.isEmpty()) {
        // "[草稿]" in the alert colour, then the draft as typed.
        const QString label = QStringLiteral("[草稿]");
        const int labelWidth = previewMetrics.horizontalAdvance(label);
        painter.setPen(theme.error);
        painter.drawText(previewRect, Qt::AlignLeft | Qt::AlignVCenter, label);
        painter.setPen(theme.mutedText);
        // The draft is elided to the width left after the label, so the label itself is not
        // shortened.
        const QRect rest = previewRect.adjusted(labelWidth, 0, 0, 0);
        painter.drawText(rest, Qt::AlignLeft | Qt::AlignVCenter,
                         previewMetrics.elidedText(draft, Qt::ElideRight, rest.width()));
    } else {
        painter.setPen(theme.mutedText);
        painter.drawText(
            previewRect, Qt::AlignLeft | Qt::AlignVCenter,
            previewMetrics.elidedText(index.data(ChatListModel::PreviewRole).toString(),
                                      Qt::ElideRight, previewRect.width()));
    }
}

// ---- The list ----

namespace {

// Asks before a conversation and its history on this computer are deleted.
FittedDialog* deleteChatDialog(QWidget* parent) {
    auto* dialog = new FittedDialog(400, parent);
    dialog->setObjectName(QStringLiteral("chat-delete-dialog"));
    dialog->setWindowTitle(QStringLiteral("删除聊天？"));
    // The dialog frees itself once it is closed, so the caller must not hold on to the pointer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 22, 24, 18);
    column->setSpacing(12);
    auto* title = new QLabel(QStringLiteral("删除聊天？"));
    title->setProperty("role", "title");
    auto* text = new QLabel(QStringLiteral("将删除聊天窗口及这台电脑上保存的聊天信息。"));
    text->setWordWrap(true);
    column->addWidget(title);
    column->addWidget(text);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("取消"));
    cancel->setObjectName(QStringLiteral("chat-delete-cancel"));
    auto* confirm = new QPushButton(QStringLiteral("删除"));
    confirm->setObjectName(QStringLiteral("chat-delete-confirm"));
    confirm->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: none;"
                       " font-weight: 600; }")
            .arg(VornTheme::current().error.name()));
    // Enter cancels unless the other button has the focus, so a deletion isn't confirmed by a
    // stray key.
    cancel->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    column->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    return dialog;
}

} // namespace

ChatList::ChatList(HomeViewModel& viewModel, const Clock& clock, QWidget* parent)
    : QWidget(parent), _viewModel(viewModel) {
    setObjectName(QStringLiteral("chat-list"));
    _model = new ChatListModel(clock, this);
    _view = new ChatListView;
    _view->setModel(_model);
    auto* avatars = new AvatarImageCache(_viewModel.api().baseUrl(), this);
    auto* tiles = new ConversationTileDelegate(_view, avatars);
    tiles->groupMembers = [this](const QString& groupId) {
        return _membersOf(groupId);
    };
    _view->setItemDelegate(tiles);
    // The whole viewport is repainted because several rows may use the picture that arrived.
    connect(avatars, &AvatarImageCache::loaded, _view->viewport(),
            [this] { _view->viewport()->update(); });
    _placeholder =
        new Placeholder(QStringLiteral(":/assets/icons/chat.svg"), QStringLiteral("没有匹配的聊天"),
                        QStringLiteral("换个关键词试试，或新建一个聊天"));
    _placeholder->setObjectName(QStringLiteral("chat-list-placeholder"));
    _stack = new QStackedLayout(this);
    _stack->setContentsMargins(0, 0, 0, 0);
    // The view was made without a parent; adding it to the stack gives it to this widget, which
    // then owns it.
    _stack->addWidget(_view);
    _stack->addWidget(_placeholder);
    connect(_view, &QListView::clicked, this, &ChatList::activate);
    connect(_view, &QListView::activated, this, &ChatList::activate);
    _view->onDeleteRequested = [this](int row) {
        requestDelete(row);
    };
    // The row is looked up at the moment of the call, and the new pin state is the opposite of
    // what the entry holds then.
    _view->onPinToggled = [this](int row) {
        if (const ChatListEntry* entry = _model->entryAt(row)) {
            _viewModel.setConversationPinned(entry->key, !entry->pinned);
        }
    };
    _view->onMarkUnread = [this](int row) {
        if (const ChatListEntry* entry = _model->entryAt(row)) {
            _viewModel.setMarkedUnread(entry->key, true);
        }
    };
}

// Called while rows are painted, so it must not wait: it returns what is known, or null after
// starting a load. The painter uses the pointer at once; it leads into _groupMembers and isn't
// meant to be stored.
const QList<ChatGroupMember>* ChatList::_membersOf(const QString& groupId) {
    if (const auto known = _groupMembers.constFind(groupId); known != _groupMembers.cend()) {
        return &known.value();
    }
    // Repaints come often, so a group already asked for is not asked for again. A failed load is
    // stored as an empty list and counts as known from then on.
    if (!_groupMembersAsked.contains(groupId)) {
        _groupMembersAsked.insert(groupId);
        // The coroutine gets its values as parameters and captures nothing, because the lambda
        // object is gone at the end of this block while the load may still be waiting; parameters
        // are kept in the coroutine's own frame. The view model is passed as a plain pointer and
        // has to outlive the load.
        auto load = [](QPointer<ChatList> self, HomeViewModel* viewModel,
                       QString id) -> QCoro::Task<void> {
            QList<ChatGroupMember> members;
            try {
                members = co_await viewModel->loadGroupMembers(id);
            } catch (...) {
                // A failed load shows the group icon, as a group without active members does.
                members.clear();
            }
            // The list may have been destroyed during the wait; the guarded pointer is then null
            // and the result is dropped.
            if (self) {
                self->_groupMembers.insert(id, std::move(members));
                // Makes the delegate ask again, and this time it finds the members.
                self->_view->viewport()->update();
            }
        };
        detach(load(this, &_viewModel, groupId));
    }
    return nullptr;
}

// The order of steps matters. The current row is read before setContent(), which may reset the
// model and lose it, and the new key is compared with the model's key before setSelectedKey()
// makes them equal.
void ChatList::refresh(const QString& selectedKey, const QString& searchText) {
    _searchText = searchText;
    const QString current = _view->currentIndex().data(ChatListModel::KeyRole).toString();
    const bool requestsCurrent = _view->currentIndex().data(ChatListModel::KindRole).toInt() ==
                                 ChatListModel::FriendRequestsRow;
    // A conversation opened from elsewhere (a new group, a notice, the contacts) takes the
    // keyboard's current row along: one row looks active, the one the user just opened.
    const bool newlyOpened = !selectedKey.isEmpty() && selectedKey != _model->selectedKey();
    _model->setContent(chatListEntries(_viewModel, searchText, &_previews),
                       _viewModel.unreadFriendRequestCount());
    _model->setSelectedKey(selectedKey);
    // A conversation that the search hides has no row, and the current row is then left alone.
    if (newlyOpened) {
        if (const int row = _model->rowOfKey(selectedKey); row >= 0) {
            _view->selectionModel()->setCurrentIndex(_model->index(row),
                                                     QItemSelectionModel::NoUpdate);
        }
    }
    // A rebuilt model forgets its current row: keyboard focus stays on the same conversation.
    if (!_view->currentIndex().isValid()) {
        // The conversation that was current comes first, and the open one is used only if there
        // was none. If the former one is no longer listed, no row becomes current.
        int row = _model->rowOfKey(current.isEmpty() ? selectedKey : current);
        // The request row has no key to be found by, but when it is shown it is row 0.
        if (row < 0 && requestsCurrent && _model->friendRequestCount() > 0) {
            row = 0;
        }
        if (row >= 0) {
            _view->selectionModel()->setCurrentIndex(_model->index(row),
                                                     QItemSelectionModel::NoUpdate);
        }
    }
    // The placeholder appears only when there is nothing at all to list; a waiting friend request
    // keeps the list in view even if no conversation matches the search.
    const bool empty = _model->conversationCount() == 0 && _model->friendRequestCount() == 0;
    _stack->setCurrentWidget(empty ? _placeholder : static_cast<QWidget*>(_view));
}

// Shared by the mouse, the keyboard and moveSelection(), so every way of opening a row takes the
// same path. Callbacks that aren't set are skipped.
void ChatList::activate(const QModelIndex& index) {
    if (!index.isValid()) {
        return;
    }
    if (index.data(ChatListModel::KindRole).toInt() == ChatListModel::FriendRequestsRow) {
        if (onOpenFriendRequests) {
            onOpenFriendRequests();
        }
        return;
    }
    if (const ChatListEntry* entry = _model->entryAt(index.row()); entry && onChoose) {
        onChoose(entry->conversation);
    }
}

// Steps from the open conversation, not from the keyboard's current row, and opens the one it
// reaches. The return value tells whether a move was made; an empty list, a step of 0 and a step
// past either end all give false.
bool ChatList::moveSelection(int step) {
    const int count = _model->conversationCount();
    if (count == 0 || step == 0) {
        return false;
    }
    // The first conversation's row, which skips the request row. With 3 conversations below it
    // rowCount() is 4 and first is 1, so a step of -1 from row 1 reaches 0 and is refused.
    const int first = _model->rowCount() - count;
    const int selected = _model->rowOfKey(_model->selectedKey());
    int row;
    if (selected < 0) {
        // With no open conversation in the list, a step forward begins at the top and a step back
        // at the bottom.
        row = step > 0 ? first : _model->rowCount() - 1;
    } else {
        row = selected + step;
        if (row < first || row >= _model->rowCount()) {
            return false;
        }
    }
    const QModelIndex index = _model->index(row);
    // Current row and scrolling are settled before activate(), which hands control to a callback
    // that may lead to a refresh of the list.
    _view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    _view->scrollTo(index);
    activate(index);
    return true;
}

void ChatList::requestDelete(int row) {
    const ChatListEntry* entry = _model->entryAt(row);
    if (!entry) {
        return;
    }
    // Copied because the dialog stays open while the list may be refreshed, and the entry pointer
    // would not survive that.
    const Conversation conversation = entry->conversation;
    FittedDialog* dialog = deleteChatDialog(this);
    HomeViewModel* viewModel = &_viewModel;
    // The handler holds the conversation and the view model but not this list, so a deletion under
    // way doesn't need the widget. With this as the context, the connection ends if the list is
    // destroyed first.
    connect(dialog, &QDialog::accepted, this,
            [viewModel, conversation] { detach(deleteConversation(conversation, *viewModel)); });
    // Returns at once; the deletion starts only when the dialog is accepted, and cancelling needs
    // no handling.
    dialog->open();
}

} // namespace tav
