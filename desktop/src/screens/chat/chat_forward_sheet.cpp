/*
 * Builds a modal dialog that lists contacts and groups, and turns the pick into a ForwardTarget
 * for a waiting coroutine. The constructor reads the view model once and fills two parallel
 * stores: the visible rows, and `_targets`, to which each selectable row points by index. A click,
 * the keyboard or choose() all end in _take(), which records the target and accepts the dialog.
 * chooseForwardTarget() opens the sheet, suspends until it finishes and reads the recorded target
 * before disposing of the sheet.
 */
#include "screens/chat/chat_forward_sheet.hpp"

#include "core/theme.hpp"
#include "features/contacts/contact_texts.hpp"
#include "features/home/home_view_model.hpp"
#include "widgets/dialog_wait.hpp"

#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace tav {

namespace {

constexpr double kSheetHeightShare = 0.72;
constexpr int kSheetMaxWidth = 560;
// Item data under this role is the entry's index in `_targets`. Section titles carry none, and
// that absence is how choose() and _take() tell them from entries.
constexpr int kTargetRole = Qt::UserRole + 1;

// Enabled but not selectable, and without kTargetRole, so a click on a title reaches _take() and
// ends there.
QListWidgetItem* sectionItem(const QString& title) {
    auto* item = new QListWidgetItem(title);
    item->setFlags(Qt::ItemIsEnabled);
    QFont font = item->font();
    font.setBold(true);
    font.setPixelSize(12);
    item->setFont(font);
    item->setForeground(VornTheme::current().mutedText);
    item->setSizeHint(QSize(0, 30));
    return item;
}

} // namespace

