/*
 * Shows a popup list of people to mention and answers with the index of the chosen entry, or -1
 * when it goes away without a choice. Model rows follow the order of _entries, so a row number is
 * also the answer. Clicks and activation go through choose() to _finish(), while hiding and
 * destruction call _finish(-1); the first answer wins. waitForMentionChoice passes that answer to
 * a coroutine and must be called before the menu has answered, because the signal is not repeated.
 */
#include "screens/chat/mention_menu.hpp"

#include "common/avatar_image_cache.hpp"
#include "core/theme.hpp"
#include "widgets/icons.hpp"

#include <QCoroSignal>
#include <QKeyEvent>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace tav {

namespace {

constexpr int kEntryHeight = 52;

enum Role { AvatarUrlRole = Qt::UserRole + 1, EveryoneRole };

class MentionEntryDelegate : public QStyledItemDelegate {
public:
    MentionEntryDelegate(AvatarImageCache& avatars, QObject* parent)
        : QStyledItemDelegate(parent), _avatars(avatars) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {240, kEntryHeight};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const VornTheme& theme = VornTheme::current();
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect row = option.rect;
        // The disabled state marks the placeholder row of an empty menu, which gets muted text and
        // no avatar or highlight.
        const bool enabled = index.flags() & Qt::ItemIsEnabled;
        if (enabled && (option.state & (QStyle::State_Selected | QStyle::State_MouseOver))) {
            painter->fillRect(row, VornTheme::current().rowHover);
        }
        const QString label = index.data(Qt::DisplayRole).toString();
        if (!enabled) {
            painter->setPen(theme.mutedText);
            painter->drawText(row.adjusted(16, 0, -12, 0), Qt::AlignVCenter | Qt::AlignLeft, label);
            painter->restore();
            return;
        }
        const QRect avatar(row.left() + 12, row.center().y() - 16, 32, 32);
        QPainterPath circle;
        circle.addEllipse(QRectF(avatar));
        painter->setPen(Qt::NoPen);
        painter->setBrush(VornTheme::current().messageAvatarFill);
        painter->drawEllipse(avatar);
        const bool everyone = index.data(EveryoneRole).toBool();
        const QString url = index.data(AvatarUrlRole).toString();
        const QPixmap picture = url.isEmpty() ? QPixmap() : _avatars.image(url);
        if (!picture.isNull()) {
            // The inner save and restore limit the clip to the picture; otherwise the name and
            // handle drawn below would be cut to the circle too.
            painter->save();
            painter->setClipPath(circle);
            painter->drawPixmap(avatar, picture);
            painter->restore();
        } else {
            // Insetting 32 pixels by 7 on each side leaves 18, the size the icon is made for, so
            // it is not rescaled.
            painter->drawPixmap(avatar.adjusted(7, 7, -7, -7),
                                tintedPixmap(everyone ? QStringLiteral(":/assets/icons/groups.svg")
                                                      : QStringLiteral(":/assets/icons/person.svg"),
                                             theme.mutedText, 18,
                                             painter->device()->devicePixelRatioF()));
        }
        const int textLeft = avatar.right() + 10;
        // Keeps 12 pixels free on the right. For a row 240 wide starting at 0, the avatar ends at
        // 43, the text starts at 53 and its width is 239 - 12 - 53 = 174; longer names are elided
        // to that.
        const int width = row.right() - 12 - textLeft;
        QFont name = option.font;
        name.setBold(true);
        painter->setFont(name);
        painter->setPen(theme.titleForeground);
        painter->drawText(QRect(textLeft, row.top() + 7, width, 20),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(name).elidedText(label, Qt::ElideRight, width));
        QFont small = option.font;
        small.setPixelSize(11);
        painter->setFont(small);
        painter->setPen(theme.mutedText);
        painter->drawText(
            QRect(textLeft, row.top() + 27, width, 18), Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(small).elidedText(QStringLiteral("@") + label, Qt::ElideRight, width));
        painter->restore();
    }

private:
    // Held by reference, so the cache must outlive the view that owns this delegate.
    AvatarImageCache& _avatars;
};

// Turns the menu's answer into one signal of an object that outlives the menu, so that the
// waiting coroutine resumes once even when the menu is deleted with its owner.
class MentionWatch : public QObject {
    Q_OBJECT
public:
    void fire(int index) {
        if (_fired) {
            return;
        }
        _fired = true;
        // Stored before the signal, because the waiting coroutine may resume inside the emit and
        // read it at once.
        result = index;
        emit over();
    }
    int result = -1;

signals:
    void over();

private:
    bool _fired = false;
};

} // namespace

