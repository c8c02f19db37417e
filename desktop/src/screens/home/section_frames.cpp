#include "screens/home/section_frames.hpp"

#include "core/theme.hpp"
#include "data/wallet.hpp"
#include "features/home/conversation_presentation.hpp"
#include "features/home/home_view_model.hpp"
#include "screens/desktop_about_page.hpp"
#include "screens/home/home_account.hpp"
#include "screens/home/panel_header.hpp"
#include "screens/home/placeholder.hpp"
#include "security/app_lock.hpp"
#include "security/app_lock_settings_screen.hpp"
#include "widgets/icons.hpp"
#include "widgets/transient_notice.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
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

// The round own avatar of the account card; tapping it edits the picture.
class AccountAvatar : public QAbstractButton {
public:
    AccountAvatar() {
        setObjectName(QStringLiteral("profile-avatar"));
        setFixedSize(68, 68);
        setCursor(Qt::PointingHandCursor);
        setToolTip(QStringLiteral("点击修改头像"));
    }
    QPixmap picture;

protected:
    void paintEvent(QPaintEvent*) override {
        const VornTheme& theme = VornTheme::light();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF circle = QRectF(rect()).adjusted(1, 1, -1, -1);
        if (!picture.isNull()) {
            QPainterPath clip;
            clip.addEllipse(circle);
            painter.save();
            painter.setClipPath(clip);
            painter.drawPixmap(rect(), picture.scaled(size() * devicePixelRatioF(),
                                                      Qt::KeepAspectRatioByExpanding,
                                                      Qt::SmoothTransformation));
            painter.restore();
        } else {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0xE6, 0xEA, 0xE8));
            painter.drawEllipse(circle);
            painter.drawPixmap(QRect(20, 20, 28, 28),
                               tintedPixmap(QStringLiteral(":/assets/icons/person.svg"),
                                            theme.mutedText, 28, devicePixelRatioF()));
        }
        const QRectF badge(width() - 22, height() - 22, 20, 20);
        painter.setPen(QPen(Qt::white, 2));
        painter.setBrush(theme.accent);
        painter.drawEllipse(badge);
        painter.drawPixmap(badge.adjusted(4, 4, -4, -4).toRect(),
                           tintedPixmap(QStringLiteral(":/assets/icons/edit.svg"), Qt::white, 12,
                                        devicePixelRatioF()));
    }
};

QFrame* card(const QString& icon, const QString& title, QVBoxLayout*& rows) {
    const VornTheme& theme = VornTheme::light();
    auto* frame = new QFrame;
    frame->setProperty("role", "card");
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(18, 14, 18, 10);
    auto* head = new QHBoxLayout;
    auto* picture = new QLabel;
    picture->setPixmap(tintedPixmap(icon, theme.accent, 20));
    auto* label = new QLabel(title);
    label->setStyleSheet(QStringLiteral("font-weight: 700; border: none;"));
    head->addWidget(picture);
    head->addWidget(label);
    head->addStretch();
    column->addLayout(head);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: %1;").arg(theme.cardBorder.name()));
    column->addWidget(divider);
    rows = column;
    return frame;
}

// A setting row: bold title, grey second line and a button on the right.
QLabel* settingRow(QVBoxLayout* rows, const QString& title, QPushButton* button) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 6, 0, 6);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = new QLabel(title);
    name->setStyleSheet(QStringLiteral("font-weight: 700; border: none;"));
    auto* line = new QLabel;
    line->setProperty("role", "muted");
    line->setStyleSheet(QStringLiteral("font-size: 12px; border: none;"));
    texts->addWidget(name);
    texts->addWidget(line);
    row->addLayout(texts, 1);
    row->addWidget(button, 0, Qt::AlignVCenter);
    button->setAccessibleDescription(title);
    rows->addLayout(row);
    return line;
}

} // namespace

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

// ---- ProfileFrame ----

