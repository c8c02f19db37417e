#pragma once

// The state behind MessageListView, shared by its source files. Internal to the message list.

#include "features/chat/emoji_rendering.hpp"
#include "screens/chat/message_list_layout.hpp"
#include "screens/chat/message_list_view.hpp"

#include <QAccessible>
#include <QHash>
#include <QPointer>
#include <QVariantAnimation>
#include <memory>
#include <optional>
#include <vector>

class QMenu;
class QToolButton;
class QPropertyAnimation;
class QTimer;

namespace tav {

class AttachmentPreviews;

namespace message_list {

struct Item {
    DesktopMessage message;
    ContentKind quick = ContentKind::text;
    std::optional<Content> content; // parsed on first need
    int height = 0;
    // The width `layout` and `height` were made for; -1 while the height is an estimate.
    int laidOutWidth = -1;
    std::unique_ptr<Layout> layout;
    // Text bodies exist only near the viewport.
    std::unique_ptr<EmojiMessage> body;
    QString time;
    bool timeReady = false;
    // Highlights of the text body, made for ViewState::marksGeneration.
    QList<TextMarkSpan> markSpans;
    QList<TextMark> marks;
    int marksGeneration = -1;
};

// Where the first visible message was before a change of geometry.
struct Anchor {
    bool atEnd = true;
    int index = -1;
    QString id;
    int offset = 0; // its top minus the scroll value
};

struct Selection {
    QString anchorId;
    QString focusId;
    bool whole = false;
    int anchorPos = 0; // document positions of a selection inside one text
    int focusPos = 0;
};

void installAccessibility();

// Everything the view knows; its source files and its accessibility share it.
struct ViewState {
    ViewState(MessageListView* view, AvatarImageCache& cache);
    ~ViewState();
    ViewState(const ViewState&) = delete;
    ViewState& operator=(const ViewState&) = delete;

    MessageListView* q;
    AvatarImageCache& avatars;
    MessageListContext context;
    std::unique_ptr<Style> style;
    std::vector<Item> items;
    std::vector<int> tops{kListPadding}; // prefix sums, one more than items
    QHash<QString, int> indexOfId;
    std::vector<int> bodied; // indices whose text body is built
    QPixmap ownAvatar;
    bool adjusting = false;

    int current = -1;
    int hovered = -1;
    QHash<QString, qreal> hoverLevel;
    QHash<QString, QVariantAnimation*> hoverFades;

    Selection selection;
    QPoint pressPos;
    int pressIndex = -1; // the bubble pressed
    int pressRow = -1;   // the row pressed
    int pressDocPos = -1;
    bool pressing = false;
    bool dragging = false;

    QPointer<QMenu> menu;
    // The first unread message when the conversation opened: the divider goes above it.
    QString newMarkerId;
    // Messages of others that arrived below while the user read older ones.
    int newBelow = 0;
    QToolButton* jump = nullptr;
    void updateJump();
    // The link pressed (opened when released over it) and the one the menu was opened on.
    std::optional<MessageLink> pressLink;
    std::optional<MessageLink> menuLink;
    QObject* focusWatcher = nullptr;
    QPropertyAnimation* endAnimation = nullptr;
    QHash<QString, QAccessible::Id> accessibleIds;

    // Highlights: the names mentions are found by (the user's own first, then "所有人", then
    // the other members), the search text and the message the search is on. A change of any
    // of them makes the texts' marks anew as they are painted.
    QStringList mentionNames;
    int ownMentionNames = 0;
    QString searchQuery;
    QString searchCurrentId;
    int marksGeneration = 0;
    // The marks of text message `index` (its body built), made when out of date.
    const QList<TextMark>& marksOf(int index);

    // Pictures of image bubbles; a spinner turns in the rows still waiting for theirs.
    QPointer<AttachmentPreviews> previews;
    // What file rows say in place of their size while fetched or after a failure, by
    // AttachmentPreviews::keyOf; with whether it is a failure.
    QHash<QString, std::pair<QString, bool>> fileStates;
    QTimer* spinner = nullptr;
    int spinStep = 0;
    std::vector<int> waitingRows;

    int width() const;
    int viewportHeight() const;
    int value() const;
    int count() const { return int(items.size()); }
    const Content& content(int index);
    const QString& time(int index);
    void measure(int index);
    void ensureBody(int index);
    void rebuildTops();
    void updateRange();
    int firstVisible(int y) const; // the item whose row holds content position y
    std::pair<int, int> rangeBetween(int top, int bottom) const;
    Anchor capture() const;
    void restore(const Anchor& anchor);
    // Lays out the messages near the viewport, keeping the anchor; true when heights changed.
    bool prepare();
    void dropFarBodies(int first, int last);
    void setValue(int value);

    QRect rowRect(int index) const;
    int rowAt(int y) const;
    int bubbleAt(const QPoint& pos) const;
    int documentPosition(int index, const QPoint& pos);
    // The link of text message `index` under `pos` (viewport coordinates).
    std::optional<MessageLink> linkAt(int index, const QPoint& pos);
    // The links of text message `index`.
    QList<MessageLink> links(int index);
    bool clickable(int index);
    void activate(int index);
    QList<ChatAttachment> images(int* indexOfMessage, int messageIndex);
    void ensureVisible(int index);
    void setHovered(int index);
    void updateRow(int index);
    void openMenu(int index, const QPoint& globalPos);
    void pictureChanged(const QString& key);

    bool hasSelection() const;
    void clearSelection();
    std::pair<int, int> wholeRange() const;
    void publishSelection();

    QString accessibleText(int index);
    bool isSelected(int index) const;
    void notifyFocus();
};

// The state of a living view.
ViewState& stateOf(const MessageListView* view);

} // namespace message_list

struct MessageListView::Private : message_list::ViewState {
    using ViewState::ViewState;
};

} // namespace tav
