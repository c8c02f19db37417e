/*
 * Draws a scrolling list of chat messages and turns scrolling, mouse and keyboard input into
 * selections, menus and signals. A row starts with an estimated height; prepare() measures the
 * rows near the viewport, rebuilds the prefix sums in `tops` and sets the scroll value again so
 * that the message being read stays where it was. Painting, hit testing and selection then work on
 * those measured rows. ViewState holds the shared state, and `tops`, `indexOfId` and `bodied`
 * refer to positions in `items`, so they have to change together with it. updateRange() and
 * setValue() raise `adjusting`, which keeps scrollContentsBy() from starting another layout inside
 * a running one.
 */
#include "screens/chat/message_list_view.hpp"

#include "common/avatar_image_cache.hpp"
#include "common/desktop_message_avatar.hpp"
#include "core/async.hpp"
#include "core/theme.hpp"
#include "features/chat/emoji_text.hpp"
#include "features/groups/group_mentions.hpp"
#include "screens/chat/attachment_previews.hpp"
#include "screens/chat/message_list_private.hpp"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <functional>
#include <utility>

namespace tav {

using namespace message_list;

namespace {

// Text bodies stay built this many viewport heights beyond the laid-out window.
constexpr int kBodyKeepScreens = 3;
constexpr int kHoverFadeMs = 120;
// The height the divider "以下为新消息" adds above its message.
constexpr int kDividerHeight = 30;
// Both sides of the jump button; half of it, 22, is the corner radius, which makes the button
// round.
constexpr int kJumpSize = 44;

// Makes room above a finished layout: the parts and the text body move down together and the
// height grows by the same amount, so a row of 60 moved by 30 is 90 high. A null rectangle stands
// for a part the row does not have and is left alone.
void moveLayoutDown(Layout& layout, int by) {
    for (QRect* rect : {&layout.avatar, &layout.name, &layout.bubble, &layout.content, &layout.time,
                        &layout.icon, &layout.open}) {
        if (!rect->isNull()) {
            rect->translate(0, by);
        }
    }
    layout.body += QPointF(0, by);
    layout.height += by;
}

// Characters of a message a quote keeps.
constexpr int kQuoteLength = 40;
constexpr int kScrollToEndMs = 220;
constexpr int kSpinnerStepMs = 80;

// Focus changes of the view: the current message's ring shows only while it has the focus,
// and a screen reader hears the current message when the focus arrives.
class FocusWatcher : public QObject {
public:
    // The watcher is a child of the view and filters the view's own events. The callbacks are
    // stored as given, so whatever they capture has to outlive the watcher.
    FocusWatcher(MessageListView* view, std::function<void()> onFocusIn,
                 std::function<void()> onFontChange)
        : QObject(view), _view(view), _onFocusIn(std::move(onFocusIn)),
          _onFontChange(std::move(onFontChange)) {
        view->installEventFilter(this);
    }

    // Looks at the events without consuming them: it returns false, so the view still handles its
    // own focus and font changes afterwards.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == _view && event->type() == QEvent::FontChange) {
            _onFontChange();
        }
        if (watched == _view &&
            (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
            // Gaining and losing the focus both repaint, because the ring of the current message
            // has to appear or vanish.
            _view->viewport()->update();
            if (event->type() == QEvent::FocusIn) {
                _onFocusIn();
            }
        }
        return false;
    }

private:
    MessageListView* _view;
    std::function<void()> _onFocusIn;
    std::function<void()> _onFontChange;
};

} // namespace

// ---- State ----