QCoro::Task<int> waitForMentionChoice(MentionMenu* menu) {
    MentionWatch watch;
    // The watch is the connection's context, so the lambda cannot run after the watch is gone.
    QObject::connect(menu, &MentionMenu::finished, &watch,
                     [&watch](int index) { watch.fire(index); });
    auto waiting = qCoro(&watch, &MentionWatch::over);
    co_await std::move(waiting);
    // The answer is read from the watch and the menu is not touched after the wait, as it may have
    // been deleted by then.
    const int result = watch.result;
    co_return result;
}

MentionMenu::MentionMenu(QList<MentionMenuEntry> entries, AvatarImageCache& avatars,
                         QWidget* parent)
    : QFrame(parent, Qt::Popup), _entries(std::move(entries)) {
    // The style sheet below selects by this name, which keeps the border and background off the
    // child widgets.
    setObjectName(QStringLiteral("mention-menu"));
    setAccessibleName(QStringLiteral("提醒群成员"));
    setStyleSheet(
        QStringLiteral("#mention-menu { background: %1; border: 1px solid %2;"
                       " border-radius: 10px; }")
            .arg(VornTheme::current().surface.name(), VornTheme::current().cardBorder.name()));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(1, 8, 1, 8);
    _model = new QStandardItemModel(this);
    if (_entries.isEmpty()) {
        auto* item = new QStandardItem(QStringLiteral("暂无可提醒的群成员"));
        // With no flags the row can be neither selected nor activated; the handlers below also
        // check for an empty list.
        item->setFlags(Qt::NoItemFlags);
        item->setData(QStringLiteral("暂无可提醒的群成员"), Qt::AccessibleTextRole);
        _model->appendRow(item);
    }
    for (const MentionMenuEntry& entry : _entries) {
        auto* item = new QStandardItem(entry.label);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        item->setData(entry.avatarUrl, AvatarUrlRole);
        item->setData(entry.everyone, EveryoneRole);
        item->setData(entry.everyone ? QStringLiteral("@所有人")
                                     : entry.label + QStringLiteral("，@") + entry.label,
                      Qt::AccessibleTextRole);
        _model->appendRow(item);
    }
    _view = new QListView;
    _view->setObjectName(QStringLiteral("mention-menu-list"));
    _view->setAccessibleName(QStringLiteral("可提醒的群成员"));
    _view->setModel(_model);
    // A view does not take ownership of its delegate, so the view is made its parent.
    _view->setItemDelegate(new MentionEntryDelegate(avatars, _view));
    // Holds because the delegate's sizeHint is the same for each row; a row of varying height
    // would break the layout.
    _view->setUniformItemSizes(true);
    // Lets the row under the pointer light up without a button held down.
    _view->setMouseTracking(true);
    _view->setFrameShape(QFrame::NoFrame);
    _view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _view->setStyleSheet(QStringLiteral("background: transparent;"));
    column->addWidget(_view);
    // Pictures that arrive late replace the placeholder icon. The viewport is the context, so the
    // connection ends with it even if the cache lives on.
    connect(&avatars, &AvatarImageCache::loaded, _view->viewport(),
            [this] { _view->viewport()->update(); });
    connect(_view, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (!_entries.isEmpty()) {
            choose(index.row());
        }
    });
    // Enter arrives as an activation. Where the platform activates on a single click, both signals
    // fire for one click, and _finish ignores the second.
    connect(_view, &QListView::activated, this, [this](const QModelIndex& index) {
        if (!_entries.isEmpty()) {
            choose(index.row());
        }
    });
    if (!_entries.isEmpty()) {
        // Enter picks the first entry at once, and the arrow keys start from there.
        _view->setCurrentIndex(_model->index(0, 0));
    }
    setFocusProxy(_view);
}

MentionMenu::~MentionMenu() {
    // Answers a waiting coroutine when the menu is deleted while open. It has to happen here,
    // since hideEvent of this class is no longer reached from the base destructors.
    _finish(-1);
}

void MentionMenu::choose(int index) {
    if (index < 0 || index >= _entries.size()) {
        return;
    }
    // The answer must come before close(): closing hides the menu, and hideEvent would otherwise
    // report -1 first.
    _finish(index);
    close();
}

void MentionMenu::_finish(int index) {
    if (_finished) {
        return;
    }
    // Set before the signal, so that a listener that closes or deletes the menu does not cause a
    // second answer.
    _finished = true;
    emit finished(index);
}

void MentionMenu::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    // Covers the ways a popup closes without a choice, such as a click outside it; after a choice
    // this does nothing.
    _finish(-1);
}

void MentionMenu::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // Reports no choice by way of hideEvent. The list has the focus, so the key gets here once
        // the list leaves it unhandled.
        close();
        return;
    }
    QFrame::keyPressEvent(event);
}

} // namespace tav

#include "mention_menu.moc"
