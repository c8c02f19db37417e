/*
 * Builds the head of the list column and turns its input into callbacks given by the owner. The
 * three menu entries start disabled, and each setter stores a callback and enables its entry to
 * match. Text changes in the search field go straight to onSearch, while an event filter on the
 * same field handles Escape. Switching the section changes the title and the menu button but
 * leaves the search text alone.
 */
#include "screens/home/list_header.hpp"

#include "core/theme.hpp"
#include "widgets/icons.hpp"
#include "widgets/plain_text.hpp"

#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

namespace tav {

ListHeader::ListHeader(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("list-header"));
    const VornTheme& theme = VornTheme::current();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 12, 10);
    column->setSpacing(10);
    auto* row = new QHBoxLayout;
    _title = plainLabel();
    _title->setObjectName(QStringLiteral("list-header-title"));
    _title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 700; color: %1;")
                              .arg(theme.titleForeground.name()));
    row->addWidget(_title);
    row->addStretch();
    _add = new QToolButton;
    _add->setObjectName(QStringLiteral("chat-list-add"));
    _add->setToolTip(QStringLiteral("新建聊天"));
    _add->setAccessibleName(QStringLiteral("新建聊天"));
    _add->setIcon(tintedIcon(QStringLiteral(":/assets/icons/add.svg"), theme.accent, 20));
    _add->setIconSize(QSize(20, 20));
    _add->setAutoRaise(true);
    // The button has no action of its own, so a press opens the menu without delay.
    _add->setPopupMode(QToolButton::InstantPopup);
    _add->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    // setMenu does not take ownership, so the button is made the menu's parent here.
    auto* menu = new QMenu(_add);
    menu->setObjectName(QStringLiteral("chat-list-add-menu"));
    _addFriend = menu->addAction(
        tintedIcon(QStringLiteral(":/assets/icons/person_add.svg"), theme.titleForeground, 18),
        QStringLiteral("添加好友"));
    _addFriend->setObjectName(QStringLiteral("chat-add-friend"));
    _createGroup = menu->addAction(
        tintedIcon(QStringLiteral(":/assets/icons/group_add.svg"), theme.titleForeground, 18),
        QStringLiteral("创建群组"));
    _createGroup->setObjectName(QStringLiteral("chat-create-group"));
    _messageSettings = menu->addAction(
        tintedIcon(QStringLiteral(":/assets/icons/history.svg"), theme.titleForeground, 18),
        QStringLiteral("消息设置"));
    _messageSettings->setObjectName(QStringLiteral("chat-message-settings"));
    for (QAction* action : {_addFriend, _createGroup, _messageSettings}) {
        action->setEnabled(false);
    }
    // The callback is looked up at the time of the click, so a setter can replace it later without
    // a new connection.
    connect(_addFriend, &QAction::triggered, this, [this] {
        if (_onAddFriend) {
            _onAddFriend();
        }
    });
    connect(_createGroup, &QAction::triggered, this, [this] {
        if (_onCreateGroup) {
            _onCreateGroup();
        }
    });
    connect(_messageSettings, &QAction::triggered, this, [this] {
        if (_onMessageSettings) {
            _onMessageSettings();
        }
    });
    _add->setMenu(menu);
    row->addWidget(_add);
    column->addLayout(row);

    _search = new QLineEdit;
    _search->setObjectName(QStringLiteral("list-search"));
    _search->setPlaceholderText(QStringLiteral("搜索"));
    _search->setAccessibleName(QStringLiteral("搜索"));
    _search->setClearButtonEnabled(true);
    QAction* searchIcon = _search->addAction(
        tintedIcon(QStringLiteral(":/assets/icons/search.svg"), theme.mutedText, 16),
        QLineEdit::LeadingPosition);
    searchIcon->setText(QStringLiteral("搜索"));
    // This is the object name Qt itself gives the clear action, which exists only after
    // setClearButtonEnabled; if the lookup finds nothing, the text is simply not set.
    if (auto* clear = _search->findChild<QAction*>(QStringLiteral("_q_qlineeditclearaction"))) {
        clear->setText(QStringLiteral("清除搜索"));
    }
    _search->installEventFilter(this);
    // textChanged also fires for changes made in code, so clearing the field reports an empty text
    // to onSearch.
    connect(_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (onSearch) {
            onSearch(text);
        }
    });
    column->addWidget(_search);
}

// Any value other than 1 gets the chats title, but the menu button shows for 0 alone.
void ListHeader::setSection(int section) {
    _title->setText(section == 1 ? QStringLiteral("通讯录") : QStringLiteral("聊天"));
    _add->setVisible(section == 0);
}

void ListHeader::setAddFriendAction(std::function<void()> action) {
    _onAddFriend = std::move(action);
    // Tests the stored member, as the parameter has been moved from; an empty function disables
    // the entry again.
    _addFriend->setEnabled(bool(_onAddFriend));
}

void ListHeader::setCreateGroupAction(std::function<void()> action) {
    _onCreateGroup = std::move(action);
    _createGroup->setEnabled(bool(_onCreateGroup));
}

void ListHeader::setMessageSettingsAction(std::function<void()> action) {
    _onMessageSettings = std::move(action);
    _messageSettings->setEnabled(bool(_onMessageSettings));
}

// Escape clears a filled search field and is consumed there. With the field already empty it
// passes on, so a first press clears the search and a second one can reach whatever else handles
// the key.
bool ListHeader::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _search && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && !_search->text().isEmpty()) {
        _search->clear();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tav