namespace message_list {

namespace {
// Maps a view to its state for code that has just the view's pointer. The map has no lock, so
// views have to be created, used and destroyed on one thread, as widgets are anyway.
QHash<const MessageListView*, ViewState*>& states() {
    static QHash<const MessageListView*, ViewState*> map;
    return map;
}
} // namespace

// The view must be registered, that is, its ViewState must be alive: the pointer found is
// dereferenced without a check.
ViewState& stateOf(const MessageListView* view) {
    return *states().value(view);
}

ViewState::ViewState(MessageListView* view, AvatarImageCache& cache) : q(view), avatars(cache) {
    states().insert(view, this);
}

// Leaves the map, then deletes the accessibility interfaces made for messages. Qt keeps those by
// id, so they would otherwise outlast the view they describe.
ViewState::~ViewState() {
    states().remove(q);
    for (const QAccessible::Id id : std::as_const(accessibleIds)) {
        QAccessible::deleteAccessibleInterface(id);
    }
}

// The viewport's width, without the scroll bar. When the bar appears or goes this value changes,
// and rows whose laidOutWidth differs from it count as not laid out.
int ViewState::width() const {
    return q->viewport()->width();
}

int ViewState::viewportHeight() const {
    return q->viewport()->height();
}

int ViewState::value() const {
    return q->verticalScrollBar()->value();
}

// Parses on the first call and keeps the result in the item. The index is not checked, and the
// reference points into `items`, so it must not be held across setMessages().
const Content& ViewState::content(int index) {
    Item& item = items[index];
    if (!item.content) {
        item.content = parseContent(item.message);
    }
    return *item.content;
}

const QString& ViewState::time(int index) {
    Item& item = items[index];
    // A separate flag, since an empty string is a valid result for a message without a valid time
    // and would otherwise be formatted again on each call.
    if (!item.timeReady) {
        item.time = timeLabel(item.message.sentAt);
        item.timeReady = true;
    }
    return item.time;
}

// Lays one row out at the current width, building its text body first if it is missing. It stores
// the new height but leaves `tops` alone; prepare() rebuilds the sums once after a whole batch.
// `style` must be set.
void ViewState::measure(int index) {
    const Content& parsed = content(index);
    Item& item = items[index];
    if (parsed.kind == ContentKind::text && !item.body) {
        item.body = std::make_unique<EmojiMessage>(item.message.text, style->body);
        // marksGeneration counts up from 0, so -1 never equals it and marksOf() makes the marks
        // again for the new document.
        item.marksGeneration = -1;
        bodied.push_back(index);
    }
    // Expiry is judged at the moment of layout and stored there. An invitation that runs out later
    // keeps its old look until the row is measured again, which activate() brings about.
    const bool expired = parsed.call && parsed.call->expiredAt(Clock::system().now());
    item.layout = std::make_unique<Layout>(
        layoutRow(*style, context, item.message, parsed, item.body.get(), width(), expired));
    // layoutRow() is not told about the divider, so its space is added afterwards. The estimates
    // in setMessages() and setNewMessagesMarker() add the same height to agree with this.
    if (!newMarkerId.isEmpty() && item.message.id == newMarkerId) {
        moveLayoutDown(*item.layout, kDividerHeight);
    }
    item.height = item.layout->height;
    item.laidOutWidth = width();
}

// Returns the highlights of a text, remade when the item's generation differs from the view's.
// Matches are first collected as spans of the plain text, then turned into coloured ranges of the
// document. The reference lives in the item.
const QList<TextMark>& ViewState::marksOf(int index) {
    Item& item = items[size_t(index)];
    if (item.marksGeneration == marksGeneration) {
        return item.marks;
    }
    item.marksGeneration = marksGeneration;
    item.markSpans.clear();
    item.marks.clear();
    if (!item.body) {
        // Without a body there are no document positions to compute. The item is marked out of
        // date again, so that the next call after the body is built does the work.
        item.marksGeneration = -1;
        return item.marks;
    }
    const QString& text = item.body->plainText();
    // Mentions exist in group conversations only, and a text without an @ is spared the search
    // through the names.
    if (context.kind == MessageListContext::Kind::group && text.contains(u'@')) {
        // A token's `name` is an index into mentionNames, whose order decides the colour. With two
        // own names, 0 and 1 are the user's, 2 is everyone and 3 onwards are other members, so
        // `name <= ownMentionNames` covers 0 to 2.
        for (const GroupMentionToken& token : findGroupMentionTokens(text, mentionNames)) {
            // The user's own names and everyone: a mention of the user, unless the user wrote
            // it.
            const bool ofUser = token.name <= ownMentionNames && !item.message.fromMe;
            item.markSpans.append({token.start, token.length,
                                   ofUser ? TextMarkKind::mentionOfUser : TextMarkKind::mention});
        }
    }
    if (!searchQuery.isEmpty()) {
        const TextMarkKind kind = item.message.id == searchCurrentId
                                      ? TextMarkKind::currentSearchMatch
                                      : TextMarkKind::searchMatch;
        // The search goes on behind each match, so matches do not overlap: "aa" in "aaaa" is found
        // at 0 and 2. The check for an empty query above is needed, since an empty text would
        // match at the same place without end.
        for (qsizetype at = text.indexOf(searchQuery, 0, Qt::CaseInsensitive); at >= 0;
             at = text.indexOf(searchQuery, at + searchQuery.size(), Qt::CaseInsensitive)) {
            item.markSpans.append({at, searchQuery.size(), kind});
        }
    }
    const VornTheme& theme = VornTheme::current();
    // One mark is made per span, in the same order; textMarkRect() uses one index for both lists.
    // Spans count in plain text and marks in document positions, hence the conversion of both
    // ends.
    for (const TextMarkSpan& span : std::as_const(item.markSpans)) {
        TextMark mark;
        mark.from = item.body->documentPosition(int(span.start));
        mark.to = item.body->documentPosition(int(span.start + span.length));
        switch (span.kind) {
        case TextMarkKind::mention:
            mark.fill = theme.mentionFill;
            mark.text = theme.mentionText;
            break;
        case TextMarkKind::mentionOfUser:
            mark.fill = theme.mentionSelfFill;
            mark.text = theme.mentionSelfText;
            break;
        case TextMarkKind::searchMatch:
            mark.fill = theme.searchMatchFill;
            mark.text = theme.searchMatchText;
            break;
        case TextMarkKind::currentSearchMatch:
            mark.fill = theme.searchCurrentFill;
            mark.text = theme.searchCurrentText;
            break;
        }
        item.marks.append(mark);
    }
    return item.marks;
}

// After this call the row has a layout for the current width and, if it is a text, a body, so
// callers may dereference both. It makes up for bodies that dropFarBodies() released.
void ViewState::ensureBody(int index) {
    Item& item = items[index];
    if (item.laidOutWidth != width() || (content(index).kind == ContentKind::text && !item.body)) {
        // The same width gives the same height: only the text body comes back.
        measure(index);
    }
}

// `tops[i]` is where row i starts and `tops[i + 1]` where it ends. With the padding of 14 and
// heights of 60 and 80 the sums are 14, 74 and 154. It has to run after heights change and before
// positions are read.
void ViewState::rebuildTops() {
    tops.resize(items.size() + 1);
    tops[0] = kListPadding;
    for (size_t i = 0; i < items.size(); ++i) {
        tops[i + 1] = tops[i] + items[i].height;
    }
}

// Fits the scroll bar to the content, with padding below the last row as above the first. Sums
// ending at 154 give a total of 168, and in a viewport 100 high the largest value is 68. Content
// that fits gives 0.
void ViewState::updateRange() {
    const int total = tops.back() + kListPadding;
    // The former value is put back at the end instead of false, so a call from within another
    // adjustment does not end that one early. Setting the range may clamp the scroll value and so
    // call scrollContentsBy().
    const bool was = adjusting;
    adjusting = true;
    QScrollBar* bar = q->verticalScrollBar();
    bar->setPageStep(std::max(1, viewportHeight()));
    bar->setSingleStep(48);
    bar->setRange(0, std::max(0, total - viewportHeight()));
    adjusting = was;
}

// Finds a row by a binary search over the row bottoms. With sums 14, 74 and 154, position 73 is in
// row 0 and 74 in row 1. Positions in the padding or beyond give the nearest row; an empty list
// gives -1.
int ViewState::firstVisible(int y) const {
    if (items.empty()) {
        return -1;
    }
    // The first item whose bottom is below y.
    const auto it = std::upper_bound(tops.begin() + 1, tops.end(), y);
    return std::min(int(it - tops.begin()) - 1, count() - 1);
}

// The rows between two content positions, both ends included; an empty list gives {0, -1}, over
// which a loop does not run. The last index may be the row that starts at or just below `bottom`,
// so the range can be one row too generous but does not cut one off.
std::pair<int, int> ViewState::rangeBetween(int top, int bottom) const {
    if (items.empty()) {
        return {0, -1};
    }
    const int first = std::max(0, firstVisible(top));
    const auto it = std::lower_bound(tops.begin(), tops.end() - 1, bottom);
    const int last = std::min(count() - 1, int(it - tops.begin()));
    return {first, last};
}

// Remembers what the reader is looking at. At the end, or when the content fits, the default
// anchor is returned and the list later follows the newest message. Otherwise the first visible
// row is kept with its offset: a top of 74 at scroll value 100 gives -26.
Anchor ViewState::capture() const {
    Anchor anchor;
    if (items.empty() || value() >= q->verticalScrollBar()->maximum()) {
        return anchor;
    }
    anchor.atEnd = false;
    anchor.index = firstVisible(value());
    anchor.id = items[anchor.index].message.id;
    anchor.offset = tops[anchor.index] - value();
    return anchor;
}

// Scrolls without a layout from scrollContentsBy(), which sees `adjusting` and just repaints.
// Callers that bring unmeasured rows into view have to call prepare() themselves.
void ViewState::setValue(int target) {
    const bool was = adjusting;
    adjusting = true;
    q->verticalScrollBar()->setValue(target);
    adjusting = was;
}

// Undoes capture() against the present sums: with an offset of -26 and a row that now starts at
// 94, the value becomes 120. An index outside the list leads to the end.
void ViewState::restore(const Anchor& anchor) {
    // The range comes first, because the scroll bar would clamp the new value to the old range.
    updateRange();
    if (anchor.atEnd || anchor.index < 0 || anchor.index >= count()) {
        setValue(q->verticalScrollBar()->maximum());
    } else {
        setValue(tops[anchor.index] - anchor.offset);
    }
    q->viewport()->update();
}

// Makes the rows around the viewport exact. Measured heights replace estimates and move what is in
// range, so it looks again, up to four times, and stops as soon as a pass finds nothing to
// measure.
bool ViewState::prepare() {
    if (!style) {
        style = std::make_unique<Style>(q->font());
    }
    if (items.empty()) {
        updateRange();
        return false;
    }
    const Anchor anchor = capture();
    bool changed = false;
    const int height = std::max(1, viewportHeight());
    for (int pass = 0; pass < 4; ++pass) {
        // The window reaches one viewport height beyond either edge: with a height of 600 and a
        // scroll value of 1000 it runs from 400 to 2200.
        const auto [first, last] = rangeBetween(value() - height, value() + 2 * height);
        bool measured = false;
        for (int i = first; i <= last; ++i) {
            if (items[i].laidOutWidth != width()) {
                measure(i);
                measured = true;
            }
        }
        if (!measured) {
            break;
        }
        changed = true;
        rebuildTops();
        // The anchor taken before the first pass is used in each one, so the message being read
        // does not drift from pass to pass.
        restore(anchor);
    }
    // restore() has set the range if something was measured. Otherwise it is still set here, since
    // the viewport's height may have changed alone.
    if (!changed) {
        updateRange();
    }
    // Bodies are kept in a wider window than rows are measured in: at a height of 600, 1800 pixels
    // beyond either edge. Scrolling back and forth a little therefore does not rebuild them.
    const auto [first, last] = rangeBetween(value() - kBodyKeepScreens * height,
                                            value() + (kBodyKeepScreens + 1) * height);
    dropFarBodies(first, last);
    return changed;
}

// Frees the text documents of rows outside the range to save memory. Their layouts and heights
// stay, so nothing moves; ensureBody() builds a body again when it is needed.
void ViewState::dropFarBodies(int first, int last) {
    // A selection of characters is stored as positions in one message's document, so that body is
    // kept however far it is scrolled away. A selection of whole messages needs no body.
    const int kept = selection.whole ? -1 : indexOfId.value(selection.anchorId, -1);
    std::vector<int> still;
    still.reserve(bodied.size());
    for (const int i : bodied) {
        if (i < 0 || i >= count() || !items[i].body) {
            continue;
        }
        if ((i < first || i > last) && i != kept) {
            items[i].body.reset();
        } else {
            still.push_back(i);
        }
    }
    // measure() appends indices as bodies are built, so the list is put in order and freed of
    // repeats here.
    std::sort(still.begin(), still.end());
    still.erase(std::unique(still.begin(), still.end()), still.end());
    bodied = std::move(still);
}

// In viewport coordinates: a row starting at 74 with a scroll value of 50 is at y 24, and rows
// scrolled out above have a negative y. A bad index gives an empty rectangle.
QRect ViewState::rowRect(int index) const {
    if (index < 0 || index >= count()) {
        return {};
    }
    return QRect(0, tops[index] - value(), width(), items[index].height);
}

// Unlike firstVisible(), which settles on the nearest row, this gives -1 in the padding above the
// first and below the last row.
int ViewState::rowAt(int y) const {
    const int at = y + value();
    if (items.empty() || at < tops.front() || at >= tops.back()) {
        return -1;
    }
    return firstVisible(at);
}

// A row that is not laid out for the current width has no bubble to test and counts as a miss. The
// layout is relative to the row, so it is moved to the row's place first.
int ViewState::bubbleAt(const QPoint& pos) const {
    const int index = rowAt(pos.y());
    if (index < 0 || !items[index].layout || items[index].laidOutWidth != width()) {
        return -1;
    }
    const QRect bubble = items[index].layout->bubble.translated(rowRect(index).topLeft());
    return bubble.contains(pos) ? index : -1;
}

// Gives -1 for messages that are not texts, and accepts the -1 of bubbleAt(). It may build the
// body and so change the item.
int ViewState::documentPosition(int index, const QPoint& pos) {
    if (index < 0 || content(index).kind != ContentKind::text) {
        return -1;
    }
    ensureBody(index);
    const Item& item = items[index];
    const QPointF local = QPointF(pos) - item.layout->body - QPointF(rowRect(index).topLeft());
    // The fuzzy hit takes the nearest position when the point is beside the characters, so a drag
    // past the end of a line still selects up to it.
    return item.body->document()->documentLayout()->hitTest(local, Qt::FuzzyHit);
}

// Takes viewport coordinates down to those of the text document by subtracting the row's place and
// the body's place in the row. No text, no links or no link at the point all give nullopt.
std::optional<MessageLink> ViewState::linkAt(int index, const QPoint& pos) {
    if (index < 0 || content(index).kind != ContentKind::text) {
        return std::nullopt;
    }
    ensureBody(index);
    const Item& item = items[size_t(index)];
    if (!item.body || !item.layout || item.body->links().isEmpty()) {
        return std::nullopt;
    }
    return item.body->linkAt(QPointF(pos) - item.layout->body - QPointF(rowRect(index).topLeft()));
}

// Start and length of the links count in the decoded text, so code that cuts a link out of the
// message has to decode it the same way, as runContextAction() does.
QList<MessageLink> ViewState::links(int index) {
    if (index < 0 || index >= count() || content(index).kind != ContentKind::text) {
        return {};
    }
    // Found in the text itself: the body exists only near the viewport.
    return findMessageLinks(decodeEmojiMarkers(items[size_t(index)].message.text));
}

// Tells whether a click on the bubble as a whole does something. Texts say no, as their links are
// found by position with linkAt(); a call invitation says yes until it expires.
bool ViewState::clickable(int index) {
    if (index < 0 || index >= count()) {
        return false;
    }
    const Content& parsed = content(index);
    switch (parsed.kind) {
    case ContentKind::location:
    case ContentKind::image:
    case ContentKind::file:
        return true;
    case ContentKind::call:
        return !parsed.call->expiredAt(Clock::system().now());
    case ContentKind::notice:
        return items[index].message.callBack;
    default:
        return false;
    }
}

// Collects the image attachments in list order and reports where the given message is among them.
// For text, image, file, image and message 3 the result has two entries and the position is 1; it
// is -1 when that message is no image.
QList<ChatAttachment> ViewState::images(int* indexOfMessage, int messageIndex) {
    QList<ChatAttachment> result;
    *indexOfMessage = -1;
    for (int i = 0; i < count(); ++i) {
        // Rows that look like files are parsed as well, because the quick kind is taken from the
        // text's opening alone. The parsed kind decides.
        if (items[i].quick != ContentKind::image && items[i].quick != ContentKind::file) {
            continue;
        }
        const Content& parsed = content(i);
        if (parsed.kind == ContentKind::image) {
            if (i == messageIndex) {
                *indexOfMessage = int(result.size());
            }
            result.append(*parsed.attachment);
        }
    }
    return result;
}

// What a click or the Enter key does to a message. Plain texts do nothing here; their links are
// handled by the callers before this.
void ViewState::activate(int index) {
    if (index < 0 || index >= count()) {
        return;
    }
    // Copies, not references: a slot may call setMessages() while a signal is being sent, and that
    // replaces the items the references would point into.
    const Content parsed = content(index);
    const QString text = items[index].message.text;
    switch (parsed.kind) {
    case ContentKind::location:
        emit q->locationOpened(*parsed.location);
        break;
    case ContentKind::call:
        if (parsed.call->expiredAt(Clock::system().now())) {
            // It expired while shown: show it so, and ignore the tap.
            if (!items[index].layout || !items[index].layout->expired) {
                // A width of -1 marks the row as not laid out, so prepare() measures it and
                // measure() judges the expiry anew.
                items[index].laidOutWidth = -1;
                prepare();
                q->viewport()->update();
            }
            return;
        }
        emit q->callInvitationOpened(text);
        break;
    case ContentKind::image:
        // A shareable image opens in the viewer along with the list's other images; one that is
        // not goes the way of a file.
        if (attachmentShareable(*parsed.attachment)) {
            int at = -1;
            const QList<ChatAttachment> all = images(&at, index);
            emit q->imageViewerRequested(all, at);
        } else {
            emit q->attachmentOpened(*parsed.attachment);
        }
        break;
    case ContentKind::file:
        emit q->attachmentOpened(*parsed.attachment);
        break;
    case ContentKind::notice:
        if (items[index].message.callBack) {
            emit q->callBackRequested(items[index].message.callBackVideo);
        }
        break;
    default:
        break;
    }
}

void ViewState::ensureVisible(int index) {
    if (index < 0 || index >= count()) {
        return;
    }
    // Twice: laying out the rows that come into view may move the item.
    for (int pass = 0; pass < 2; ++pass) {
        const int top = tops[index];
        const int bottom = tops[index + 1];
        const int height = viewportHeight();
        int target = value();
        if (top < target) {
            target = top - 8;
        } else if (bottom > target + height) {
            // A row below the view is brought up until its end shows with 8 pixels to spare, but
            // not past its own start. At a height of 600, a row from 1000 to 1100 gives 508, while
            // one from 1000 to 1900 gives 992 and shows its beginning.
            target = std::min(top - 8, bottom - height + 8);
        } else {
            break;
        }
        // Set directly and not through setValue(), so that scrollContentsBy() runs prepare() and
        // the second pass reads corrected sums.
        q->verticalScrollBar()->setValue(target);
    }
}

// Ignores an index outside the list, which the fades rely on: they look their message up by id and
// get -1 once it has gone.
void ViewState::updateRow(int index) {
    if (index >= 0 && index < count()) {
        q->viewport()->update(rowRect(index));
    }
}

// Moves the hover background from one row to another by fading the old one out and the new one in.
// Notices have none, so they count as no row.
void ViewState::setHovered(int index) {
    if (index >= 0 && content(index).kind == ContentKind::notice) {
        index = -1;
    }
    if (index == hovered) {
        return;
    }
    const auto fade = [this](const QString& id, qreal target) {
        // Fades are kept by message id, not by index, so one that is running stays with its
        // message when the list changes.
        QVariantAnimation*& animation = hoverFades[id];
        if (!animation) {
            animation = new QVariantAnimation(q);
            animation->setDuration(kHoverFadeMs);
            QObject::connect(animation, &QVariantAnimation::valueChanged, q,
                             [this, id](const QVariant& level) {
                                 hoverLevel[id] = level.toReal();
                                 updateRow(indexOfId.value(id, -1));
                             });
            QObject::connect(animation, &QVariantAnimation::finished, q, [this, id] {
                // Level and animation are discarded only after a fade to 0. After a fade to 1 they
                // stay, because painting still needs the level and the fade out uses the same
                // animation.
                if (hoverLevel.value(id) <= 0) {
                    hoverLevel.remove(id);
                    if (QVariantAnimation* done = hoverFades.take(id)) {
                        done->deleteLater();
                    }
                }
            });
        }
        animation->stop();
        // Starts from the level reached so far: if the pointer leaves at 0.4, the fade runs from
        // 0.4 to 0 and the background does not jump to full first.
        animation->setStartValue(hoverLevel.value(id, 0.0));
        animation->setEndValue(target);
        animation->start();
    };
    if (hovered >= 0 && hovered < count()) {
        fade(items[hovered].message.id, 0.0);
    }
    hovered = index;
    if (hovered >= 0) {
        fade(items[hovered].message.id, 1.0);
    }
}

// A whole-message selection counts even for a single message. In a text the two positions must
// differ, so a drag that returns to its start selects nothing.
bool ViewState::hasSelection() const {
    return !selection.anchorId.isEmpty() &&
           (selection.whole || selection.anchorPos != selection.focusPos);
}

void ViewState::clearSelection() {
    if (!selection.anchorId.isEmpty()) {
        selection = {};
        q->viewport()->update();
    }
}

// The selection as ascending indices, since a drag may go upwards: an anchor at 5 and a focus at 2
// give {2, 5}. Without a whole-message selection it is {0, -1}, which contains no row.
std::pair<int, int> ViewState::wholeRange() const {
    const int a = indexOfId.value(selection.anchorId, -1);
    const int b = indexOfId.value(selection.focusId, -1);
    if (!selection.whole || a < 0 || b < 0) {
        return {0, -1};
    }
    return {std::min(a, b), std::max(a, b)};
}

bool ViewState::isSelected(int index) const {
    if (!hasSelection()) {
        return false;
    }
    if (selection.whole) {
        const auto [from, to] = wholeRange();
        return index >= from && index <= to;
    }
    return indexOfId.value(selection.anchorId, -1) == index;
}

// Fills the clipboard for middle-click pasting on platforms that have one, such as X11. The
// ordinary clipboard is left to the copy command, and an empty selection does not overwrite what
// is there.
void ViewState::publishSelection() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QString text = q->selectedText();
    if (clipboard->supportsSelection() && !text.isEmpty()) {
        clipboard->setText(text, QClipboard::Selection);
    }
}

