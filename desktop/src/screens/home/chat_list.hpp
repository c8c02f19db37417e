#pragma once

// The body of the "聊天" section: the conversation list with the assistant on top, filtered
// by the search field, the friend-request row above the conversations, and delete by swiping
// a row towards its start edge (or from its context menu, or the Delete key).
//
// One QListView over a model of plain entries, painted by one delegate: the list stays light
// with thousands of conversations.

#include "screens/home/chat_list_entries.hpp"

#include <QAbstractListModel>
#include <QHash>
#include <QListView>
#include <QSet>
#include <QStyledItemDelegate>
#include <QWidget>
#include <functional>

class QStackedLayout;

namespace tav {

class AvatarImageCache;
class Clock;
class HomeViewModel;

class ChatListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        KindRole = Qt::UserRole + 1, // RowKind
        KeyRole,
        TitleRole,
        PreviewRole,
        TimeTextRole,
        UnreadRole,
        IconRole,
        AccentRole,
        AvatarUrlRole,
        SelectedRole,
        RequestCountRole,
        // The draft's text when the row shows it (a row other than the open one); else empty.
        DraftRole,
        PinnedRole,
        MarkedUnreadRole,
        GroupIdRole, // empty unless the row is a group's
    };
    enum RowKind { FriendRequestsRow, ConversationRow };

    explicit ChatListModel(const Clock& clock, QObject* parent = nullptr);

    // Replaces the rows. When the same conversations stay in the same order only their
    // content changes, so the view keeps its current row and scroll position.
    void setContent(QList<ChatListEntry> entries, int friendRequestCount);
    void setSelectedKey(const QString& key);
    const QString& selectedKey() const { return _selectedKey; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // The conversation of a row; null for the friend-request row.
    const ChatListEntry* entryAt(int row) const;
    int rowOfKey(const QString& key) const;
    int conversationCount() const { return static_cast<int>(_entries.size()); }
    int friendRequestCount() const { return _requestCount; }

private:
    int offset() const { return _requestCount > 0 ? 1 : 0; }
    bool showsDraft(const ChatListEntry& entry) const;

    QString timeLabel(const QDateTime& time);

    const Clock& _clock;
    // Labels of the times shown, valid for the local day they were made on.
    QHash<qint64, QString> _timeLabels;
    QDate _timeLabelDay;
    QList<ChatListEntry> _entries;
    QStringList _timeTexts;
    int _requestCount = 0;
    QString _selectedKey;
};

// The list view with the swipe gesture.
class ChatListView : public QListView {
    Q_OBJECT
public:
    explicit ChatListView(QWidget* parent = nullptr);

    // How far the row is pulled towards its start edge, in pixels.
    int swipeOffset(int row) const { return row == _swipeRow ? _swipeOffset : 0; }
    // Pulled at least this far, releasing asks to delete.
    static constexpr int kSwipeThreshold = 80;

    std::function<void(int row)> onDeleteRequested;
    // The row menu's "置顶"/"取消置顶" and "标为未读".
    std::function<void(int row)> onPinToggled;
    std::function<void(int row)> onMarkUnread;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void resetSwipe();

    QPoint _pressPos;
    int _pressRow = -1;
    bool _swiping = false;
    int _swipeRow = -1;
    int _swipeOffset = 0;
};

// Paints one row: the friend-request tile or a conversation tile.
class ConversationTileDelegate : public QStyledItemDelegate {
public:
    ConversationTileDelegate(ChatListView* view, AvatarImageCache* avatars);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static constexpr int kRowHeight = 76;
    static constexpr int kPictureSize = 50;

    // The members of a group whose picture a row shows; nothing while they are not known
    // (the row shows the group icon meanwhile).
    std::function<const QList<ChatGroupMember>*(const QString& groupId)> groupMembers;

private:
    void paintConversation(QPainter& painter, const QRect& rect, const QModelIndex& index,
                           bool focused) const;
    void paintFriendRequests(QPainter& painter, const QRect& rect, const QModelIndex& index,
                             bool focused) const;

    ChatListView* _view;
    AvatarImageCache* _avatars;
};

class ChatList : public QWidget {
    Q_OBJECT
public:
    ChatList(HomeViewModel& viewModel, const Clock& clock, QWidget* parent = nullptr);

    // Builds the rows again from the view model's current state.
    void refresh(const QString& selectedKey, const QString& searchText);

    // Chooses the conversation `step` rows after (or before, when negative) the selected one;
    // the first (or last) when none is selected. False when there is none to move to.
    bool moveSelection(int step);
    // Asks whether to delete the conversation of `row`, and deletes it when confirmed.
    void requestDelete(int row);

    ChatListModel* model() const { return _model; }
    ChatListView* view() const { return _view; }

    std::function<void(const Conversation&)> onChoose;
    std::function<void()> onOpenFriendRequests;

private:
    void activate(const QModelIndex& index);
    // The members of a group for its row's picture, loaded from the node once per list.
    const QList<ChatGroupMember>* _membersOf(const QString& groupId);

    HomeViewModel& _viewModel;
    ChatListModel* _model;
    ChatListView* _view;
    QStackedLayout* _stack;
    QWidget* _placeholder;
    PreviewCache _previews;
    QString _searchText;
    QHash<QString, QList<ChatGroupMember>> _groupMembers;
    QSet<QString> _groupMembersAsked;
};

} // namespace tav
