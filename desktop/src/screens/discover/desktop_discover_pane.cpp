/*
 * Shows a single card that opens a dialog with the account's chat link, ready to copy. A click
 * starts showConnectionLink(), which looks for a usable link in the view model, creates one if
 * there is none, and passes the finished URL to _showLinkDialog(). The pane keeps no state of its
 * own beyond its two references, so each click looks at the current links again.
 */
#include "screens/discover/desktop_discover_pane.hpp"

#include "common/action_card.hpp"
#include "common/panel_header.hpp"
#include "core/async.hpp"
#include "core/theme.hpp"
#include "data/wallet.hpp"
#include "features/home/home_view_model.hpp"
#include "widgets/fitted_dialog.hpp"
#include "widgets/icons.hpp"
#include "widgets/transient_notice.hpp"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace tav {

namespace {

constexpr int kDialogWidth = 520;
// Read as alpha, red, green, blue: 08, 7F and 5B give 8, 127 and 91, a dark green.
const QColor kCardAccent(0xFF087F5B);

} // namespace

DesktopDiscoverPane::DesktopDiscoverPane(HomeViewModel& viewModel, WalletController& wallet,
                                         QWidget* parent)
    : QWidget(parent), _viewModel(viewModel), _wallet(wallet) {
    setObjectName(QStringLiteral("discover-pane"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#discover-pane { background: %1; }")
                      .arg(VornTheme::current().pageBackground.name()));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new DesktopPanelHeader(QStringLiteral("发现"),
                                             QStringLiteral("分享链接，让对方直接发起聊天")));

    auto* body = new QVBoxLayout;
    body->setContentsMargins(24, 20, 24, 24);
    auto* card = new DesktopActionCard(
        QStringLiteral(":/assets/icons/link.svg"), QStringLiteral("连接聊"),
        QStringLiteral("查看并复制分享链接，让对方直接发起聊天"), kCardAccent);
    card->setObjectName(QStringLiteral("discover-connection-link"));
    card->setMaximumWidth(560);
    // The coroutine is detached because a click handler cannot wait for it.
    connect(card, &QAbstractButton::clicked, this, [this] { detach(showConnectionLink()); });
    body->addWidget(card);
    // Takes up the spare height so that the card stays at the top.
    body->addStretch(1);
    column->addLayout(body, 1);
}

// A member coroutine holds a bare this, which is valid after a wait only if the QPointer taken
// before it still says so.
QCoro::Task<void> DesktopDiscoverPane::showConnectionLink() {
    const std::optional<WalletIdentity> identity = _wallet.identity();
    // No link can be matched to an account without an address, so this ends with a notice.
    if (!identity) {
        showTransientNotice(this, QStringLiteral("账号尚未准备完成，请稍后重试"));
        co_return;
    }
    // The account's own links begin with its address as the identity writes it.
    const auto ownLink = [this, address = identity->address()]() -> std::optional<QString> {
        for (const ExternalLinkSummary& link : _viewModel.externalLinks()) {
            // The first enabled link with the right prefix wins. Disabled links and those of
            // another account, whose handles start with a different address, are passed over.
            if (link.enabled() && link.accountHandle().startsWith(address)) {
                return link.accountHandle();
            }
        }
        return std::nullopt;
    };
    std::optional<QString> handle = ownLink();
    // An existing link is used again, so repeated clicks do not pile up new ones.
    if (!handle) {
        QPointer<DesktopDiscoverPane> self(this);
        auto create = _viewModel.createExternalLink();
        const std::optional<ExternalLinkSummary> created = co_await std::move(create);
        // The order matters: isVisible() may only be called once self is known to be alive. A pane
        // hidden meanwhile gets no dialog, as the user has moved on.
        if (!self || !isVisible()) {
            co_return;
        }
        if (created) {
            handle = created->accountHandle();
        }
    }
    if (!handle) {
        // Prefers the view model's own error text, with a general sentence when it has none.
        showTransientNotice(
            this, _viewModel.externalError().value_or(QStringLiteral("无法创建连接聊链接")));
        co_return;
    }
    _showLinkDialog(_viewModel.externalChatUrl(*handle).toString());
}

// Builds a new dialog for each call. open() returns at once, so the dialog lives on the heap and
// deletes itself when closed.
void DesktopDiscoverPane::_showLinkDialog(const QString& url) {
    const VornTheme& theme = VornTheme::current();
    auto* dialog = new FittedDialog(kDialogWidth, this);
    dialog->setObjectName(QStringLiteral("connection-link-dialog"));
    dialog->setWindowTitle(QStringLiteral("连接聊"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(22, 20, 22, 16);
    column->setSpacing(12);
    auto* heading = new QLabel(QStringLiteral("连接聊"));
    heading->setProperty("role", "title");
    column->addWidget(heading);
    auto* hint = new QLabel(QStringLiteral("分享此链接后，对方无需注册即可向你发起聊天。"));
    hint->setWordWrap(true);
    column->addWidget(hint);

    // A URL has no spaces to wrap at: the box breaks it anywhere, and what is selected and
    // copied from it is the URL itself.
    auto* box = new QPlainTextEdit(url);
    box->setObjectName(QStringLiteral("connection-link-url"));
    box->setAccessibleName(QStringLiteral("连接聊链接"));
    box->setReadOnly(true);
    box->setWordWrapMode(QTextOption::WrapAnywhere);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    box->setStyleSheet(QStringLiteral("QPlainTextEdit#connection-link-url { background: %1;"
                                      " border: 1px solid %2; border-radius: 8px; padding: 6px; }")
                           .arg(theme.fieldFill.name(), theme.cardBorder.name()));
    // Room for three lines plus 28 for padding, border and margins: at a line spacing of 16 this
    // is 76. The font must be set first, as the metrics come from it.
    box->setFixedHeight(3 * box->fontMetrics().lineSpacing() + 28);
    column->addWidget(box);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* close = new QPushButton(QStringLiteral("关闭"));
    close->setObjectName(QStringLiteral("connection-link-close"));
    // Together with the default set on the copy button, this makes Enter copy the link rather than
    // close the dialog.
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    auto* copy = new QPushButton(QStringLiteral("复制连接聊链接"));
    copy->setObjectName(QStringLiteral("connection-link-copy"));
    copy->setProperty("role", "primary");
    copy->setIcon(tintedIcon(QStringLiteral(":/assets/icons/copy.svg"), Qt::white, 18));
    copy->setDefault(true);
    // The URL is captured by value because the parameter is a reference that ends with this
    // function. With the dialog as context, the connection ends when the dialog does. Copying
    // leaves it open, so the notice has a place to appear.
    connect(copy, &QPushButton::clicked, dialog, [dialog, url] {
        QApplication::clipboard()->setText(url);
        showTransientNotice(dialog, QStringLiteral("连接聊链接已复制"));
    });
    buttons->addWidget(close);
    buttons->addWidget(copy);
    column->addLayout(buttons);
    dialog->open();
}

} // namespace tav