// The line a screen reader speaks, in the form "name, 12:05: text". Expiry is judged now and not
// taken from the layout. A notice is its text alone.
QString ViewState::accessibleText(int index) {
    const Item& item = items[index];
    const Content& parsed = content(index);
    if (parsed.kind == ContentKind::notice) {
        return item.message.text;
    }
    const bool expired = parsed.call && parsed.call->expiredAt(Clock::system().now());
    return displayName(item.message, context) + QStringLiteral(", ") + time(index) +
           QStringLiteral(": ") + spokenText(item.message, parsed, expired);
}

// Tells the screen reader which message is current. The child number of the event is the message's
// index. It is silent without focus, so that changes made in the background are not read out.
void ViewState::notifyFocus() {
    if (current < 0 || !QAccessible::isActive() || !q->hasFocus()) {
        return;
    }
    QAccessibleEvent event(q, QAccessible::Focus);
    event.setChild(current);
    QAccessible::updateAccessibility(&event);
}

// Shows the actions contextActions() offers, in that order, and opens no menu when there are none.
// popup() returns at once, so the list may change while the menu is open.
void ViewState::openMenu(int index, const QPoint& globalPos) {
    const QStringList values = q->contextActions(index);
    if (values.isEmpty()) {
        return;
    }
    if (menu) {
        menu->close();
    }
    const Content& parsed = content(index);
    auto* popup = new QMenu(q);
    popup->setObjectName(QStringLiteral("message-context-menu"));
    // The menu deletes itself on closing, and the QPointer in `menu` then turns null without
    // further work.
    popup->setAttribute(Qt::WA_DeleteOnClose);
    // The values are keys shared by contextActions() and runContextAction(); the menu stores them
    // as the actions' data. A new key needs a label here, or its entry has no text.
    for (const QString& value : values) {
        QString label;
        if (value == QStringLiteral("mention")) {
            label = QStringLiteral("@他");
        } else if (value == QStringLiteral("message")) {
            label = QStringLiteral("发信息");
        } else if (value == QStringLiteral("profile")) {
            label = QStringLiteral("查看资料");
        } else if (value == QStringLiteral("copy-link")) {
            label = QStringLiteral("复制链接");
        } else if (value == QStringLiteral("copy")) {
            label = QStringLiteral("复制文字");
        } else if (value == QStringLiteral("save")) {
            label = parsed.kind == ContentKind::image ? QStringLiteral("保存图片")
                                                      : QStringLiteral("另存为");
        } else if (value == QStringLiteral("forward")) {
            label = QStringLiteral("转发");
        } else if (value == QStringLiteral("quote")) {
            label = QStringLiteral("引用");
        } else if (value == QStringLiteral("delete")) {
            label = QStringLiteral("删除");
        }
        QAction* action = popup->addAction(label);
        action->setData(value);
        if (value == QStringLiteral("profile")) {
            popup->addSeparator();
        }
    }
    // The message is found again by its id: a choice made after it left is ignored.
    const QString id = items[index].message.id;
    QObject::connect(popup, &QMenu::triggered, q, [this, id](QAction* action) {
        const int at = indexOfId.value(id, -1);
        if (at >= 0) {
            q->runContextAction(at, action->data().toString());
        }
    });
    menu = popup;
    popup->popup(globalPos);
}

