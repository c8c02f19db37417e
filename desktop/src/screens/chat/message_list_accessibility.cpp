// Screen readers see the message list as a list whose items are the messages: each has a name
// ("sender, HH:mm: text"), a place on screen and focus and selection states, and the keyboard's
// current message is announced as it moves.

#include "features/chat/emoji_text.hpp"
#include "screens/chat/message_list_private.hpp"

#include <QAccessibleWidget>
#include <QPointer>
#include <QScrollBar>
#include <QWindow>

namespace tav::message_list {

namespace {

// Stands for one message by its id, not its row, so it keeps meaning the same message when rows
// above it come or go. The text, place and state are looked up afresh through index() on each
// call.
class MessageItemAccessible : public QAccessibleInterface {
public:
    MessageItemAccessible(MessageListView* view, QString id) : _view(view), _id(std::move(id)) {}

    bool isValid() const override { return index() >= 0; }
    // Items have no QObject of their own, so child() registers them with Qt and remembers them by
    // message id.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        return _view && _view->window() ? _view->window()->windowHandle() : nullptr;
    }
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>>
    relations(QAccessible::Relation) const override {
        return {};
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        return _view ? QAccessible::queryAccessibleInterface(_view.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    QString text(QAccessible::Text kind) const override {
        const int at = index();
        if (at < 0) {
            return {};
        }
        if (kind == QAccessible::Description) {
            // The web addresses, which Enter opens and the menu copies.
            QStringList addresses;
            // The link offsets count characters of the decoded text, so the addresses must be cut
            // from that and not from the raw message.
            const QString text = decodeEmojiMarkers(stateOf(_view).items[size_t(at)].message.text);
            for (const MessageLink& link : stateOf(_view).links(at)) {
                addresses.append(text.mid(link.start, link.length));
            }
            return addresses.isEmpty()
                       ? QString()
                       : QStringLiteral("链接：") + addresses.join(QStringLiteral("，"));
        }
        if (kind != QAccessible::Name) {
            return {};
        }
        return stateOf(_view).accessibleText(at);
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override {
        const int at = index();
        if (at < 0) {
            return {};
        }
        // itemRect() is in viewport coordinates. Mapping the corner is enough, since the size
        // stays the same on screen.
        const QRect local = _view->itemRect(at);
        return QRect(_view->viewport()->mapToGlobal(local.topLeft()), local.size());
    }

    QAccessible::Role role() const override {
        const int at = index();
        // The row is tested first because message() needs a valid one; a message that is gone
        // reports as a list item.
        return at >= 0 && _view->message(at).isSystem ? QAccessible::StaticText
                                                      : QAccessible::ListItem;
    }

    QAccessible::State state() const override {
        QAccessible::State state;
        const int at = index();
        if (at < 0) {
            state.invalid = true;
            return state;
        }
        state.focusable = true;
        state.selectable = true;
        // Focus needs the view itself to have the keyboard, while `active` only follows the
        // current row: with focus in another widget, the current message stays active but not
        // focused.
        state.focused = at == _view->currentIndex() && _view->hasFocus();
        state.active = at == _view->currentIndex();
        state.selected = stateOf(_view).isSelected(at);
        // Messages scrolled out of view remain children of the list and are only flagged as out of
        // sight.
        if (!_view->viewport()->rect().intersects(_view->itemRect(at))) {
            state.offscreen = true;
            state.invisible = true;
        }
        return state;
    }

    // Gives -1 when the view was destroyed or the id is no longer in the list; the other methods
    // treat that as an invalid item.
    int index() const { return _view ? stateOf(_view).indexOfId.value(_id, -1) : -1; }

private:
    // Becomes null with the view, as an assistive tool may still hold this item afterwards.
    QPointer<MessageListView> _view;
    QString _id;
};

class MessageListAccessible : public QAccessibleWidget {
public:
    explicit MessageListAccessible(MessageListView* view)
        : QAccessibleWidget(view, QAccessible::List) {}

    // The cast holds because the constructor accepts nothing but a MessageListView.
    MessageListView* view() const { return static_cast<MessageListView*>(widget()); }

    // The messages, then the jump-to-latest button while it is shown.
    bool jumpShown() const {
        QAbstractButton* jump = view()->jumpToLatestButton();
        return jump && jump->isVisible();
    }
    // With 20 messages and the button shown there are 21 children, the button being child 20.
    int childCount() const override { return view()->count() + (jumpShown() ? 1 : 0); }

    QAccessibleInterface* child(int index) const override {
        // Must come before the range check, which would reject an index equal to the message
        // count.
        if (index == view()->count() && jumpShown()) {
            return QAccessible::queryAccessibleInterface(view()->jumpToLatestButton());
        }
        if (index < 0 || index >= view()->count()) {
            return nullptr;
        }
        auto& ids = stateOf(view()).accessibleIds;
        const QString& id = view()->message(index).id;
        if (const auto it = ids.constFind(id); it != ids.cend()) {
            // Qt may have dropped the interface since; the lookup then gives null and a new item
            // replaces the stale entry.
            if (QAccessibleInterface* known = QAccessible::accessibleInterface(it.value())) {
                return known;
            }
        }
        auto* item = new MessageItemAccessible(view(), id);
        // Registering hands the item to Qt's accessibility cache, which owns it from here on.
        ids.insert(id, QAccessible::registerAccessibleInterface(item));
        return item;
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        // Message items are told apart by type, since their object() is null and could not be
        // compared.
        if (const auto* item = dynamic_cast<const MessageItemAccessible*>(child)) {
            return item->index();
        }
        if (child && jumpShown() && child->object() == view()->jumpToLatestButton()) {
            return view()->count();
        }
        return -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint local = view()->viewport()->mapFromGlobal(QPoint(x, y));
        for (int i = 0; i < view()->count(); ++i) {
            const QRect rect = view()->itemRect(i);
            // Rows run from top to bottom, so once one starts below the point no later row can
            // contain it.
            if (rect.top() > local.y()) {
                break;
            }
            if (rect.contains(local)) {
                return child(i);
            }
        }
        return nullptr;
    }

    QAccessibleInterface* focusChild() const override {
        const int current = view()->currentIndex();
        return current >= 0 && view()->hasFocus() ? child(current) : nullptr;
    }

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name && view()->accessibleName().isEmpty()) {
            return QStringLiteral("消息列表");
        }
        return QAccessibleWidget::text(kind);
    }
};

// Returning null for other objects lets Qt go on to its other factories.
QAccessibleInterface* messageListFactory(const QString&, QObject* object) {
    if (auto* view = qobject_cast<MessageListView*>(object)) {
        return new MessageListAccessible(view);
    }
    return nullptr;
}

} // namespace

void installAccessibility() {
    // The static initialiser runs once, so repeated calls do not install the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(messageListFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace tav::message_list
