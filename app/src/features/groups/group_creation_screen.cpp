/*
 * Lets the user make a group in two steps: tick contacts in a list, then name the group. The
 * contact model holds the ticks; a click and a key press both toggle them through its setData, and
 * the dataChanged that follows makes the screen refresh its texts and button. The screen switches
 * between the two pages and ends with a signal that carries either a draft (trimmed name and
 * ticked ids) or a cancel. The coroutine at the end wraps the screen in a modal dialog, resizes it
 * at each step and returns the draft to the awaiting caller.
 */
#include "features/groups/group_creation_screen.hpp"

#include "core/theme.hpp"
#include "data/wallet_identity.hpp"
#include "features/contacts/service_account.hpp"
#include "widgets/dialog_wait.hpp"
#include "widgets/icons.hpp"
#include "widgets/plain_text.hpp"

#include <QAbstractListModel>
#include <QDialog>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tav {

namespace {

// The delegate paints rows of this height and the screen's sizeHint multiplies by it, so the
// dialog fits whole rows only while both use the same value.
constexpr int kRowHeight = 68;
constexpr int kAvatarSide = 40;
constexpr int kCheckSide = 22;
constexpr int kFadeMs = 180;
// The limit of the raw text in the name field; _act trims afterwards, so spaces at the ends use it
// up too.
constexpr int kNameLimit = 64;
// The dialog is as wide as a contact row needs and as tall as its step's content: up to this
// many rows of contacts at once (the list scrolls beyond), or the name field alone.
constexpr int kDialogWidth = 480;
constexpr int kVisibleRowsMin = 3;
constexpr int kVisibleRowsMax = 7;
constexpr int kEmptyListHeight = 140;

const QString kPickStep = QStringLiteral("选择联系人");
const QString kNameStep = QStringLiteral("新建群组");

enum Role { AccountIdRole = Qt::UserRole + 1 };

// A name of nothing but spaces counts as missing and gives way to the short form of the address,
// so a row is not left without text.
QString rowName(const ContactSummary& contact) {
    const QString name = contact.displayName().trimmed();
    return name.isEmpty() ? compactWalletAddress(contact.accountId()) : name;
}

// Paints one contact: a person avatar, the name and a round check box.
class ContactRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The height is fixed whatever the content, which is what lets the list treat its items as
    // uniform.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return QSize(option.rect.width(), kRowHeight);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const VornTheme& theme = VornTheme::current();
        const QRect row = option.rect;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The list has selection turned off, so this fill is what shows the keyboard user which
        // row Space will toggle; hover shares it.
        if (option.state & (QStyle::State_MouseOver | QStyle::State_HasFocus)) {
            painter->fillRect(row, theme.fieldFill);
        }

        // QRect::center rounds down to a whole pixel, and the 0.5 makes up for that. In a row from
        // y 0 to 67 the centre 33.5 becomes 33, so the avatar starts at 33 - 20 + 0.5 = 13.5 and
        // is centred on 33.5 again.
        const QRectF avatar(row.left() + 20, row.center().y() - kAvatarSide / 2.0 + 0.5,
                            kAvatarSide, kAvatarSide);
        painter->setPen(Qt::NoPen);
        painter->setBrush(theme.navigationIndicator);
        painter->drawEllipse(avatar);
        const int iconSide = 22;
        painter->drawPixmap(
            QPointF(avatar.center().x() - iconSide / 2.0, avatar.center().y() - iconSide / 2.0),
            tintedPixmap(QStringLiteral(":/assets/icons/person.svg"), theme.accent, iconSide,
                         painter->device()->devicePixelRatioF()));