// Brings the jump button up to date: shown when the list is not at its end, with the number of new
// messages or an arrow. It runs on changes of the scroll value or range, so reaching the end
// resets the count by whichever way it happened.
void ViewState::updateJump() {
    if (!jump) {
        return;
    }
    const bool atEnd = q->isAtEnd();
    if (atEnd) {
        newBelow = 0;
    }
    const QString name = newBelow > 0 ? QStringLiteral("跳到最新消息，%1 条新消息").arg(newBelow)
                                      : QStringLiteral("跳到最新消息");
    // The face shows at most "99+" to fit the button, while the tooltip and the accessible name
    // give the full number.
    jump->setText(newBelow > 0 ? (newBelow > 99 ? QStringLiteral("99+") : QString::number(newBelow))
                               : QStringLiteral("↓"));
    jump->setAccessibleName(name);
    jump->setToolTip(name);
    const QRect area = q->viewport()->geometry();
    jump->setGeometry(area.right() - kJumpSize - 16, area.bottom() - kJumpSize - 16, kJumpSize,
                      kJumpSize);
    jump->setVisible(!atEnd && !items.empty());
    jump->raise();
}

// Repaints the visible rows whose picture has changed. The loop does not stop at the first match,
// as the same attachment may appear in more than one message.
void ViewState::pictureChanged(const QString& key) {
    // Only rows on screen are repainted; the others ask again when they come into view.
    const auto [first, last] = rangeBetween(value(), value() + viewportHeight());
    for (int i = first; i <= last; ++i) {
        if (items[size_t(i)].quick != ContentKind::image) {
            continue;
        }
        const Content& parsed = content(i);
        if (parsed.attachment && AttachmentPreviews::keyOf(*parsed.attachment) == key) {
            updateRow(i);
        }
    }
}

} // namespace message_list

// ---- View ----

MessageListView::MessageListView(AvatarImageCache& avatars, QWidget* parent)
    : QAbstractScrollArea(parent), _d(std::make_unique<Private>(this, avatars)) {
    installAccessibility();
    // Signal arguments, named for queued connections and spies.
    static const bool registered = [] {
        qRegisterMetaType<ChatAttachment>();
        qRegisterMetaType<ChatLocation>();
        qRegisterMetaType<QList<ChatAttachment>>();
        return true;
    }();
    Q_UNUSED(registered);
    setObjectName(QStringLiteral("message-list-view"));
    setAccessibleName(QStringLiteral("消息列表"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Move events have to arrive without a pressed button for the hover background and the cursor
    // shape to follow the pointer.
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    // Qt no longer clears the background before painting, so paintEvent() has to fill the area
    // itself.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    connect(&avatars, &AvatarImageCache::loaded, this, [this] { viewport()->update(); });
    _d->focusWatcher = new FocusWatcher(
        this, [this] { _d->notifyFocus(); },
        [this] {
            // Every height and every text body depends on the font.
            const Anchor anchor = _d->capture();
            // The anchor is taken while the old heights still hold. Bodies were built with the old
            // font and are dropped, and `bodied` is emptied with them so that it lists no missing
            // body.
            _d->style = std::make_unique<Style>(font());
            for (Item& item : _d->items) {
                item.laidOutWidth = -1;
                item.body.reset();
            }
            _d->bodied.clear();
            _d->restore(anchor);
            _d->prepare();
        });
    // Needed before the first messages come: setMessages() estimates heights with the style and
    // does not check for it.
    _d->style = std::make_unique<Style>(font());
    _d->updateRange();
    // A child of the view and not of its viewport, because viewport()->scroll() moves the
    // viewport's children along with the content.
    auto* jump = new QToolButton(this);
    jump->setObjectName(QStringLiteral("chat-jump-latest"));
    jump->setFocusPolicy(Qt::TabFocus);
    jump->setCursor(Qt::PointingHandCursor);
    const VornTheme& theme = VornTheme::current();
    jump->setStyleSheet(QStringLiteral("#chat-jump-latest { background: %1; color: %2; border: 1px "
                                       "solid %3; border-radius: %4px; font-weight: 700; }")
                            .arg(theme.surface.name(), theme.accent.name(), theme.cardBorder.name())
                            .arg(kJumpSize / 2));
    jump->hide();
    connect(jump, &QToolButton::clicked, this, [this] {
        _d->newBelow = 0;
        scrollToEnd(true);
    });
    _d->jump = jump;
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { _d->updateJump(); });
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { _d->updateJump(); });
}

// As a child the watcher would be deleted by the base class, after `_d` is gone. Its callbacks use
// `_d`, so it is removed here, while that still exists.
MessageListView::~MessageListView() {
    // Destroying the widget moves the focus away: nobody listens by then.
    delete _d->focusWatcher;
}

void MessageListView::setContext(MessageListContext context) {
    _d->context = std::move(context);
    // Cleared first, so that without a picture, or with data that does not load, the pixmap is
    // null and painting falls back to the avatar of the message.
    _d->ownAvatar = QPixmap();
    if (!_d->context.ownAvatar.isEmpty()) {
        _d->ownAvatar.loadFromData(_d->context.ownAvatar);
    }
    // Names above bubbles come and go with the kind of conversation.
    const Anchor anchor = _d->capture();
    // Rows are marked as not laid out but keep their old heights, which serve as estimates until
    // prepare() gets to them.
    for (Item& item : _d->items) {
        item.laidOutWidth = -1;
    }
    _d->restore(anchor);
    _d->prepare();
}

// The text is kept by the attachment's key and not by message, so it shows on each row with that
// attachment. An empty text brings the size back.
void MessageListView::setFileState(const ChatAttachment& attachment, const QString& text,
                                   bool failed) {
    const QString key = AttachmentPreviews::keyOf(attachment);
    if (text.isEmpty()) {
        _d->fileStates.remove(key);
    } else {
        _d->fileStates.insert(key, {text, failed});
    }
    viewport()->update();
}

QString MessageListView::fileState(const ChatAttachment& attachment) const {
    return _d->fileStates.value(AttachmentPreviews::keyOf(attachment)).first;
}

