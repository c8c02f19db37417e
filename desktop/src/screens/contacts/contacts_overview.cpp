/*
 * Lays out the contacts overview: a grid of action cards above two figures, the number of contacts
 * and the number of groups. The constructor builds the widgets once through actionCard() and
 * figureCard() and ends with refresh(), which reads the counts from the view model. The class
 * connects to no change signal, so its owner has to call refresh() when the figures may have
 * changed. The callbacks are copied into the cards and can run for as long as the widget exists,
 * so whatever they refer to must live that long.
 */
#include "screens/contacts/contacts_overview.hpp"

#include "common/action_card.hpp"
#include "common/panel_header.hpp"
#include "core/theme.hpp"
#include "features/contacts/contact_texts.hpp"
#include "features/home/home_view_model.hpp"
#include "widgets/plain_text.hpp"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tav {

namespace {

// Makes a card whose click runs `action`. The function is captured by value because the
// constructor's parameters are gone by the time anyone clicks, and an empty one makes the click do
// nothing.
DesktopActionCard* actionCard(const char* icon, const QString& title, const QString& subtitle,
                              const QColor& accent, const char* name,
                              const std::function<void()>& action) {
    auto* card = new DesktopActionCard(QString::fromLatin1(icon), title, subtitle, accent);
    card->setObjectName(QString::fromLatin1(name));
    QObject::connect(card, &QAbstractButton::clicked, card, [action] {
        if (action) {
            action();
        }
    });
    return card;
}

// A card with one large figure over its label.
QFrame* figureCard(const QString& label, const char* name, QLabel*& figure) {
    const VornTheme& theme = VornTheme::current();
    auto* frame = new QFrame;
    frame->setProperty("role", "card");
    frame->setObjectName(QString::fromLatin1(name));
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(4);
    // Stands until the first refresh() writes the real count.
    figure = new QLabel(QStringLiteral("0"));
    figure->setObjectName(QString::fromLatin1(name) + QStringLiteral("-value"));
    figure->setStyleSheet(QStringLiteral("font-size: 26px; font-weight: 700; color: %1;"
                                         " border: none;")
                              .arg(theme.accent.name()));
    auto* text = plainLabel(label);
    text->setProperty("role", "muted");
    text->setStyleSheet(QStringLiteral("border: none;"));
    column->addWidget(figure);
    column->addWidget(text);
    return frame;
}

} // namespace

DesktopContactsOverview::DesktopContactsOverview(HomeViewModel& viewModel,
                                                 std::function<void()> onAddFriend,
                                                 std::function<void()> onCreateGroup,
                                                 std::function<void()> onOpenFriendRequests,
                                                 QWidget* parent)
    : QWidget(parent), _viewModel(viewModel) {
    setObjectName(QStringLiteral("contacts-overview"));
    setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Added outside the scroll area, so the header stays in place while the cards scroll.
    column->addWidget(new DesktopPanelHeader(QStringLiteral("通讯录概览"),
                                             QStringLiteral("管理好友关系与群组成员")));

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("page"));
    auto* body = new QVBoxLayout(content);
    body->setContentsMargins(24, 20, 24, 20);
    body->setSpacing(14);

    auto* actions = new QGridLayout;
    actions->setHorizontalSpacing(14);
    actions->setVerticalSpacing(14);
    actions->addWidget(actionCard(":/assets/icons/person_add.svg", QStringLiteral("添加好友"),
                                  QStringLiteral("通过 @ID 或Tavelin账号查找"),
                                  VornTheme::current().accent, "contacts-add-friend", onAddFriend),
                       0, 0);
    actions->addWidget(actionCard(":/assets/icons/group_add.svg", QStringLiteral("创建群组"),
                                  QStringLiteral("选择联系人建立加密群聊"),
                                  QColor(0x9A, 0x6A, 0x2F), "contacts-create-group", onCreateGroup),
                       0, 1);
    // Requests once looked at no longer raise the chat list's request row; this card keeps
    // them within reach until they are answered.
    if (onOpenFriendRequests) {
        // Without a callback _requests stays null, which refresh() tests for, and the second row
        // of the grid stays empty.
        _requests = actionCard(":/assets/icons/people.svg", QStringLiteral("好友申请"),
                               QStringLiteral("查看并处理收到的好友申请"), QColor(0x4F, 0x7F, 0x95),
                               "contacts-friend-requests", onOpenFriendRequests);
        actions->addWidget(_requests, 1, 0);
    }
    // Equal stretch shares the width evenly between the columns, so the request card, alone in its
    // row, keeps to the left one instead of spreading across both.
    actions->setColumnStretch(0, 1);
    actions->setColumnStretch(1, 1);
    body->addLayout(actions);

    auto* heading = new QLabel(QStringLiteral("联系人状态"));
    heading->setObjectName(QStringLiteral("contacts-status-heading"));
    heading->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: 700; color: %1;")
                               .arg(VornTheme::current().titleForeground.name()));
    body->addSpacing(6);
    body->addWidget(heading);
    auto* figures = new QHBoxLayout;
    figures->setSpacing(14);
    // The call also sets _contacts, and the next one _groups. Neither pointer has an initial
    // value, so both cards must be built before refresh() runs.
    figures->addWidget(
        figureCard(QStringLiteral("全部联系人"), "contacts-figure-contacts", _contacts), 1);
    figures->addWidget(figureCard(QStringLiteral("我的群组"), "contacts-figure-groups", _groups),
                       1);
    body->addLayout(figures);
    body->addStretch();
    scroll->setWidget(content);
    column->addWidget(scroll, 1);
    refresh();
}

void DesktopContactsOverview::refresh() {
    const int contacts = contactCount(_viewModel.contacts());
    const int groups = static_cast<int>(_viewModel.groups().size());
    _contacts->setText(QString::number(contacts));
    // The label shows a bare number, so the accessible name adds what it counts: 12 contacts are
    // read as "全部联系人：12".
    _contacts->setAccessibleName(QStringLiteral("全部联系人：%1").arg(contacts));
    _groups->setText(QString::number(groups));
    _groups->setAccessibleName(QStringLiteral("我的群组：%1").arg(groups));
    if (_requests) {
        // Only the description for screen readers changes; nothing here alters the text on the
        // card. Three requests give "3 条待处理", and none brings back the wording of the card's
        // subtitle.
        const int pending = static_cast<int>(_viewModel.friendRequests().size());
        _requests->setAccessibleDescription(pending > 0
                                                ? QStringLiteral("%1 条待处理").arg(pending)
                                                : QStringLiteral("查看并处理收到的好友申请"));
    }
}

} // namespace tav