ProfileFrame::ProfileFrame(HomeViewModel& viewModel, WalletController& wallet,
                           AppLockController& appLock, std::function<void()> editAvatar,
                           PageOpener openPage, QWidget* parent)
    : QWidget(parent), _viewModel(viewModel), _wallet(wallet), _appLock(appLock) {
    setObjectName(QStringLiteral("profile-pane"));
    const VornTheme& theme = VornTheme::light();
    QVBoxLayout* column = paneColumn(this);
    column->addWidget(new DesktopPanelHeader(QStringLiteral("个人中心"), QString()));
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("page"));
    auto* body = new QVBoxLayout(content);
    body->setContentsMargins(24, 20, 24, 20);
    body->setSpacing(16);

    // The account card.
    auto* account = new QFrame;
    account->setProperty("role", "card");
    auto* accountRow = new QHBoxLayout(account);
    accountRow->setContentsMargins(20, 18, 20, 18);
    accountRow->setSpacing(16);
    auto* avatar = new AccountAvatar;
    _avatar = avatar;
    connect(avatar, &QAbstractButton::clicked, this, [editAvatar] {
        if (editAvatar) {
            editAvatar();
        }
    });
    accountRow->addWidget(avatar);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    _name = new QLabel;
    _name->setObjectName(QStringLiteral("profile-name"));
    _name->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 700; border: none;"));
    auto* label = new QLabel(QStringLiteral("Tavelin账号"));
    label->setProperty("role", "muted");
    label->setStyleSheet(QStringLiteral("border: none;"));
    auto* handleRow = new QHBoxLayout;
    _handle = new QLabel;
    _handle->setObjectName(QStringLiteral("profile-handle"));
    _handle->setStyleSheet(QStringLiteral("font-family: monospace; border: none;"));
    auto* copy = new QToolButton;
    copy->setObjectName(QStringLiteral("profile-copy-handle"));
    copy->setToolTip(QStringLiteral("复制账号"));
    copy->setAccessibleName(QStringLiteral("复制账号"));
    copy->setAutoRaise(true);
    copy->setIcon(tintedIcon(QStringLiteral(":/assets/icons/copy.svg"), theme.accent, 16));
    _copy = copy;
    connect(copy, &QToolButton::clicked, this, [this] {
        const QString handle = desktopAccountHandle(_viewModel, _wallet.identity());
        if (!handle.isEmpty()) {
            QApplication::clipboard()->setText(handle);
            showTransientNotice(this, QStringLiteral("账号已复制"));
        }
    });
    handleRow->addWidget(_handle);
    handleRow->addWidget(copy);
    handleRow->addStretch();
    texts->addWidget(_name);
    texts->addWidget(label);
    texts->addLayout(handleRow);
    accountRow->addLayout(texts, 1);
    body->addWidget(account);

    // Security and about: the settings that this build has.
    QVBoxLayout* rows = nullptr;
    QFrame* security =
        card(QStringLiteral(":/assets/icons/shield.svg"), QStringLiteral("安全"), rows);
    auto* lockNow = new QPushButton(QStringLiteral("立即锁定"));
    lockNow->setObjectName(QStringLiteral("workspace-lock"));
    _lockNow = lockNow;
    connect(lockNow, &QPushButton::clicked, this, [this] { _wallet.lock(); });
    _lockLine = settingRow(rows, QStringLiteral("本机安全密码"), lockNow);
    auto* lockSettings = new QPushButton(QStringLiteral("设置"));
    lockSettings->setObjectName(QStringLiteral("workspace-lock-settings"));
    connect(lockSettings, &QPushButton::clicked, this, [this, openPage] {
        openPage(QStringLiteral("lock-settings"), QStringLiteral("软件密码锁"),
                 new AppLockSettingsScreen(_appLock, _wallet));
    });
    _appLockLine = settingRow(rows, QStringLiteral("软件密码锁"), lockSettings);
    body->addWidget(security);
    connect(&_appLock, &ChangeNotifier::changed, this, [this] { refresh(_picture); });

    QFrame* about = card(QStringLiteral(":/assets/icons/info.svg"), QStringLiteral("关于"), rows);
    auto* aboutButton = new QPushButton(QStringLiteral("查看介绍"));
    aboutButton->setObjectName(QStringLiteral("workspace-about"));
    connect(aboutButton, &QPushButton::clicked, this, [openPage] {
        openPage(QStringLiteral("about"), QStringLiteral("关于Tavelin"), new DesktopAboutPage);
    });
    settingRow(rows, QStringLiteral("关于Tavelin"), aboutButton)
        ->setText(QStringLiteral("Tavelin功能与安全说明"));
    body->addWidget(about);
    body->addStretch();
    scroll->setWidget(content);
    column->addWidget(scroll, 1);
}

void ProfileFrame::refresh(const QPixmap& avatar) {
    _picture = avatar;
    const auto& identity = _wallet.identity();
    const QString name = desktopProfileName(_viewModel, identity);
    auto* avatarButton = static_cast<AccountAvatar*>(_avatar);
    avatarButton->picture = avatar;
    avatarButton->setAccessibleName((name.trimmed().isEmpty() ? QStringLiteral("用户") : name) +
                                    QStringLiteral("的头像"));
    avatarButton->update();
    _name->setText(name);
    const QString handle = desktopAccountHandle(_viewModel, identity);
    _handle->setText(handle.isEmpty() ? QStringLiteral("账号连接中") : maskedAccountHandle(handle));
    _copy->setEnabled(!handle.isEmpty());
    const bool protectedAccount = _wallet.isPasswordProtected();
    _lockLine->setText(protectedAccount ? QStringLiteral("已使用安全密码保护本机账号")
                                        : QStringLiteral("开启软件密码锁前须先设置安全密码"));
    _lockNow->setEnabled(protectedAccount);
    _appLockLine->setText(_appLock.enabled()
                              ? _appLock.timeoutLabel() + QStringLiteral("无操作后自动锁定")
                              : QStringLiteral("未开启，点击设置自动锁定时间"));
}

} // namespace tav
