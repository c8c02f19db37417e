/*
 * Builds the dialog that lists pending friend requests with a reject and an accept button each. It
 * keeps no list of its own: fillRequests discards the rows and makes them anew from the view
 * model, once on opening and again on each change signal. A click starts the decision in the view
 * model and leaves the rows alone; a row goes when a later change brings a list without it.
 * Failures are read from the view model's error text.
 */
#include "screens/home/friend_requests_dialog.hpp"

#include "core/async.hpp"
#include "core/theme.hpp"
#include "features/home/home_view_model.hpp"
#include "widgets/fitted_dialog.hpp"
#include "widgets/icons.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tav {

namespace {

// The button is made without a parent; it gets one when the caller adds it to the row's layout.
QToolButton* decisionButton(const QString& icon, const QString& tip, const QColor& color) {
    auto* button = new QToolButton;
    button->setIcon(tintedIcon(icon, color, 20));
    button->setIconSize(QSize(20, 20));
    button->setToolTip(tip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The rows of the dialog from the view model's current requests.
void fillRequests(QVBoxLayout* rows, HomeViewModel& viewModel) {
    // takeAt() hands over the layout item, so the item is deleted here; the widget it refers to is
    // a separate object and needs its own deletion.
    while (QLayoutItem* item = rows->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Deferred, because a change raised during a decision's click would run this while the
            // clicked button is still delivering its signal.
            widget->deleteLater();
        }
        delete item;
    }
    const VornTheme& theme = VornTheme::light();
    const QList<FriendRequestSummary>& requests = viewModel.friendRequests();
    if (requests.isEmpty()) {
        auto* none = new QLabel(QStringLiteral("暂无待处理好友申请"));
        none->setObjectName(QStringLiteral("friend-requests-empty"));
        none->setProperty("role", "muted");
        none->setAlignment(Qt::AlignCenter);
        none->setMinimumHeight(64);
        rows->addWidget(none);
        return;
    }
    for (qsizetype i = 0; i < requests.size(); ++i) {
        // Copied, and copied again into both click handlers, so a decision still has its request
        // after the view model has replaced its list.
        const FriendRequestSummary request = requests[i];
        // A divider precedes each row but the first: three requests give two dividers.
        if (i > 0) {
            auto* divider = new QFrame;
            divider->setFrameShape(QFrame::HLine);
            divider->setStyleSheet(QStringLiteral("color: %1;").arg(theme.cardBorder.name()));
            rows->addWidget(divider);
        }
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("friend-request-row"));
        row->setAccessibleName(QStringLiteral("好友申请：") + request.senderAccountId());
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 6, 0, 6);
        auto* icon = new QLabel;
        icon->setPixmap(
            tintedPixmap(QStringLiteral(":/assets/icons/person.svg"), theme.mutedText, 22));
        line->addWidget(icon);
        auto* sender = new QLabel;
        sender->setObjectName(QStringLiteral("friend-request-sender"));
        // Cutting the middle keeps both ends of the account id readable; the tooltip holds it
        // whole.
        sender->setText(
            sender->fontMetrics().elidedText(request.senderAccountId(), Qt::ElideMiddle, 300));
        sender->setToolTip(request.senderAccountId());
        line->addWidget(sender, 1);
        auto* reject = decisionButton(QStringLiteral(":/assets/icons/close.svg"),
                                      QStringLiteral("拒绝"), theme.error);
        reject->setObjectName(QStringLiteral("friend-request-reject"));
        reject->setAccessibleName(QStringLiteral("拒绝 ") + request.senderAccountId());
        auto* accept = decisionButton(QStringLiteral(":/assets/icons/check.svg"),
                                      QStringLiteral("同意"), theme.accent);
        accept->setObjectName(QStringLiteral("friend-request-accept"));
        accept->setAccessibleName(QStringLiteral("同意 ") + request.senderAccountId());
        line->addWidget(reject);
        line->addWidget(accept);
        HomeViewModel* model = &viewModel;
        // With the row as context, the connection ends when the row is destroyed. The handler
        // keeps only a pointer to the view model, which therefore has to outlive the rows.
        QObject::connect(reject, &QToolButton::clicked, row, [model, request] {
            detach(model->resolveFriendRequest(request, QStringLiteral("reject")));
        });
        QObject::connect(accept, &QToolButton::clicked, row, [model, request] {
            detach(model->resolveFriendRequest(request, QStringLiteral("accept")));
        });
        rows->addWidget(row);
    }
}

} // namespace

QPointer<QDialog> showDesktopFriendRequests(QWidget* parent, HomeViewModel& viewModel) {
    // Runs before the rebuild is connected, so a change it raises does not reach this dialog; the
    // first fill below already reads the state after it.
    viewModel.markFriendRequestsSeen();
    auto* dialog = new FittedDialog(460, parent);
    dialog->setObjectName(QStringLiteral("friend-requests-dialog"));
    dialog->setWindowTitle(QStringLiteral("好友申请"));
    // The dialog deletes itself on closing, which turns the returned QPointer null; holders have
    // to test it before use.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 22, 24, 18);
    column->setSpacing(12);
    auto* title = new QLabel(QStringLiteral("好友申请"));
    title->setProperty("role", "title");
    column->addWidget(title);
    auto* rows = new QVBoxLayout;
    rows->setSpacing(0);
    column->addLayout(rows);
    auto* error = new QLabel;
    error->setObjectName(QStringLiteral("friend-requests-error"));
    error->setProperty("role", "error");
    error->setWordWrap(true);
    error->hide();
    column->addWidget(error);
    auto* actions = new QHBoxLayout;
    actions->addStretch();
    auto* close = new QPushButton(QStringLiteral("关闭"));
    close->setObjectName(QStringLiteral("friend-requests-close"));
    actions->addWidget(close);
    column->addLayout(actions);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    // A failed decision leaves its reason in the view model's error text.
    const QString errorBefore = viewModel.errorMessage().value_or(QString());
    // The labels and rows belong to the dialog, which is also the context of the connection below,
    // so this does not run once they are gone. If the error text was "A" on opening, "A" stays
    // hidden, a later "B" is shown, and an empty text hides the label again.
    auto rebuild = [rows, error, &viewModel, errorBefore] {
        fillRequests(rows, viewModel);
        const QString message = viewModel.errorMessage().value_or(QString());
        error->setText(message);
        error->setVisible(!message.isEmpty() && message != errorBefore);
    };
    rebuild();
    QObject::connect(&viewModel, &ChangeNotifier::changed, dialog, rebuild);
    // open() returns at once, so the caller gets the pointer while the dialog is still on screen.
    dialog->open();
    return dialog;
}

} // namespace tav