        const bool checked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        const QRectF box(row.right() - 20 - kCheckSide, row.center().y() - kCheckSide / 2.0 + 0.5,
                         kCheckSide, kCheckSide);
        if (checked) {
            painter->setBrush(theme.accent);
            painter->drawEllipse(box);
            QPen tick(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            painter->setPen(tick);
            painter->setBrush(Qt::NoBrush);
            // Three points inside the 22 px circle, counted from its top left corner: (6, 11.5),
            // down to (9.5, 15), then up to (16.5, 7.5). The offsets are fixed, so a change of
            // kCheckSide needs new ones.
            QPainterPath path;
            path.moveTo(box.left() + 6, box.center().y() + 0.5);
            path.lineTo(box.left() + 9.5, box.center().y() + 4);
            path.lineTo(box.right() - 5.5, box.center().y() - 3.5);
            painter->drawPath(path);
        } else {
            painter->setPen(QPen(theme.cardBorder.darker(115), 2));
            painter->setBrush(Qt::NoBrush);
            // The pen is 2 px wide and straddles the outline, so the circle shrinks by 1 px on
            // each side to keep its outer edge as large as the filled one.
            painter->drawEllipse(box.adjusted(1, 1, -1, -1));
        }

        // The name gets what is left between avatar and check box, with 14 px of air on both
        // sides. In a 480 px row starting at 0 the text begins at 20 + 40 + 14 = 74, the box at
        // 479 - 20 - 22 = 437, and the name is 437 - 14 - 74 = 349 px wide.
        const int textLeft = int(avatar.right()) + 14;
        const QRect textRect(textLeft, row.top(), int(box.left()) - 14 - textLeft, row.height());
        QFont font = option.font;
        font.setPointSizeF(font.pointSizeF() * 1.1);
        painter->setFont(font);
        painter->setPen(theme.titleForeground);
        const QString name = QFontMetrics(font).elidedText(index.data().toString(), Qt::ElideRight,
                                                           textRect.width());
        painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, name);

        painter->setPen(theme.cardBorder);
        // The line starts at the text, not at the row's edge, so the avatars stand in a column
        // without rules.
        painter->drawLine(QPointF(textLeft, row.bottom() + 0.5),
                          QPointF(row.right(), row.bottom() + 0.5));
        painter->restore();
    }
};

// Space and Select tick the current row, as a click does.
class ContactListView : public QListView {
public:
    using QListView::QListView;

protected:
    // Other keys, such as the arrows that move the current row, go on to QListView. Without a
    // current row Space is passed on as well.
    void keyPressEvent(QKeyEvent* event) override {
        if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Select) &&
            currentIndex().isValid()) {
            // The model ignores the value and toggles, so passing Qt::Checked also clears a row
            // that is ticked.
            model()->setData(currentIndex(), Qt::Checked, Qt::CheckStateRole);
            event->accept();
            return;
        }
        QListView::keyPressEvent(event);
    }
};

} // namespace

// The contacts that can join, and which of them are ticked in which order. Setting the check
// state of a row toggles it.
class GroupCreationContactModel : public QAbstractListModel {
public:
    // Takes its own copy of the list and moves the kept contacts out of it. The service account is
    // dropped here, so rowCount can be 0 even when the caller passed a contact.
    explicit GroupCreationContactModel(QList<ContactSummary> contacts, QObject* parent)
        : QAbstractListModel(parent) {
        for (ContactSummary& contact : contacts) {
            if (!isServiceAccount(contact.accountId())) {
                _contacts.append(std::move(contact));
            }
        }
    }

    // A flat list: a valid parent is a row, and rows have no children.
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(_contacts.size());
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= _contacts.size()) {
            return {};
        }
        const ContactSummary& contact = _contacts[index.row()];
        // Ticks are kept by account id rather than by row, and the state is looked up again for
        // each request, so no per-row flag has to be kept in step.
        const bool ticked = _ticked.contains(contact.accountId());
        switch (role) {
        case Qt::DisplayRole:
            return rowName(contact);
        case Qt::AccessibleTextRole:
            // The custom painting tells a screen reader nothing about the check box, so the state
            // is spoken as part of the row's text.
            return rowName(contact) +
                   (ticked ? QStringLiteral("，已选择") : QStringLiteral("，未选择"));
        case Qt::AccessibleDescriptionRole:
            return contact.accountId();
        case Qt::ToolTipRole:
            return plainToolTip(contact.accountId());
        case Qt::CheckStateRole:
            return ticked ? Qt::Checked : Qt::Unchecked;
        case AccountIdRole:
            return contact.accountId();
        default:
            return {};
        }
    }

    // Returns false and changes nothing for another role or a row out of range. Otherwise the
    // given value is unused and the row's state flips.
    bool setData(const QModelIndex& index, const QVariant&, int role) override {
        if (role != Qt::CheckStateRole || !index.isValid() || index.row() >= _contacts.size()) {
            return false;
        }
        const QString& id = _contacts[index.row()].accountId();
        // removeOne reports whether the id was there, which decides between clearing and ticking.
        // An id is appended only when absent, so it is never held twice. Ticking A, B, then A
        // twice more leaves B, A.
        if (!_ticked.removeOne(id)) {
            _ticked.append(id);
        }
        // The view repaints the row on this signal and the screen updates its count from it; the
        // accessible text is listed because it contains the state.
        emit dataChanged(index, index,
                         {Qt::CheckStateRole, Qt::AccessibleTextRole, Qt::DisplayRole});
        return true;
    }

    // Qt::ItemIsUserCheckable is left out on purpose of the toggle: with it the base delegate
    // would also set the check state on a click in its own check area, on top of the list's
    // clicked handler.
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

    const QStringList& ticked() const { return _ticked; }

