/*
 * Supplies the label texts and the management rule for people in a group, and shows them as a flat
 * list of ready-made rows. A list passed to setRows resets the model; the view then asks data()
 * for each role, and the row delegate paints from those answers. When the view fits its content,
 * that same reset also makes it recompute its height. Delegate and view both take the row height
 * from kRowHeight, so painted rows and the fitted height agree only while both use it.
 */
#include "screens/groups/group_member_list.hpp"

#include "core/theme.hpp"
#include "data/wallet_identity.hpp"
#include "widgets/icons.hpp"

#include <QKeyEvent>
#include <QPainter>
#include <QStyledItemDelegate>

namespace tav {

namespace {

constexpr int kAvatarSide = 40;

// Paints one person: a round avatar with a person icon, the title, the line below and the
// word or add icon at the end.
class PersonRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The width follows the view; the height has to stay the constant that the view multiplies by
    // its row count, or a fitted list would cut rows off or leave a gap.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return QSize(option.rect.width(), PersonListView::kRowHeight);
    }

    // Works inwards from both ends: the avatar fixes the left edge of the text, the add icon and
    // the word each move `right` leftwards, and the two text lines get what remains.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const VornTheme& theme = VornTheme::current();
        const QRect row = option.rect;
        const qreal ratio = painter->device()->devicePixelRatioF();
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The current row of a focused view is filled like a hovered one, so keyboard users can
        // see which row Enter would choose.
        if (option.state & (QStyle::State_MouseOver | QStyle::State_HasFocus)) {
            painter->fillRect(row, theme.fieldFill);
        }

        // QRect::center() rounds down to whole pixels, and the added half pixel makes up for it.
        // For a row at y 0 and 64 high the centre is 31, so the circle runs from 11.5 to 51.5.
        const QRectF avatar(row.left() + 16, row.center().y() - kAvatarSide / 2.0 + 0.5,
                            kAvatarSide, kAvatarSide);
        painter->setPen(Qt::NoPen);
        painter->setBrush(theme.navigationIndicator);
        painter->drawEllipse(avatar);
        const int iconSide = 22;
        painter->drawPixmap(
            QPointF(avatar.center().x() - iconSide / 2.0, avatar.center().y() - iconSide / 2.0),
            tintedPixmap(QStringLiteral(":/assets/icons/person.svg"), theme.accent, iconSide,
                         ratio));

        // In a row 400 wide starting at x 0, right() is 399, so this begins at 383; an add icon
        // takes 22 + 12 and leaves 349 for what comes next.
        int right = row.right() - 16;
        QFont font = option.font;
        if (index.data(PersonListModel::AddIconRole).toBool()) {
            const int side = 22;
            painter->drawPixmap(
                QPointF(right - side, row.center().y() - side / 2.0 + 0.5),
                tintedPixmap(QStringLiteral(":/assets/icons/add.svg"), theme.accent, side, ratio));
            right -= side + 12;
        }
        const QString trailing = index.data(PersonListModel::TrailingRole).toString();
        if (!trailing.isEmpty()) {
            painter->setFont(font);
            painter->setPen(theme.accent);
            // Measured with the same font it is drawn in, so the word fits its rectangle exactly
            // and is never elided; a long word takes its room from the title instead.
            const int width = QFontMetrics(font).horizontalAdvance(trailing);
            painter->drawText(QRect(right - width, row.top(), width, row.height()),
                              Qt::AlignVCenter | Qt::AlignRight, trailing);
            right -= width + 12;
        }

        const int textLeft = int(avatar.right()) + 12;
        // Clamped at zero because a narrow row with a long word could push `right` past the start
        // of the text.
        const int textWidth = std::max(0, right - textLeft);
        QFont titleFont = font;
        titleFont.setPointSizeF(font.pointSizeF() * 1.05);
        titleFont.setWeight(QFont::DemiBold);
        const QFontMetrics titleMetrics(titleFont);
        QFont lineFont = font;
        lineFont.setPointSizeF(font.pointSizeF() * 0.9);
        const QFontMetrics lineMetrics(lineFont);
        // The two lines and the 3 pixel gap are centred as one block. With line heights of 20 and
        // 17 the block is 40 high and starts 12 below the top of a 64 pixel row.
        const int textHeight = titleMetrics.height() + 3 + lineMetrics.height();
        const int top = row.top() + (row.height() - textHeight) / 2;
        painter->setFont(titleFont);
        painter->setPen(theme.titleForeground);
        painter->drawText(
            QRect(textLeft, top, textWidth, titleMetrics.height()),
            Qt::AlignLeft | Qt::AlignVCenter,
            titleMetrics.elidedText(index.data().toString(), Qt::ElideRight, textWidth));
        painter->setFont(lineFont);
        painter->setPen(theme.mutedText);
        painter->drawText(
            QRect(textLeft, top + titleMetrics.height() + 3, textWidth, lineMetrics.height()),
            Qt::AlignLeft | Qt::AlignVCenter,
            lineMetrics.elidedText(index.data(PersonListModel::SubtitleRole).toString(),
                                   Qt::ElideRight, textWidth));

        // The divider starts under the text, not the avatar. The half pixel puts a one pixel pen
        // in the middle of the last pixel row, so antialiasing does not smear it over two.
        painter->setPen(theme.cardBorder);
        painter->drawLine(QPointF(textLeft, row.bottom() + 0.5),
                          QPointF(row.right(), row.bottom() + 0.5));
        painter->restore();
    }
};

} // namespace