void MessageListView::setAttachmentPreviews(AttachmentPreviews* previews) {
    // The former source is disconnected first, or its changes would still cause repaints here.
    // Null is accepted; image bubbles are then painted without asking for pictures.
    if (_d->previews) {
        disconnect(_d->previews, nullptr, this, nullptr);
    }
    _d->previews = previews;
    if (previews) {
        connect(previews, &AttachmentPreviews::changed, this,
                [this](const QString& key) { _d->pictureChanged(key); });
    }
    // Made once and not started here: paintEvent() starts it when it meets a row that is waiting.
    if (!_d->spinner) {
        _d->spinner = new QTimer(this);
        _d->spinner->setInterval(kSpinnerStepMs);
        connect(_d->spinner, &QTimer::timeout, this, [this] {
            Private& d = *_d;
            // Stops itself when no row waits or the view is hidden. The next painting that finds a
            // waiting row starts it again.
            if (d.waitingRows.empty() || !isVisible()) {
                d.spinner->stop();
                return;
            }
            ++d.spinStep;
            // updateRow() just schedules a repaint, so paintEvent() cannot change `waitingRows`
            // during this loop.
            for (const int row : d.waitingRows) {
                d.updateRow(row);
            }
        });
    }
    viewport()->update();
}

const MessageListContext& MessageListView::context() const {
    return _d->context;
}

// Replaces the list while keeping what the user sees and has chosen. Indices change meaning here,
// so the anchor, the current message, the hover and the selection are carried over by id, and
// unchanged messages keep their measured layouts.
void MessageListView::setMessages(QList<DesktopMessage> messages) {
    Private& d = *_d;
    const Anchor anchor = d.capture();
    // The anchor's successors, in case the anchor itself goes.
    QStringList followers;
    if (!anchor.atEnd) {
        // Up to 64 ids, beginning with the anchor itself. If the first visible message is deleted,
        // the next one still present takes its place at the same offset.
        for (int i = anchor.index; i < d.count() && followers.size() < 64; ++i) {
            followers.append(d.items[i].message.id);
        }
    }
    const QString currentId = d.current >= 0 ? d.items[d.current].message.id : QString();
    const QString hoveredId = d.hovered >= 0 ? d.items[d.hovered].message.id : QString();

    // The newest message before the change: those after it arrived now.
    const QString lastId = d.items.empty() ? QString() : d.items.back().message.id;
    std::vector<Item> old = std::move(d.items);
    const QHash<QString, int> oldIndex = std::move(d.indexOfId);
    d.items.clear();
    d.items.reserve(messages.size());
    d.indexOfId.clear();
    d.indexOfId.reserve(messages.size());
    d.bodied.clear();

    // The messages already shown keep their layout: the common prefix directly, the rest by id.
    size_t prefix = 0;
    // When messages are merely appended, the old items match here by position and need no lookup
    // by id.
    while (prefix < old.size() && prefix < size_t(messages.size()) &&
           old[prefix].message == messages[qsizetype(prefix)]) {
        ++prefix;
    }
    for (qsizetype i = 0; i < messages.size(); ++i) {
        Item* reused = nullptr;
        if (size_t(i) < prefix) {
            reused = &old[size_t(i)];
        } else if (const auto it = oldIndex.constFind(messages[i].id); it != oldIndex.cend()) {
            Item& candidate = old[size_t(it.value())];
            // A message with the same id but other content is not reused and gets a fresh item
            // with an estimated height. The null id marks an old item whose contents were already
            // moved out, so an id that occurs twice does not take an emptied one.
            if (candidate.message == messages[i] && !candidate.message.id.isNull()) {
                reused = &candidate;
            }
        }
        if (reused) {
            d.items.push_back(std::move(*reused));
            reused->message.id = QString(); // taken
        } else {
            Item item;
            // The list was passed by value, so its entries may be moved from.
            item.message = std::move(messages[i]);
            item.quick = quickKind(item.message);
            // The estimate includes the divider where there is one, as measure() will, so that the
            // row does not jump by its height when it is laid out.
            item.height =
                estimateHeight(*d.style, d.context, item.message, item.quick, d.width()) +
                (!d.newMarkerId.isEmpty() && item.message.id == d.newMarkerId ? kDividerHeight : 0);
            d.items.push_back(std::move(item));
        }
        Item& placed = d.items.back();
        // If an id occurs twice, the later index replaces the earlier one.
        d.indexOfId.insert(placed.message.id, int(i));
        if (placed.body) {
            d.bodied.push_back(int(i));
        }
    }

    // Counts arrivals for the jump button, and only while the user reads older messages. A first
    // load has no last message and counts nothing.
    if (!anchor.atEnd && !lastId.isEmpty()) {
        const int last = d.indexOfId.value(lastId, -1);
        // If the former last message is at 49 of 52 and one of the two after it is the user's own,
        // the count grows by 1. If it has gone, the loop starts at the end and adds nothing, since
        // it is unknown what is new.
        for (int i = last >= 0 ? last + 1 : d.count(); i < d.count(); ++i) {
            if (!d.items[size_t(i)].message.fromMe && !d.items[size_t(i)].message.isSystem) {
                ++d.newBelow;
            }
        }
    }

    // Accessibility items of messages that went away.
    for (auto it = d.accessibleIds.begin(); it != d.accessibleIds.end();) {
        if (!d.indexOfId.contains(it.key())) {
            QAccessible::deleteAccessibleInterface(it.value());
            it = d.accessibleIds.erase(it);
        } else {
            ++it;
        }
    }
    d.current = d.indexOfId.value(currentId, -1);
    d.hovered = d.indexOfId.value(hoveredId, -1);
    // A selection needs both ends. If either message has gone it is dropped as a whole.
    if (!d.selection.anchorId.isEmpty() && (!d.indexOfId.contains(d.selection.anchorId) ||
                                            !d.indexOfId.contains(d.selection.focusId))) {
        d.selection = {};
    }
    // Indices recorded by a mouse press belong to the old list, so a press or drag in progress is
    // given up.
    d.pressIndex = d.pressRow = -1;
    d.pressing = d.dragging = false;

    d.rebuildTops();
    Anchor moved = anchor;
    if (!anchor.atEnd) {
        moved.index = -1;
        for (const QString& id : followers) {
            if (const int at = d.indexOfId.value(id, -1); at >= 0) {
                moved.index = at;
                break;
            }
        }
        // None of the remembered messages is left, so the list goes to its end.
        if (moved.index < 0) {
            moved.atEnd = true;
        }
    }
    // The place is first set with estimated heights, then prepare() measures the rows there and
    // corrects it.
    d.restore(moved);
    d.prepare();
    viewport()->update();
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&event);
    }
}

int MessageListView::count() const {
    return _d->count();
}

// The index must be valid; at() throws std::out_of_range otherwise. The reference holds until the
// next setMessages().
const DesktopMessage& MessageListView::message(int index) const {
    return _d->items.at(size_t(index)).message;
}

// The bubble in viewport coordinates, or the whole row while the bubble's place is not known for
// this width. A bad index gives an empty rectangle.
QRect MessageListView::itemRect(int index) const {
    if (index < 0 || index >= _d->count()) {
        return {};
    }
    const Item& item = _d->items[size_t(index)];
    const QRect row = _d->rowRect(index);
    if (!item.layout || item.laidOutWidth != _d->width()) {
        return row;
    }
    return item.layout->bubble.translated(row.topLeft());
}

int MessageListView::hoveredIndex() const {
    return _d->hovered;
}

int MessageListView::currentIndex() const {
    return _d->current;
}

// An index outside the list clears the current message. The row left and the row entered are both
// repainted, as the ring moves between them, and the new one is scrolled into view.
void MessageListView::setCurrentIndex(int index) {
    if (index < -1 || index >= count()) {
        index = -1;
    }
    if (index == _d->current) {
        return;
    }
    _d->updateRow(_d->current);
    _d->current = index;
    _d->ensureVisible(index);
    _d->updateRow(index);
    _d->notifyFocus();
}

void MessageListView::scrollToEnd(bool animated) {
    QScrollBar* bar = verticalScrollBar();
    // A running animation is stopped first, or it would go on moving the bar after a direct jump.
    if (_d->endAnimation) {
        _d->endAnimation->stop();
    }
    if (!animated) {
        bar->setValue(bar->maximum());
        return;
    }
    // Created once and used again, so the correction at its end is connected a single time.
    if (!_d->endAnimation) {
        _d->endAnimation = new QPropertyAnimation(bar, "value", this);
        _d->endAnimation->setDuration(kScrollToEndMs);
        _d->endAnimation->setEasingCurve(QEasingCurve::OutCubic);
        // Rows laid out on the way may have moved the end.
        connect(_d->endAnimation, &QPropertyAnimation::finished, this,
                [this] { verticalScrollBar()->setValue(verticalScrollBar()->maximum()); });
    }
    _d->endAnimation->setStartValue(bar->value());
    _d->endAnimation->setEndValue(bar->maximum());
    _d->endAnimation->start();
}

void MessageListView::setNewMessagesMarker(const QString& messageId) {
    Private& d = *_d;
    if (messageId == d.newMarkerId) {
        return;
    }
    const Anchor anchor = d.capture();
    // The old and the new marked message both change height, so both are estimated again and
    // marked as not laid out. The old one loses the divider's space and the new one gains it.
    for (const QString& id : {d.newMarkerId, messageId}) {
        const int at = d.indexOfId.value(id, -1);
        if (at >= 0) {
            Item& item = d.items[size_t(at)];
            item.laidOutWidth = -1;
            item.layout.reset();
            item.height = estimateHeight(*d.style, d.context, item.message, item.quick, d.width()) +
                          (id == messageId && !id.isEmpty() ? kDividerHeight : 0);
        }
    }
    // Set before prepare(), because measure() compares with it to decide which row gets the
    // divider.
    d.newMarkerId = messageId;
    d.rebuildTops();
    d.restore(anchor);
    d.prepare();
    viewport()->update();
}