private:
    QList<ContactSummary> _contacts;
    // Account ids in the order they were ticked, which is also the order in the finished draft.
    QStringList _ticked;
};

// Builds both pages at once and keeps them, so ticks and a typed name survive going back and
// forth. The page for step n sits at index n - 1 of the stack.
GroupCreationScreen::GroupCreationScreen(QList<ContactSummary> contacts, QWidget* parent)
    : QWidget(parent), _model(new GroupCreationContactModel(std::move(contacts), this)) {
    const VornTheme& theme = VornTheme::current();
    setObjectName(QStringLiteral("group-creation-screen"));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("group-creation-bar"));
    bar->setFixedHeight(56);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(10, 0, 14, 0);
    barRow->setSpacing(6);
    _backButton = new QToolButton;
    _backButton->setObjectName(QStringLiteral("group-creation-back"));
    _backButton->setIcon(
        tintedIcon(QStringLiteral(":/assets/icons/arrow_back.svg"), theme.titleForeground, 22));
    _backButton->setIconSize(QSize(22, 22));
    _backButton->setAutoRaise(true);
    _backButton->setToolTip(QStringLiteral("返回"));
    _backButton->setAccessibleName(QStringLiteral("返回"));
    _backButton->setCursor(Qt::PointingHandCursor);
    _backButton->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 8px; "
                       "padding: 6px; } QToolButton:hover { background: %1; }")
            .arg(theme.fieldFill.name()));
    barRow->addWidget(_backButton);
    _title = plainLabel();
    _title->setObjectName(QStringLiteral("group-creation-title"));
    _title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 700; color: %1;")
                              .arg(theme.titleForeground.name()));
    barRow->addWidget(_title);
    barRow->addStretch();
    _action = new QPushButton;
    _action->setObjectName(QStringLiteral("group-creation-action"));
    _action->setProperty("flat", true);
    // In a dialog an auto-default button is pressed by Enter. With that on, Enter in the name
    // field could trigger the action in addition to the field's own returnPressed handler.
    _action->setAutoDefault(false);
    _action->setCursor(Qt::PointingHandCursor);
    QFont actionFont = _action->font();
    actionFont.setBold(true);
    _action->setFont(actionFont);
    barRow->addWidget(_action);
    column->addWidget(bar);
    auto* rule = new QFrame;
    rule->setFixedHeight(1);
    rule->setStyleSheet(QStringLiteral("background: %1;").arg(theme.cardBorder.name()));
    column->addWidget(rule);

    _pages = new QStackedWidget;
    column->addWidget(_pages, 1);

    // Step 1: the contacts.
    auto* pickPage = new QWidget;
    auto* pickColumn = new QVBoxLayout(pickPage);
    pickColumn->setContentsMargins(0, 0, 0, 0);
    pickColumn->setSpacing(0);
    _band = plainLabel();
    _band->setObjectName(QStringLiteral("group-creation-band"));
    _band->setStyleSheet(QStringLiteral("background: %1; color: %2; padding: 12px 20px;")
                             .arg(theme.navigationIndicator.name(), theme.accent.name()));
    pickColumn->addWidget(_band);
    // Asks the model, not the caller's list, since the service account has been filtered out by
    // then. No list view is made in this case, so other methods must test _list before using it.
    if (_model->rowCount() == 0) {
        auto* empty = new QLabel(QStringLiteral("通讯录暂无可选联系人"));
        empty->setObjectName(QStringLiteral("group-creation-empty"));
        empty->setProperty("role", "muted");
        empty->setAlignment(Qt::AlignCenter);
        pickColumn->addWidget(empty, 1);
    } else {
        _list = new ContactListView;
        _list->setObjectName(QStringLiteral("group-creation-contacts"));
        _list->setAccessibleName(QStringLiteral("联系人"));
        _list->setModel(_model);
        _list->setItemDelegate(new ContactRowDelegate(_list));
        _list->setUniformItemSizes(true);
        _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        // Ticks live in the model, and Qt's selection would be a second, competing mark on the
        // rows.
        _list->setSelectionMode(QAbstractItemView::NoSelection);
        _list->setFrameShape(QFrame::NoFrame);
        // The delegate's hover fill needs mouse moves without a pressed button to reach the view.
        _list->setMouseTracking(true);
        _list->viewport()->setAttribute(Qt::WA_Hover);
        _list->setCursor(Qt::PointingHandCursor);
        connect(_list, &QListView::clicked, this, [this](const QModelIndex& index) {
            _model->setData(index, Qt::Checked, Qt::CheckStateRole);
        });
        pickColumn->addWidget(_list, 1);
    }
    _pages->addWidget(pickPage);

    // Step 2: the name.
    auto* namePage = new QWidget;
    _namePage = namePage;
    auto* nameColumn = new QVBoxLayout(namePage);
    nameColumn->setContentsMargins(24, 22, 24, 22);
    nameColumn->setSpacing(8);
    auto* nameLabel = new QLabel(QStringLiteral("群组名称"));
    QFont labelFont = nameLabel->font();
    labelFont.setBold(true);
    nameLabel->setFont(labelFont);
    nameColumn->addWidget(nameLabel);
    _name = new QLineEdit;
    _name->setObjectName(QStringLiteral("group-creation-name"));
    _name->setPlaceholderText(QStringLiteral("输入群组名称"));
    _name->setAccessibleName(QStringLiteral("群组名称"));
    _name->setMaxLength(kNameLimit);
    nameLabel->setBuddy(_name);
    nameColumn->addWidget(_name);
    _invite = plainLabel();
    _invite->setObjectName(QStringLiteral("group-creation-invite"));
    _invite->setProperty("role", "muted");
    nameColumn->addWidget(_invite);
    nameColumn->addStretch();
    _pages->addWidget(namePage);

    connect(_backButton, &QToolButton::clicked, this, &GroupCreationScreen::_back);
    connect(_action, &QPushButton::clicked, this, &GroupCreationScreen::_act);
    connect(_name, &QLineEdit::textChanged, this, &GroupCreationScreen::_render);
    connect(_name, &QLineEdit::returnPressed, this, [this] {
        if (_step == 2) {
            _act();
        }
    });
    // Covers ticks from the mouse and from the keyboard alike, as both end in the model's setData.
    connect(_model, &QAbstractItemModel::dataChanged, this, &GroupCreationScreen::_render);
    // Runs after all widgets exist, since it writes to both pages, and gives the empty labels
    // their text before anyone asks for a sizeHint.
    _render();
}

