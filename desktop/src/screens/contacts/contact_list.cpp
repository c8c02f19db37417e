/*
 * Keeps a list of contacts on screen, with last-seen lines that stay current as time passes. A
 * refresh filters the view model's contacts by the search text, hands them to the model and picks
 * either the list or the placeholder. The model stores the finished last-seen texts beside the
 * contacts, and the delegate paints from its roles and the avatar cache. A minute timer, running
 * while the widget is shown, has the model work those texts out again.
 */
#include "screens/contacts/contact_list.hpp"

#include "common/avatar_image_cache.hpp"
#include "common/placeholder.hpp"
#include "core/async.hpp"
#include "core/theme.hpp"
#include "data/vorn_api.hpp"
#include "features/contacts/contact_last_seen.hpp"
#include "features/contacts/contact_texts.hpp"
#include "features/home/home_view_model.hpp"
#include "widgets/icons.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>

namespace tav {

namespace {

// The header's example text counts in minutes, so a shorter interval would mostly repaint the same
// words.
constexpr int kMinuteMs = 60 * 1000;

} // namespace

// ---- Model ----

ContactListModel::ContactListModel(const Clock& clock, QObject* parent)
    : QAbstractListModel(parent), _clock(clock) {}

// Rows are compared by account id and position. Going from A, B to A, B with a new name for B
// counts as the same rows, while B, A or a lone A resets the model.
void ContactListModel::setContacts(QList<ContactSummary> contacts) {
    bool sameRows = contacts.size() == _contacts.size();
    // The size test comes first and ends the loop at once, so the index never runs past the old
    // list.
    for (qsizetype i = 0; sameRows && i < contacts.size(); ++i) {
        sameRows = contacts[i].accountId() == _contacts[i].accountId();
    }
    // The refresh does double duty: its dataChanged covers every row and names no roles, so
    // changed names and avatars are repainted along with the times.
    if (sameRows) {
        _contacts = std::move(contacts);
        refreshTimes();
        return;
    }
    // Contacts and texts are both replaced between begin and end, because views read the rows
    // again as soon as the reset ends and must find the two lists matching.
    beginResetModel();
    _contacts = std::move(contacts);
    _lastSeen.clear();
    const QDateTime now = _clock.now();
    for (const ContactSummary& contact : _contacts) {
        _lastSeen.append(contactLastSeenText(contact, now));
    }
    endResetModel();
}

void ContactListModel::refreshTimes() {
    // One reading of the clock serves all rows, so they are measured against the same moment.
    const QDateTime now = _clock.now();
    _lastSeen.clear();
    for (const ContactSummary& contact : _contacts) {
        _lastSeen.append(contactLastSeenText(contact, now));
    }
    // With no contacts the last row would be -1 and the range invalid, so nothing is emitted.
    if (!_contacts.isEmpty()) {
        emit dataChanged(index(0), index(rowCount() - 1));
    }
}

int ContactListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_contacts.size());
}

// The pointer leads into the model's own list and holds only until setContacts() replaces it. A
// row out of range gives null, which data() and activate() both check for.
const ContactSummary* ContactListModel::contactAt(int row) const {
    return row >= 0 && row < _contacts.size() ? &_contacts[row] : nullptr;
}

QVariant ContactListModel::data(const QModelIndex& index, int role) const {
    const ContactSummary* contact = index.isValid() ? contactAt(index.row()) : nullptr;
    if (!contact) {
        return {};
    }
    switch (role) {
    case AccountIdRole:
        return contact->accountId();
    case Qt::DisplayRole:
    case NameRole:
        return contactRowName(*contact);
    case LastSeenRole:
        // value() returns an empty string for a missing row, where operator[] would be out of
        // bounds.
        return _lastSeen.value(index.row());
    case AvatarUrlRole:
        return contact->avatarUrl();
    case Qt::AccessibleTextRole:
        return contactRowName(*contact) + QStringLiteral("，") + _lastSeen.value(index.row());
    case Qt::AccessibleDescriptionRole:
        return QStringLiteral("打开聊天");
    default:
        return {};
    }
}

// ---- Delegate ----

ContactRowDelegate::ContactRowDelegate(QListView* view, AvatarImageCache* avatars)
    : QStyledItemDelegate(view), _view(view), _avatars(avatars) {}

// Must stay the same for all rows, as the view is set to uniform item sizes.
QSize ContactRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return QSize(option.rect.width(), kRowHeight);
}

void ContactRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    const VornTheme& theme = VornTheme::current();
    const qreal ratio = painter->device()->devicePixelRatioF();
    const QRect row = option.rect;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);
    const bool hovered = option.state & QStyle::State_MouseOver;
    painter->fillRect(row, hovered ? theme.subtleFill : theme.surface);
    if ((option.state & QStyle::State_HasFocus) && _view->hasFocus()) {
        painter->setPen(QPen(theme.accent, 1.5));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(row).adjusted(2, 2, -2, -2), 6, 6);
    }

    // The person icon stays when the picture has not arrived or failed.
    const QRect avatar(row.left() + 14, row.center().y() - 22, 44, 44);
    painter->setPen(Qt::NoPen);
    painter->setBrush(VornTheme::current().avatarFill);
    painter->drawEllipse(avatar);
    const QString url = index.data(ContactListModel::AvatarUrlRole).toString();
    // An empty address or a missing cache gives a null pixmap and so the person icon. When the
    // cache reports a loaded picture the viewport is repainted, which brings the row through here
    // again.
    const QPixmap picture = url.isEmpty() || !_avatars ? QPixmap() : _avatars->image(url);
    if (!picture.isNull()) {
        QPainterPath circle;
        circle.addEllipse(QRectF(avatar));
        // The inner save and restore keep the round clip to the picture; left in place it would
        // cut off the text painted next.
        painter->save();
        painter->setClipPath(circle);
        // Scaling to device pixels keeps the picture sharp: at a ratio of 2 the 44 pixel avatar is
        // scaled to cover 88 by 88.
        painter->drawPixmap(avatar,
                            picture.scaled(avatar.size() * ratio, Qt::KeepAspectRatioByExpanding,
                                           Qt::SmoothTransformation));
        painter->restore();
    } else {
        // 11 pixels off each side of 44 leave the 22 the icon is drawn at.
        painter->drawPixmap(
            avatar.adjusted(11, 11, -11, -11),
            tintedPixmap(QStringLiteral(":/assets/icons/person.svg"), theme.mutedText, 22, ratio));
    }

    // In a row from x 0 to 299 the avatar ends at 57, the text starts at 69 and is 299 - 12 - 69 =
    // 218 wide.
    const int textLeft = avatar.right() + 12;
    const int textWidth = row.right() - 12 - textLeft;
    QFont name = painter->font();
    name.setPixelSize(14);
    name.setBold(true);
    painter->setFont(name);
    painter->setPen(theme.titleForeground);
    const QRect nameRect(textLeft, row.top() + 14, textWidth, 22);
    painter->drawText(
        nameRect, Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(name).elidedText(index.data(ContactListModel::NameRole).toString(),
                                      Qt::ElideRight, textWidth));
    // The painter still has the name's bold font, so the weight is reset as well as the size.
    QFont line = painter->font();
    line.setPixelSize(12);
    line.setBold(false);
    painter->setFont(line);
    const QString lastSeen = index.data(ContactListModel::LastSeenRole).toString();
    // The accent colour depends on the exact wording of the last-seen text; if that word changes
    // where the text is made, it has to change here too.
    painter->setPen(lastSeen == QStringLiteral("在线") ? theme.accent : theme.mutedText);
    painter->drawText(QRect(textLeft, row.top() + 38, textWidth, 18),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(line).elidedText(lastSeen, Qt::ElideRight, textWidth));

    // The divider separates two rows, so the last one has none; the half pixel keeps the line
    // crisp.
    if (index.row() + 1 < index.model()->rowCount()) {
        painter->setPen(QPen(theme.cardBorder, 1));
        painter->drawLine(QPointF(textLeft, row.bottom() + 0.5),
                          QPointF(row.right(), row.bottom() + 0.5));
    }
    painter->restore();
}

// ---- The list ----

ContactList::ContactList(HomeViewModel& viewModel, const Clock& clock, QWidget* parent)
    : QWidget(parent), _viewModel(viewModel) {
    setObjectName(QStringLiteral("contact-list"));
    // The model stores the clock by reference, and this widget does the same with the view model,
    // so both must outlive the list.
    _model = new ContactListModel(clock, this);
    _view = new QListView;
    _view->setObjectName(QStringLiteral("contact-list-view"));
    _view->setAccessibleName(QStringLiteral("联系人列表"));
    _view->setModel(_model);
    _view->setUniformItemSizes(true);
    _view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _view->setSelectionMode(QAbstractItemView::NoSelection);
    _view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _view->setFrameShape(QFrame::NoFrame);
    _view->setMouseTracking(true);
    _view->verticalScrollBar()->setSingleStep(24);
    // The cache belongs to this widget and the delegate to the view; the delegate merely borrows
    // the cache.
    auto* avatars = new AvatarImageCache(_viewModel.api().baseUrl(), this);
    _view->setItemDelegate(new ContactRowDelegate(_view, avatars));
    // The whole viewport is repainted rather than one row, as several rows may show the same
    // picture.
    connect(avatars, &AvatarImageCache::loaded, _view->viewport(),
            [this] { _view->viewport()->update(); });
    _placeholder =
        new Placeholder(QStringLiteral(":/assets/icons/people.svg"), QStringLiteral("暂无联系人"),
                        QStringLiteral("添加好友后会显示在这里"));
    _placeholder->setObjectName(QStringLiteral("contact-list-placeholder"));
    _stack = new QStackedLayout(this);
    _stack->setContentsMargins(0, 0, 0, 0);
    _stack->addWidget(_view);
    _stack->addWidget(_placeholder);
    connect(_view, &QListView::clicked, this, &ContactList::activate);
    connect(_view, &QListView::activated, this, &ContactList::activate);
    // Relative times move on while nothing else changes.
    _minuteTimer = new QTimer(this);
    // The timer is only set up here; showEvent() starts it and hideEvent() stops it.
    _minuteTimer->setInterval(kMinuteMs);
    connect(_minuteTimer, &QTimer::timeout, _model, &ContactListModel::refreshTimes);
}

// The model must be filled first, because the choice of page reads its new row count. A search
// without matches therefore shows the placeholder too.
void ContactList::refresh(const QString& query) {
    _model->setContacts(listedContacts(_viewModel.contacts(), query));
    _stack->setCurrentWidget(_model->rowCount() == 0 ? _placeholder : static_cast<QWidget*>(_view));
}

void ContactList::activate(const QModelIndex& index) {
    const ContactSummary* contact = index.isValid() ? _model->contactAt(index.row()) : nullptr;
    if (contact && onOpen) {
        // A copy: opening the conversation rebuilds this list.
        const ContactSummary chosen = *contact;
        onOpen(chosen);
    }
}

// The timer stood still while the list was hidden, so the texts may be old; they are renewed at
// once instead of after the first minute.
void ContactList::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _model->refreshTimes();
    _minuteTimer->start();
}

void ContactList::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    _minuteTimer->stop();
}

} // namespace tav