// The comparison is exact and case-sensitive, so "Owner" gets the label of a plain member.
QString groupRoleLabel(const QString& role) {
    if (role == QLatin1String("owner")) {
        return QStringLiteral("群主");
    }
    if (role == QLatin1String("admin")) {
        return QStringLiteral("管理员");
    }
    return QStringLiteral("成员");
}

// An unknown policy reads as the strictest one, so the label never promises easier entry than the
// group is known to offer.
QString groupJoinPolicyLabel(const QString& policy) {
    if (policy == QLatin1String("open")) {
        return QStringLiteral("公开加入");
    }
    if (policy == QLatin1String("approval")) {
        return QStringLiteral("需要管理员审批");
    }
    return QStringLiteral("仅限管理员邀请");
}

// A name made of spaces counts as missing: display name "  " with username "li " gives "@li".
QString groupMemberName(const ChatGroupMember& member) {
    const QString display = member.displayName().trimmed();
    if (!display.isEmpty()) {
        return display;
    }
    const QString username = member.username().trimmed();
    if (!username.isEmpty()) {
        return QStringLiteral("@") + username;
    }
    return compactWalletAddress(member.accountId());
}

QString groupMemberSubtitle(const ChatGroupMember& member, const QDateTime& now) {
    QString line = groupRoleLabel(member.role());
    // The second test guards the dereference below, since the end of the mute is optional.
    if (member.isMuted(now) && member.mutedUntil()) {
        line += QStringLiteral(" · 禁言至 ") +
                member.mutedUntil()->toLocalTime().toString(QStringLiteral("MM-dd HH:mm"));
    }
    return line;
}

bool canManageGroupMember(const QString& ownRole, const QString& ownAccountId,
                          const ChatGroupMember& member) {
    const bool isOwner = ownRole == QLatin1String("owner");
    const bool canManage = isOwner || ownRole == QLatin1String("admin");
    // No role may manage the owner, so this is settled before the accounts are compared.
    if (!canManage || member.role() == QLatin1String("owner")) {
        return false;
    }
    // Account ids are matched without regard to case, so a differently written id is still
    // recognised as one's own. With an empty own id this test is skipped and the roles alone
    // decide.
    if (!ownAccountId.isEmpty() &&
        member.accountId().compare(ownAccountId, Qt::CaseInsensitive) == 0) {
        return false;
    }
    // An admin facing another admin gets false, an owner facing an admin true, and either of them
    // facing a plain member true.
    return member.role() != QLatin1String("admin") || isOwner;
}

// ---- PersonListModel ----

void PersonListModel::setRows(QList<PersonRow> rows) {
    // Equal rows cause no reset, so a reload that changed nothing keeps the view's current row,
    // which a reset would clear.
    if (rows == _rows) {
        return;
    }
    // Lists here are replaced as a whole after every load; the view keeps no selection.
    beginResetModel();
    _rows = std::move(rows);
    endResetModel();
}

// A valid parent is a row, and rows in a flat list have no children.
int PersonListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant PersonListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= _rows.size()) {
        return {};
    }
    const PersonRow& row = _rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return row.title;
    // Screen readers get the whole row as one sentence, joined with "，"; the word at the end is
    // added only when there is one.
    case Qt::AccessibleTextRole: {
        QString text = row.title + QStringLiteral("，") + row.subtitle;
        if (!row.trailing.isEmpty()) {
            text += QStringLiteral("，") + row.trailing;
        }
        return text;
    }
    case KeyRole:
        return row.key;
    case SubtitleRole:
        return row.subtitle;
    case TrailingRole:
        return row.trailing;
    case AddIconRole:
        return row.addIcon;
    default:
        return {};
    }
}

// ---- PersonListView ----

PersonListView::PersonListView(PersonListModel* model, bool fitContent, QWidget* parent)
    : QListView(parent), _model(model), _fitContent(fitContent) {
    // The view does not take ownership: the model must outlive it, because _model is also read
    // directly for keys and heights.
    setModel(model);
    setItemDelegate(new PersonRowDelegate(this));
    setUniformItemSizes(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::NoSelection);
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setCursor(Qt::PointingHandCursor);
    if (_fitContent) {
        // Part of a page: the card behind it shows through.
        setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        // setRows announces each change as a reset, so this one signal keeps the height right. The
        // direct call after it covers rows the model already held.
        connect(model, &QAbstractItemModel::modelReset, this, [this] { _fit(); });
        _fit();
    }
}

// Scans from the top, so with duplicate keys the first row wins.
QModelIndex PersonListView::indexOf(const QString& key) const {
    for (int row = 0; row < _model->rowCount(); ++row) {
        if (_model->rows().at(row).key == key) {
            return _model->index(row);
        }
    }
    return {};
}

QSize PersonListView::sizeHint() const {
    if (!_fitContent) {
        return QListView::sizeHint();
    }
    // Five rows ask for a height of 320; the width stays whatever QListView suggests.
    return QSize(QListView::sizeHint().width(), _model->rowCount() * kRowHeight);
}

QSize PersonListView::minimumSizeHint() const {
    // The zero width lets a layout narrow the list freely, while the full height keeps it from
    // squeezing rows out of sight.
    return _fitContent ? QSize(0, sizeHint().height()) : QListView::minimumSizeHint();
}

// Three rows fix the height at 192, and an empty list collapses to nothing.
void PersonListView::_fit() {
    setFixedHeight(_model->rowCount() * kRowHeight);
    updateGeometry();
}

void PersonListView::keyPressEvent(QKeyEvent* event) {
    // Enter and Space choose the current row, as a click does.
    const int key = event->key();
    // Without a current row these keys go to QListView, as do the arrow keys that move the current
    // row.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) &&
        currentIndex().isValid()) {
        emit clicked(currentIndex());
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

} // namespace tav