// The upper strip of the marked row, which moveLayoutDown() left free. It is empty when no message
// is marked or the marked one is not in the list.
QRect MessageListView::newMessagesDividerRect() const {
    const int at = _d->indexOfId.value(_d->newMarkerId, -1);
    if (_d->newMarkerId.isEmpty() || at < 0) {
        return {};
    }
    const QRect row = _d->rowRect(at);
    return QRect(row.left(), row.top(), row.width(), kDividerHeight);
}

void MessageListView::scrollToMessage(int index) {
    Private& d = *_d;
    if (index < 0 || index >= count()) {
        return;
    }
    // Heights near the target become exact as it is laid out: place it twice.
    for (int pass = 0; pass < 2; ++pass) {
        // The padding is left above the message, so a row at 500 is scrolled to 486. setValue()
        // suppresses the layout on scrolling, hence the explicit prepare() after it.
        d.setValue(std::max(0, d.tops[size_t(index)] - kListPadding));
        d.prepare();
    }
    viewport()->update();
    d.updateJump();
}

QAbstractButton* MessageListView::jumpToLatestButton() const {
    return _d->jump;
}

int MessageListView::newMessagesBelow() const {
    return _d->newBelow;
}

// Also true when the whole content fits, as value and maximum are then both 0.
bool MessageListView::isAtEnd() const {
    return verticalScrollBar()->value() >= verticalScrollBar()->maximum();
}

// The box of the first character of a link in viewport coordinates, enough to point at it. It is
// empty for messages that are not texts and for a link number that is not found.
QRect MessageListView::linkRect(int index, int link) const {
    Private& d = *_d;
    if (index < 0 || index >= count() || d.content(index).kind != ContentKind::text) {
        return {};
    }
    d.ensureBody(index);
    const Item& item = d.items[size_t(index)];
    if (!item.body || !item.layout) {
        return {};
    }
    // Anchors in the text document carry the link's number as their address, not the URL, so the
    // number is compared as a string.
    const QString href = QString::number(link);
    for (QTextBlock block = item.body->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isAnchor() || fragment.charFormat().anchorHref() != href) {
                continue;
            }
            const int inBlock = fragment.position() - block.position();
            // A long paragraph wraps, so the line holding the link's first character is looked up,
            // and its offset is added to that of the paragraph.
            const QTextLine line = block.layout()->lineForTextPosition(inBlock);
            const QRectF box = item.body->document()->documentLayout()->blockBoundingRect(block);
            const qreal x = line.cursorToX(inBlock);
            const qreal next = line.cursorToX(inBlock + 1);
            // The width is the distance between the cursor places before and after the character,
            // at least 1 so that the box is not empty.
            const QRectF glyph(box.left() + x, box.top() + line.y(), std::max<qreal>(next - x, 1),
                               line.height());
            return glyph.translated(item.layout->body + QPointF(d.rowRect(index).topLeft()))
                .toAlignedRect();
        }
    }
    return {};
}

// Decides what may be done with a message, in menu order. An own text without links in a contact
// chat gets copy, quote, forward and delete. runContextAction() checks against the same list, so a
// rule needs changing only here.
QStringList MessageListView::contextActions(int index) const {
    if (index < 0 || index >= count()) {
        return {};
    }
    const Content& parsed = _d->content(index);
    const DesktopMessage& item = message(index);
    QStringList values;
    if (parsed.kind == ContentKind::notice) {
        return values;
    }
    // Actions on the sender make sense for other members of a group, and need an account id to
    // send along.
    if (_d->context.kind == MessageListContext::Kind::group && !item.fromMe &&
        !item.senderAccountId.isEmpty()) {
        values << QStringLiteral("mention") << QStringLiteral("message")
               << QStringLiteral("profile");
    }
    if (parsed.kind == ContentKind::text && !_d->links(index).isEmpty()) {
        values << QStringLiteral("copy-link");
    }
    if (!parsed.attachment && !parsed.call) {
        values << QStringLiteral("copy");
    }
    if (!parsed.call) {
        values << QStringLiteral("quote");
    }
    if (parsed.attachment) {
        values << QStringLiteral("save");
        // An attachment that is not shareable can be saved but is not offered for forwarding.
        if (attachmentShareable(*parsed.attachment)) {
            values << QStringLiteral("forward");
        }
    } else if (parsed.kind == ContentKind::text) {
        values << QStringLiteral("forward");
    }
    // Visitor and assistant messages come from the node again on every read.
    if (_d->context.kind == MessageListContext::Kind::contact ||
        _d->context.kind == MessageListContext::Kind::group) {
        values << QStringLiteral("delete");
    }
    return values;
}

void MessageListView::runContextAction(int index, const QString& value) {
    // Checked again, because the message or the conversation may have changed since the menu was
    // opened.
    if (!contextActions(index).contains(value)) {
        return;
    }
    // Copies, since a slot reached by one of the signals below may replace the list.
    const DesktopMessage item = message(index);
    const Content parsed = _d->content(index);
    if (value == QStringLiteral("mention") || value == QStringLiteral("message") ||
        value == QStringLiteral("profile")) {
        emit memberActionRequested(value, item.senderAccountId);
    } else if (value == QStringLiteral("copy-link")) {
        const QList<MessageLink> links = _d->links(index);
        // Prefers the link under the pointer when the menu was opened, if this message still has
        // it. Otherwise the first is taken; there is one, as the action is offered only for texts
        // with links.
        const MessageLink link =
            _d->menuLink && links.contains(*_d->menuLink) ? *_d->menuLink : links.first();
        // The address as the text shows it (and as it opens).
        const QString shown = decodeEmojiMarkers(item.text).mid(link.start, link.length);
        QGuiApplication::clipboard()->setText(shown);
        emit noticeRequested(QStringLiteral("链接已复制"));
    } else if (value == QStringLiteral("copy")) {
        QGuiApplication::clipboard()->setText(item.text);
        emit noticeRequested(QStringLiteral("文字已复制"));
    } else if (value == QStringLiteral("quote")) {
        // Plain text any peer reads: the sender and the message's first line, shortened.
        QString line = spokenText(item, parsed).section(QLatin1Char('\n'), 0, 0).simplified();
        // A line of 41 characters keeps its first 40 and gets an ellipsis; one of exactly 40 stays
        // whole.
        if (line.size() > kQuoteLength) {
            line = line.left(kQuoteLength) + QStringLiteral("…");
        }
        emit quoteRequested(QStringLiteral("「") + displayName(item, _d->context) +
                            QStringLiteral("：") + line + QStringLiteral("」"));
    } else if (value == QStringLiteral("delete")) {
        emit deleteRequested(item);
    } else if (value == QStringLiteral("save")) {
        // Saving is offered only for messages with an attachment, so it is present here.
        emit attachmentSaveRequested(*parsed.attachment);
    } else if (value == QStringLiteral("forward")) {
        if (parsed.attachment) {
            emit attachmentForwardRequested(*parsed.attachment);
        } else {
            emit textForwardRequested(item.text);
        }
    }
}

// Gives part of one text, or several messages joined by blank lines as "name, [12:05]" with the
// text on the next line. Notices contribute their text alone. Nothing selected gives an empty
// string.
QString MessageListView::selectedText() const {
    Private& d = *_d;
    if (!d.hasSelection()) {
        return {};
    }
    if (!d.selection.whole) {
        const int index = d.indexOfId.value(d.selection.anchorId, -1);
        if (index < 0) {
            return {};
        }
        d.ensureBody(index);
        const EmojiMessage& body = *d.items[size_t(index)].body;
        // The selection is in document positions and may run backwards, so its ends are put in
        // order and converted before the plain text is cut.
        const int from = body.plainPosition(std::min(d.selection.anchorPos, d.selection.focusPos));
        const int to = body.plainPosition(std::max(d.selection.anchorPos, d.selection.focusPos));
        return body.plainText().mid(from, to - from);
    }
    const auto [from, to] = d.wholeRange();
    QStringList parts;
    for (int i = from; i <= to; ++i) {
        const Content& parsed = d.content(i);
        const DesktopMessage& item = d.items[size_t(i)].message;
        if (parsed.kind == ContentKind::notice) {
            parts.append(item.text);
            continue;
        }
        parts.append(displayName(item, d.context) + QStringLiteral(", [") + d.time(i) +
                     QStringLiteral("]\n") + spokenText(item, parsed));
    }
    return parts.join(QStringLiteral("\n\n"));
}

QString MessageListView::accessibleText(int index) const {
    if (index < 0 || index >= count()) {
        return {};
    }
    return _d->accessibleText(index);
}