GroupCreationScreen::~GroupCreationScreen() = default;

// Depends on the current step, so it has to be read again after each change. On step 1 the list
// gets room for 3 to 7 rows: 2 contacts still take 3 * 68 = 204 px, and 20 contacts take 7 * 68 =
// 476 px and scroll.
QSize GroupCreationScreen::sizeHint() const {
    // The bar and the rule under it.
    int height = 57;
    if (_step == 2) {
        height += _namePage->sizeHint().height();
    } else {
        height += _band->sizeHint().height();
        height += _list ? static_cast<int>(std::clamp<qsizetype>(
                              _model->rowCount(), kVisibleRowsMin, kVisibleRowsMax)) *
                              kRowHeight
                        : kEmptyListHeight;
    }
    return QSize(kDialogWidth, height);
}

QStringList GroupCreationScreen::tickedIds() const {
    return _model->ticked();
}

// Switches to step 1 or 2. The old page is captured before the stack changes, and _step is set
// before stepChanged goes out, because the dialog reads sizeHint in answer to it.
void GroupCreationScreen::_goTo(int step) {
    // Before the screen is shown there is nothing to fade from, so the switch is immediate.
    if (isVisible()) {
        // Cross-fade: the old page's picture fades out above the new page.
        if (!_fade) {
            // The picture is a child of the stack but not one of its pages, so it can lie over
            // them without changing the page indexes. It is made once and reused.
            _fade = plainLabel({}, _pages);
            _fade->setObjectName(QStringLiteral("group-creation-fade"));
            // Clicks during the fade go through to the new page.
            _fade->setAttribute(Qt::WA_TransparentForMouseEvents);
            auto* effect = new QGraphicsOpacityEffect(_fade);
            _fade->setGraphicsEffect(effect);
            _fadeAnimation = new QPropertyAnimation(effect, "opacity", this);
            _fadeAnimation->setDuration(kFadeMs);
            _fadeAnimation->setStartValue(1.0);
            _fadeAnimation->setEndValue(0.0);
            connect(_fadeAnimation, &QPropertyAnimation::finished, _fade, &QWidget::hide);
        }
        // A step change during a running fade starts again from full opacity with a new picture.
        _fadeAnimation->stop();
        _fade->setPixmap(_pages->currentWidget()->grab());
        _fade->setGeometry(_pages->currentWidget()->geometry());
        _fade->show();
        _fade->raise();
        _fadeAnimation->start();
    }
    _step = step;
    _pages->setCurrentIndex(step - 1);
    updateGeometry();
    emit stepChanged();
    if (step == 2) {
        _name->setFocus();
    } else if (_list) {
        _list->setFocus();
    }
    // The title, the button's text and whether it is enabled depend on the new step.
    _render();
}

