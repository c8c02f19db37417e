#include "screens/home/section_frames.hpp"

#include "core/theme.hpp"
#include "features/contacts/service_account.hpp"
#include "features/home/conversation_presentation.hpp"
#include "features/home/home_view_model.hpp"
#include "screens/home/action_card.hpp"
#include "screens/home/panel_header.hpp"
#include "screens/home/placeholder.hpp"
#include "widgets/icons.hpp"

#include <QAbstractButton>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tav {

namespace {

QVBoxLayout* paneColumn(QWidget* pane) {
    pane->setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    return column;
}

} // namespace

// ---- ContactsOverviewFrame ----

ContactsOverviewFrame::ContactsOverviewFrame(HomeViewModel& viewModel,
                                             std::function<void()> addFriend,
                                             std::function<void()> createGroup,
                                             std::function<void()> openFriendRequests,
                                             QWidget* parent)
    : QWidget(parent), _viewModel(viewModel) {
    setObjectName(QStringLiteral("contacts-overview"));
    QVBoxLayout* column = paneColumn(this);
    _header = new DesktopPanelHeader(QStringLiteral("通讯录"), QString());
    column->addWidget(_header);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(24, 20, 24, 20);
    body->setSpacing(12);
    const struct {
        const char* icon;
        QString title;
        QString subtitle;
        QColor accent;
        std::function<void()> action;
        const char* name;
    } actions[] = {
        {":/assets/icons/person_add.svg", QStringLiteral("添加好友"),
         QStringLiteral("通过用户名、地址或分享链接添加"), QColor(0x08, 0x7F, 0x5B),
         std::move(addFriend), "contacts-add-friend"},
        {":/assets/icons/group_add.svg", QStringLiteral("创建群组"),
         QStringLiteral("邀请好友开始群聊"), QColor(0x9A, 0x6A, 0x2F), std::move(createGroup),
         "contacts-create-group"},
        {":/assets/icons/people.svg", QStringLiteral("好友申请"),
         QStringLiteral("查看并处理收到的好友申请"), QColor(0x4F, 0x7F, 0x95),
         std::move(openFriendRequests), "contacts-friend-requests"},
    };
    for (const auto& action : actions) {
        auto* button = new DesktopActionCard(QString::fromLatin1(action.icon), action.title,
                                             action.subtitle, action.accent);
        button->setObjectName(QString::fromLatin1(action.name));
        button->setEnabled(bool(action.action));
        if (!action.action) {
            button->setToolTip(QStringLiteral("即将开放"));
        }
        if (action.action) {
            connect(button, &QAbstractButton::clicked, this, action.action);
        }
        body->addWidget(button);
    }
    body->addStretch();
    column->addLayout(body, 1);
    refresh();
}

void ContactsOverviewFrame::refresh() {
    int count = 0;
    for (const ContactSummary& contact : _viewModel.contacts()) {
        count +=
            contact.accountId() != QStringLiteral("0x0000000000000000000000000000000000000001");
    }
    _header->setTexts(QStringLiteral("通讯录"), QStringLiteral("%1 位好友").arg(count));
}

// ---- DiscoverFrame ----

DiscoverFrame::DiscoverFrame(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("discover-pane"));
    QVBoxLayout* column = paneColumn(this);
    column->addWidget(new DesktopPanelHeader(QStringLiteral("发现"),
                                             QStringLiteral("分享链接，让对方直接发起聊天")));
    column->addWidget(new Placeholder(QStringLiteral(":/assets/icons/explore.svg"),
                                      QStringLiteral("连接聊尚未开放"),
                                      QStringLiteral("这一版本还不能创建分享链接")),
                      1);
}

} // namespace tav