// Builds the list by which marksOf() finds mentions; its order carries meaning. Own names come
// first, then everyone, then the other members.
void MessageListView::setMentionNames(const QStringList& memberLabels,
                                      const QStringList& ownNames) {
    Private& d = *_d;
    QStringList names;
    // Blank names and repeats in another case are left out. The word for everyone is too, because
    // it must stand directly after the own names and its index equals their number.
    for (const QString& name : ownNames) {
        const QString trimmed = name.trimmed();
        if (!trimmed.isEmpty() && !names.contains(trimmed, Qt::CaseInsensitive) &&
            trimmed != QStringLiteral("所有人")) {
            names.append(trimmed);
        }
    }
    const int own = int(names.size());
    names.append(QStringLiteral("所有人"));
    for (const QString& label : memberLabels) {
        // The user's own label is often among the members. Skipping names already listed keeps it
        // at its own index, so it is still marked as a mention of the user.
        if (!label.isEmpty() && !names.contains(label, Qt::CaseInsensitive)) {
            names.append(label);
        }
    }
    if (names == d.mentionNames && own == d.ownMentionNames) {
        return;
    }
    d.mentionNames = std::move(names);
    d.ownMentionNames = own;
    // A new generation makes the marks of all texts out of date at once; they are remade one by
    // one as they are painted.
    ++d.marksGeneration;
    viewport()->update();
}

void MessageListView::setSearchHighlight(const QString& query, const QString& currentId) {
    Private& d = *_d;
    if (query == d.searchQuery && currentId == d.searchCurrentId) {
        return;
    }
    // Compared before the new id is stored. Changing the query while the search stays on the same
    // message then does not scroll the list.
    const bool moved = currentId != d.searchCurrentId;
    d.searchQuery = query;
    d.searchCurrentId = query.isEmpty() ? QString() : currentId;
    ++d.marksGeneration;
    if (const int at = d.indexOfId.value(d.searchCurrentId, -1); moved && at >= 0) {
        setCurrentIndex(at);
        // setCurrentIndex() returns early if the message is already current, so scrolling to it is
        // asked for separately.
        d.ensureVisible(at);
    }
    viewport()->update();
}

QString MessageListView::searchCurrentId() const {
    return _d->searchCurrentId;
}

QList<TextMarkSpan> MessageListView::textMarks(int index) const {
    Private& d = *_d;
    if (index < 0 || index >= count() || d.content(index).kind != ContentKind::text) {
        return {};
    }
    d.ensureBody(index);
    // Called for its effect: it fills `markSpans`, which is then returned in plain text positions.
    d.marksOf(index);
    return d.items[size_t(index)].markSpans;
}

// The first box of a highlight in viewport coordinates. `mark` counts in the list textMarks()
// returns; an index outside it gives an empty rectangle.
QRect MessageListView::textMarkRect(int index, int mark) const {
    Private& d = *_d;
    const QList<TextMarkSpan> spans = textMarks(index);
    if (mark < 0 || mark >= spans.size()) {
        return {};
    }
    const Item& item = d.items[size_t(index)];
    const TextMark& painted = d.marksOf(index).at(mark);
    const QList<QRectF> boxes = item.body->rangeRects(painted.from, painted.to);
    if (boxes.isEmpty() || !item.layout) {
        return {};
    }
    return boxes.first()
        .translated(item.layout->body + QPointF(d.rowRect(index).topLeft()))
        .toAlignedRect();
}

// ---- Events ----

void MessageListView::paintEvent(QPaintEvent* event) {
    Private& d = *_d;
    QPainter painter(viewport());
    // This fill replaces the clearing that WA_OpaquePaintEvent turns off; without it old pixels
    // would stay between the bubbles.
    painter.fillRect(event->rect(), VornTheme::current().listBackground);
    if (d.items.empty()) {
        return;
    }
    const QRect clip = event->rect();
    // Painting begins at the row under the upper edge of the area to repaint and ends at the first
    // row below it, so the cost does not grow with the length of the list.
    const int first = std::max(0, d.firstVisible(d.value() + clip.top()));
    const bool focused = hasFocus();
    const int partial =
        !d.selection.whole && d.hasSelection() ? d.indexOfId.value(d.selection.anchorId, -1) : -1;
    const auto [wholeFrom, wholeTo] = d.hasSelection() ? d.wholeRange() : std::pair{0, -1};
    std::vector<int> waiting;
    int paintedEnd = first;
    for (int i = first; i < d.count(); ++i) {
        const QRect row = d.rowRect(i);
        if (row.top() > clip.bottom()) {
            break;
        }
        paintedEnd = i + 1;
        // A body may have been dropped while the row was far away, and the layout is dereferenced
        // below, so both are made sure of first.
        d.ensureBody(i);
        Item& item = d.items[size_t(i)];
        PaintState state;
        state.hover = d.hoverLevel.value(item.message.id, 0.0);
        state.current = i == d.current;
        state.focused = focused;
        state.wholeSelected = i >= wholeFrom && i <= wholeTo;
        if (i == partial) {
            state.selectionFrom = std::min(d.selection.anchorPos, d.selection.focusPos);
            state.selectionTo = std::max(d.selection.anchorPos, d.selection.focusPos);
        }
        if (item.body) {
            // The state holds a pointer into the item, which stays valid for paintRow() since the
            // marks are not remade in between.
            const QList<TextMark>& marks = d.marksOf(i);
            state.marks = marks.isEmpty() ? nullptr : &marks;
        }
        if (!d.searchQuery.isEmpty()) {
            state.searchQuery = d.searchQuery;
            state.searchCurrent = item.message.id == d.searchCurrentId;
        }
        // The avatar given with the context takes precedence for own messages. Others go through
        // the cache, whose `loaded` signal repaints the view when a picture arrives.
        if (item.message.fromMe && !d.ownAvatar.isNull()) {
            state.avatar = d.ownAvatar;
        } else {
            state.avatar = messageAvatarPicture({}, item.message.avatarUrl, &d.avatars);
        }
        const Content& parsed = d.content(i);
        // Pictures are asked for as their row is painted, so images far from the viewport are not
        // requested.
        if (parsed.kind == ContentKind::image && d.previews) {
            const AttachmentPreviews::Preview preview =
                d.previews->preview(*parsed.attachment, viewport()->devicePixelRatioF());
            switch (preview.state) {
            case AttachmentPreviews::State::loading:
                state.picture = PictureState::loading;
                state.spinStep = d.spinStep;
                waiting.push_back(i);
                break;
            case AttachmentPreviews::State::ready:
                state.picture = PictureState::ready;
                state.image = preview.picture;
                break;
            case AttachmentPreviews::State::failed:
                state.picture = PictureState::failed;
                state.pictureFailure = preview.failure;
                break;
            }
        }
        if (parsed.kind == ContentKind::file && parsed.attachment) {
            if (const auto it =
                    d.fileStates.constFind(AttachmentPreviews::keyOf(*parsed.attachment));
                it != d.fileStates.cend()) {
                state.fileState = it->first;
                state.fileFailed = it->second;
            }
        }
        paintRow(painter, *d.style, item.message, parsed, *item.layout, item.body.get(), d.time(i),
                 row, state);
        if (!d.newMarkerId.isEmpty() && item.message.id == d.newMarkerId) {
            const VornTheme& theme = VornTheme::current();
            // The divider uses the strip freed above the message: for a row at 100 the band runs
            // from 104 for 20 pixels, which leaves a gap on both sides.
            const QRect band(row.left() + kSideMargin, row.top() + 4, row.width() - 2 * kSideMargin,
                             kDividerHeight - 10);
            const QString label = QStringLiteral("以下为新消息");
            painter.setFont(d.style->notice);
            const int labelWidth = int(d.style->noticeMetrics.horizontalAdvance(label)) + 24;
            painter.setPen(QPen(theme.accent, 1));
            const int y = band.center().y();
            // The two lines leave the label's width plus 24 free in the middle, 12 on either side
            // of the words.
            painter.drawLine(band.left(), y, band.center().x() - labelWidth / 2, y);
            painter.drawLine(band.center().x() + labelWidth / 2, y, band.right(), y);
            painter.drawText(band, Qt::AlignCenter, label);
        }
    }
    // A partial repaint sees only some rows: the rows it did not reach keep their turn.
    if (clip.contains(viewport()->rect())) {
        d.waitingRows = std::move(waiting);
    } else {
        // The painted rows are replaced by what was just found. If 3 and 7 were waiting and rows 5
        // to 8 are repainted with 7 now ready, 3 remains.
        std::erase_if(d.waitingRows, [&](int i) { return i >= first && i < paintedEnd; });
        d.waitingRows.insert(d.waitingRows.end(), waiting.begin(), waiting.end());
    }
    if (d.spinner && !d.waitingRows.empty() && !d.spinner->isActive()) {
        d.spinner->start();
    }
}

void MessageListView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // updateRange() has not run for the new size yet, so capture() still compares with the old
    // range and a list that was at its end stays there.
    const Anchor anchor = _d->capture();
    _d->restore(anchor);
    _d->prepare();
    viewport()->update();
    _d->updateJump();
}