void GroupCreationScreen::_back() {
    if (_step == 2) {
        _goTo(1);
    } else {
        emit cancelled();
    }
}

// On step 1 it moves on even with nobody ticked, as a group of only the user is allowed.
void GroupCreationScreen::_act() {
    if (_step == 1) {
        _goTo(2);
        return;
    }
    const QString name = _name->text().trimmed();
    // The button is disabled for a blank name, but Enter in the field calls this directly, so the
    // check is needed here too.
    if (name.isEmpty()) {
        return;
    }
    emit created(GroupCreationDraft{name, _model->ticked()});
}

// Derives all changing texts from the step, the tick count and the name, so it can be called at
// any time after construction and in any order. The labels of the hidden page are updated as well
// and are right when it appears.
void GroupCreationScreen::_render() {
    const qsizetype count = _model->ticked().size();
    _title->setText(_step == 1 ? kPickStep : kNameStep);
    _action->setText(_step == 1 ? QStringLiteral("下一步") : QStringLiteral("创建"));
    _action->setEnabled(_step == 1 || !_name->text().trimmed().isEmpty());
    _band->setText(count == 0 ? QStringLiteral("请从通讯录选择成员")
                              : QStringLiteral("已选 %1 人").arg(count));
    _invite->setText(count == 0 ? QStringLiteral("群内只有你自己")
                                : QStringLiteral("将邀请 %1 位联系人").arg(count));
}

// Cancelling, or closing the dialog in another way, gives an empty result; a draft may still have
// an empty member list.
QCoro::Task<std::optional<GroupCreationDraft>>
openGroupCreationDialog(QWidget* parent, QList<ContactSummary> contacts) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("group-creation-dialog"));
    dialog->setWindowTitle(QStringLiteral("创建群组"));
    dialog->setModal(true);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* screen = new GroupCreationScreen(std::move(contacts));
    layout->addWidget(screen);
    // The size is fixed to the content, so the user cannot resize the dialog; the connection below
    // replaces it whenever the step changes.
    dialog->setFixedSize(screen->sizeHint());
    QObject::connect(screen, &GroupCreationScreen::stepChanged, dialog,
                     [dialog, screen] { dialog->setFixedSize(screen->sizeHint()); });
    // Shared between the created handler, which fills it, and the reader, which returns it; each
    // lambda holds its own reference, so neither depends on a local variable of this coroutine.
    auto draft = std::make_shared<std::optional<GroupCreationDraft>>();
    QObject::connect(screen, &GroupCreationScreen::created, dialog,
                     [dialog, draft](const GroupCreationDraft& made) {
                         *draft = made;
                         // Comes after the draft is stored, so the value is in place by the time
                         // the dialog finishes.
                         dialog->accept();
                     });
    QObject::connect(screen, &GroupCreationScreen::cancelled, dialog, &QDialog::reject);
    // What was chosen stays nothing unless the dialog finished with it.
    auto reading = openAndRead(dialog, [draft](QDialog&) { return *draft; });
    co_return co_await std::move(reading);
}

} // namespace tav