ChatForwardSheet::ChatForwardSheet(const HomeViewModel& viewModel, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    const VornTheme& theme = VornTheme::current();
    setObjectName(QStringLiteral("chat-forward-sheet"));
    setAccessibleName(QStringLiteral("转发给"));
    setWindowTitle(QStringLiteral("转发给"));
    setModal(true);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(
        QStringLiteral("#chat-forward-sheet { background: %1; border: 1px solid %2;"
                       " border-radius: 12px; }"
                       "#chat-forward-list { border: none; background: transparent;"
                       " font-size: 14px; }"
                       "#chat-forward-list::item { padding: 6px 10px; border-radius: 8px; }"
                       "#chat-forward-list::item:hover { background: %3; }")
            .arg(theme.surface.name(), theme.cardBorder.name(), theme.subtleFill.name()));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 16, 18, 14);
    column->setSpacing(10);
    auto* top = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("转发给"));
    title->setObjectName(QStringLiteral("chat-forward-title"));
    title->setProperty("role", "title");
    top->addWidget(title);
    top->addStretch();
    auto* close = new QPushButton(QStringLiteral("取消"));
    close->setObjectName(QStringLiteral("chat-forward-cancel"));
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    top->addWidget(close);
    column->addLayout(top);

    // A list can hold every contact of an account: one model, no widget per entry.
    _list = new QListWidget;
    _list->setObjectName(QStringLiteral("chat-forward-list"));
    _list->setAccessibleName(QStringLiteral("转发对象"));
    _list->setUniformItemSizes(false);
    // The reserved service account is no one to forward to.
    const QList<ContactSummary> contacts = listedContacts(viewModel.contacts(), QString());
    const QList<ChatGroup>& groups = viewModel.groups();
    const auto add = [this](ForwardTarget target) {
        auto* item = new QListWidgetItem(target.label);
        // The index is taken before the append below, so it is the position the target is about to
        // get. It differs from the row because titles take rows too: with three contacts, the
        // first group has index 3 but sits in row 5.
        item->setData(kTargetRole, int(_targets.size()));
        item->setSizeHint(QSize(0, 40));
        _list->addItem(item);
        _targets.append(std::move(target));
    };
    if (!contacts.isEmpty()) {
        _list->addItem(sectionItem(QStringLiteral("好友")));
        for (const ContactSummary& contact : contacts) {
            const QString name = contact.displayName().trimmed();
            add({.type = ForwardTarget::Type::contact,
                 .accountId = contact.accountId(),
                 .group = std::nullopt,
                 .label = name.isEmpty() ? QStringLiteral("好友") : name});
        }
    }
    if (!groups.isEmpty()) {
        _list->addItem(sectionItem(QStringLiteral("群组")));
        for (const ChatGroup& group : groups) {
            add({.type = ForwardTarget::Type::group,
                 .accountId = QString(),
                 .group = group,
                 .label = group.name()});
        }
    }
    // Tests the targets rather than the list's rows. The hidden list is still added to the layout
    // below, so `_list` has an owner and list() stays valid in the empty case.
    if (_targets.isEmpty()) {
        auto* empty = new QLabel(QStringLiteral("暂无可转发的好友或群组"));
        empty->setObjectName(QStringLiteral("chat-forward-empty"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setProperty("role", "muted");
        column->addWidget(empty, 1);
        _list->hide();
    }
    column->addWidget(_list, 1);
    // Both signals are needed: itemActivated brings the Enter key, while on platforms that
    // activate on double click only itemClicked reacts to a single one.
    connect(_list, &QListWidget::itemClicked, this, &ChatForwardSheet::_take);
    connect(_list, &QListWidget::itemActivated, this, &ChatForwardSheet::_take);
}

// The match is exact and the first row wins. Contacts come before groups, so a contact hides a
// group of the same name. A title is skipped even when its text equals `label`, as "好友" would.
bool ChatForwardSheet::choose(const QString& label) {
    for (int row = 0; row < _list->count(); ++row) {
        QListWidgetItem* item = _list->item(row);
        if (item->data(kTargetRole).isValid() && item->text() == label) {
            _take(item);
            return true;
        }
    }
    return false;
}

void ChatForwardSheet::_take(QListWidgetItem* item) {
    const QVariant index = item ? item->data(kTargetRole) : QVariant();
    if (!index.isValid()) {
        return; // a section title
    }
    // Stored before accept(), because accepting ends the wait in chooseForwardTarget(), which then
    // reads chosen().
    _chosen = _targets.value(index.toInt());
    accept();
}

void ChatForwardSheet::showEvent(QShowEvent* event) {
    _place();
    QDialog::showEvent(event);
}

// Centres the sheet horizontally and aligns its lower edge with the window's. For a window of 1000
// by 800 the sheet is 560 by 576, placed 220 right of and 224 below the window's origin. Windows
// lower than 278 pixels get the minimum height of 200.
void ChatForwardSheet::_place() {
    QWidget* window = parentWidget() ? parentWidget()->window() : nullptr;
    if (!window) {
        resize(kSheetMaxWidth, 480);
        return;
    }
    const int width = std::min(kSheetMaxWidth, window->width());
    const int height = std::max(200, int(window->height() * kSheetHeightShare));
    resize(width, height);
    const QPoint origin = window->mapToGlobal(QPoint(0, 0));
    move(origin.x() + (window->width() - width) / 2, origin.y() + window->height() - height);
}

QCoro::Task<std::optional<ForwardTarget>> chooseForwardTarget(QWidget* context,
                                                              const HomeViewModel& viewModel) {
    if (!context) {
        co_return std::nullopt;
    }
    // The sheet is a child of `context` and dies with it, possibly while this coroutine is
    // suspended. The QPointer turns null then, which is checked before the sheet is touched again.
    QPointer<ChatForwardSheet> sheet = new ChatForwardSheet(viewModel, context);
    sheet->open();
    auto waiting = waitForDialog(sheet);
    const std::optional<int> result = co_await std::move(waiting);
    if (!sheet) {
        co_return std::nullopt;
    }
    // Copied out while the sheet still exists; the reference returned by chosen() points into it.
    std::optional<ForwardTarget> chosen =
        result == QDialog::Accepted ? sheet->chosen() : std::nullopt;
    // Closing only hides the sheet, so without this every call would leave one more hidden child
    // on `context`.
    sheet->deleteLater();
    co_return chosen;
}

} // namespace tav