// Called by Qt when the scroll value changes. A change made during a layout only repaints, because
// calling prepare() here would start it again from within itself.
void MessageListView::scrollContentsBy(int dx, int dy) {
    if (_d->adjusting) {
        viewport()->update();
        return;
    }
    // If heights changed, rows have moved against each other and the whole view is repainted.
    // Otherwise the pixels are shifted and Qt repaints just the strip that came into view.
    if (_d->prepare()) {
        viewport()->update();
    } else {
        viewport()->scroll(dx, dy);
    }
    // The content moved under a pointer that stood still, so the row below it is looked up again.
    // During a press the hover stays as it was.
    if (viewport()->underMouse() && !_d->pressing) {
        _d->setHovered(_d->rowAt(viewport()->mapFromGlobal(QCursor::pos()).y()));
    }
}

void MessageListView::mouseMoveEvent(QMouseEvent* event) {
    // Without a press begun here this updates the hover and the cursor; with one it extends a
    // selection. The hover goes by the row, the cursor by the bubble.
    Private& d = *_d;
    const QPoint pos = event->position().toPoint();
    if (!(event->buttons() & Qt::LeftButton) || !d.pressing) {
        d.setHovered(d.rowAt(pos.y()));
        const int bubble = d.bubbleAt(pos);
        Qt::CursorShape shape = Qt::ArrowCursor;
        if (bubble >= 0) {
            if (d.clickable(bubble) || d.linkAt(bubble, pos)) {
                shape = Qt::PointingHandCursor;
            } else if (d.content(bubble).kind == ContentKind::text) {
                shape = Qt::IBeamCursor;
            }
        }
        viewport()->setCursor(shape);
        return;
    }
    // Small movements up to the system's drag distance still count as a click. Once a drag has
    // begun the test is skipped, so returning near the start does not end it.
    if (!d.dragging && (pos - d.pressPos).manhattanLength() < QApplication::startDragDistance()) {
        return;
    }
    d.dragging = true;
    // Decided anew on each move: leaving the pressed text turns the selection into whole messages,
    // and coming back turns it into characters again, from the position first pressed.
    if (d.pressIndex >= 0 && d.content(d.pressIndex).kind == ContentKind::text &&
        d.bubbleAt(pos) == d.pressIndex) {
        // Inside the pressed bubble: characters.
        d.selection.whole = false;
        d.selection.anchorId = d.selection.focusId = d.items[size_t(d.pressIndex)].message.id;
        d.selection.anchorPos = d.pressDocPos;
        d.selection.focusPos = d.documentPosition(d.pressIndex, pos);
    } else if (d.pressRow >= 0) {
        // Beyond it: whole messages, from the pressed one to the one under the pointer.
        int to = d.rowAt(pos.y());
        if (to < 0) {
            to = pos.y() < 0 ? std::max(0, d.firstVisible(d.value()))
                             : std::max(0, d.firstVisible(d.value() + d.viewportHeight() - 1));
        }
        d.selection.whole = true;
        d.selection.anchorId = d.items[size_t(d.pressRow)].message.id;
        d.selection.focusId = d.items[size_t(to)].message.id;
    }
    viewport()->update();
}

void MessageListView::mousePressEvent(QMouseEvent* event) {
    // Records what lies under the pointer for the move and release handlers: the row for whole
    // messages, the bubble for clicks, the text position and the link. Actions wait for the
    // release, since the press may become a drag.
    Private& d = *_d;
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const QPoint pos = event->position().toPoint();
    d.clearSelection();
    d.pressing = true;
    d.dragging = false;
    d.pressPos = pos;
    d.pressRow = d.rowAt(pos.y());
    d.pressIndex = d.bubbleAt(pos);
    // Outside a bubble, or on a message that is not a text, this is -1 and no link is recorded.
    d.pressDocPos = d.documentPosition(d.pressIndex, pos);
    d.pressLink = d.linkAt(d.pressIndex, pos);
    if (d.pressIndex >= 0) {
        setCurrentIndex(d.pressIndex);
    }
}

void MessageListView::mouseReleaseEvent(QMouseEvent* event) {
    Private& d = *_d;
    if (event->button() != Qt::LeftButton || !d.pressing) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    d.pressing = false;
    const QPoint pos = event->position().toPoint();
    // The end of a drag is not a click, so it publishes the selection and opens nothing.
    if (d.dragging) {
        d.dragging = false;
        if (d.hasSelection()) {
            d.publishSelection();
        }
        return;
    }
    const int pressed = d.pressIndex;
    d.pressIndex = -1;
    const std::optional<MessageLink> pressedLink = std::exchange(d.pressLink, std::nullopt);
    // A click counts if it ends on the bubble where it began; moving off before the release
    // cancels it.
    if (pressed >= 0 && d.bubbleAt(pos) == pressed) {
        // Released over the link it was pressed on: open it.
        if (pressedLink && d.linkAt(pressed, pos) == pressedLink) {
            emit linkOpened(pressedLink->url);
            return;
        }
        d.activate(pressed);
    }
}

void MessageListView::mouseDoubleClickEvent(QMouseEvent* event) {
    Private& d = *_d;
    const QPoint pos = event->position().toPoint();
    const int index = d.bubbleAt(pos);
    const int at = d.documentPosition(index, pos);
    if (event->button() != Qt::LeftButton || at < 0) {
        QAbstractScrollArea::mouseDoubleClickEvent(event);
        return;
    }
    // The word is selected with a cursor on the message's own document, so the positions stored
    // below are of the kind that dragging stores too.
    QTextCursor cursor(d.items[size_t(index)].body->document());
    cursor.setPosition(at);
    cursor.select(QTextCursor::WordUnderCursor);
    // Nothing is selected when there is no word at that place, and the selection is left as it is.
    if (!cursor.hasSelection()) {
        return;
    }
    d.selection.whole = false;
    d.selection.anchorId = d.selection.focusId = d.items[size_t(index)].message.id;
    d.selection.anchorPos = cursor.selectionStart();
    d.selection.focusPos = cursor.selectionEnd();
    // The press that follows a double click is no start of a drag.
    d.pressing = false;
    viewport()->update();
    d.publishSelection();
}

void MessageListView::leaveEvent(QEvent* event) {
    _d->setHovered(-1);
    QAbstractScrollArea::leaveEvent(event);
}

void MessageListView::contextMenuEvent(QContextMenuEvent* event) {
    Private& d = *_d;
    // With the mouse the menu belongs to the bubble under the pointer, and a click beside the
    // bubbles opens none. The event's position is in the view's coordinates and is converted to
    // the viewport's.
    if (event->reason() == QContextMenuEvent::Mouse) {
        const QPoint pos = viewport()->mapFrom(this, event->pos());
        const int index = d.bubbleAt(pos);
        if (index >= 0) {
            d.menuLink = d.linkAt(index, pos);
            d.openMenu(index, event->globalPos());
        }
        return;
    }
    // Opened from the keyboard there is no link under a pointer, so copying a link falls back to
    // the first one. The menu appears at the middle of the current message, unless one is already
    // open.
    d.menuLink.reset();
    if (d.current >= 0 && !(d.menu && d.menu->isVisible())) {
        d.openMenu(d.current, viewport()->mapToGlobal(itemRect(d.current).center()));
    }
}

void MessageListView::keyPressEvent(QKeyEvent* event) {
    Private& d = *_d;
    // The copy shortcut is taken even with nothing selected, in which case the clipboard keeps its
    // contents.
    if (event == QKeySequence::Copy) {
        const QString text = selectedText();
        if (!text.isEmpty()) {
            QGuiApplication::clipboard()->setText(text);
        }
        return;
    }
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down: {
        if (d.items.empty()) {
            return;
        }
        const bool down = event->key() == Qt::Key_Down;
        int next = d.current;
        // With no current message, Down begins at the first visible row and Up at the last one, so
        // the keyboard starts from what the user sees. After that the steps stop at both ends of
        // the list.
        if (next < 0) {
            const QRect view = viewport()->rect();
            next = down ? std::max(0, d.firstVisible(d.value()))
                        : std::max(0, d.firstVisible(d.value() + view.height() - 1));
        } else {
            next = std::clamp(next + (down ? 1 : -1), 0, d.count() - 1);
        }
        setCurrentIndex(next);
        d.ensureVisible(next);
        return;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // Messages that react as a whole are activated, and a text opens its first link. Without a
        // current message the key does nothing.
        if (d.current >= 0) {
            // A text's first web address opens from the keyboard as it does by a click.
            const QList<MessageLink> links =
                d.clickable(d.current) ? QList<MessageLink>{} : d.links(d.current);
            if (!links.isEmpty()) {
                emit linkOpened(links.first().url);
                return;
            }
            d.activate(d.current);
        }
        return;
    case Qt::Key_Menu:
        if (d.current >= 0 && !(d.menu && d.menu->isVisible())) {
            d.openMenu(d.current, viewport()->mapToGlobal(itemRect(d.current).center()));
        }
        return;
    default:
        break;
    }
    // Shift+F10 is the usual substitute for the menu key on keyboards without one.
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier && d.current >= 0) {
        d.openMenu(d.current, viewport()->mapToGlobal(itemRect(d.current).center()));
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

bool MessageListView::viewportEvent(QEvent* event) {
    switch (event->type()) {
    case QEvent::Leave:
        // During a press the hover remains although the pointer leaves the viewport, as a drag may
        // go outside and come back.
        if (!_d->pressing) {
            _d->setHovered(-1);
        }
        break;
    default:
        break;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

} // namespace tav
