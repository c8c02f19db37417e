/*
 * Builds the dialog that lists pending friend requests, with a reject and an accept button on each
 * row. Rows are not patched in place: a rebuild empties the layout and fills it again, first when
 * the dialog is made, then at each change signal of the view model and when a requester's profile
 * arrives. The profiles, the ids already asked for and the rebuild callback sit in one shared
 * state, kept alive by the signal connection and by running loads. A click only starts a decision;
 * the rows follow when the view model reports a change.
 */
#include "screens/home/friend_requests_dialog.hpp"

#include "common/avatar_image_cache.hpp"
#include "core/async.hpp"
#include "core/theme.hpp"
#include "data/models.hpp"
#include "data/vorn_api.hpp"
#include "features/home/home_view_model.hpp"
#include "widgets/account_preview.hpp"
#include "widgets/fitted_dialog.hpp"
#include "widgets/icons.hpp"
#include "widgets/plain_text.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace tav {

namespace {

// The requesters' profiles, read once each while the dialog is open: its rows are rebuilt at
// every change of the view model.
struct RequesterProfiles {
    // Loaded profiles by account id; an id is absent while its load runs and after the load has
    // failed.
    QHash<QString, UserProfile> profiles;
    // Ids whose load has been started, whatever came of it, so a failed one is not asked for again
    // while this dialog is open.
    QSet<QString> requested;
    // Owned by the dialog, so the pointer is valid only as long as the dialog lives.
    AvatarImageCache* avatars = nullptr;
    std::function<void()> rebuild;
};

// The parameters are values, not references, because the coroutine goes on after its caller has
// returned.
QCoro::Task<void> loadRequester(QPointer<QDialog> dialog, HomeViewModel* viewModel,
                                std::shared_ptr<RequesterProfiles> state, QString accountId) {
    try {
        auto loading = viewModel->loadContactProfile(accountId);
        UserProfile profile = co_await std::move(loading);
        // The dialog may have been closed and deleted during the wait, and rebuild works on its
        // layout and labels.
        if (dialog) {
            state->profiles.insert(accountId, std::move(profile));
            state->rebuild();
        }
    } catch (const std::exception&) {
        // The row keeps the account id alone.
    }
}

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
void fillRequests(QDialog* dialog, QVBoxLayout* rows, HomeViewModel& viewModel,
                  const std::shared_ptr<RequesterProfiles>& state) {
    // takeAt hands the layout item over to the caller, so each item is deleted here; the loop ends
    // when the layout is empty and takeAt gives null.
    while (QLayoutItem* item = rows->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Deletion is put off to the event loop because a rebuild can be set off by a click on
            // a button inside the very row being removed.
            widget->deleteLater();
        }
        delete item;
    }
    const VornTheme& theme = VornTheme::current();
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
        // A copy, since the click handlers below keep the request after the view model's list may
        // have changed.
        const FriendRequestSummary request = requests[i];
        // Dividers stand between rows only: three requests give two dividers.
        if (i > 0) {
            auto* divider = new QFrame;
            divider->setFrameShape(QFrame::HLine);
            divider->setStyleSheet(QStringLiteral("color: %1;").arg(theme.cardBorder.name()));
            rows->addWidget(divider);
        }
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("friend-request-row"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 6, 0, 6);
        auto* sender = new AccountPreview;
        sender->setObjectName(QStringLiteral("friend-request-sender"));
        sender->setAccount(request.senderAccountId());
        // An unknown sender gets a row with the account id and a load is started; when the profile
        // arrives, the rebuild comes through here again and finds it.
        if (const auto known = state->profiles.constFind(request.senderAccountId());
            known != state->profiles.cend()) {
            sender->setProfile(known.value());
            if (!known->avatarUrl().isEmpty()) {
                QPointer<AccountPreview> shown(sender);
                // The picture may arrive after a rebuild has replaced this row, hence the weak
                // pointer to the preview.
                state->avatars->whenLoaded(known->avatarUrl(), sender, [shown](QPixmap picture) {
                    if (shown) {
                        shown->setAvatar(picture);
                    }
                });
            }
        } else if (!state->requested.contains(request.senderAccountId())) {
            // Marked before the load starts, so that two requests from one account, or a rebuild
            // during the wait, lead to a single load.
            state->requested.insert(request.senderAccountId());
            detach(loadRequester(dialog, &viewModel, state, request.senderAccountId()));
        }
        line->addWidget(sender, 1);
        row->setAccessibleName(QStringLiteral("好友申请：") + sender->accessibleName());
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
        // The row is the context object, so the connection ends with it; the handler holds no
        // pointer to the row or its buttons.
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

// The view model is kept by reference in the callbacks and must outlive the dialog and the profile
// loads it started.
QPointer<QDialog> showDesktopFriendRequests(QWidget* parent, HomeViewModel& viewModel) {
    viewModel.markFriendRequestsSeen();
    auto* dialog = new FittedDialog(460, parent);
    dialog->setObjectName(QStringLiteral("friend-requests-dialog"));
    dialog->setWindowTitle(QStringLiteral("好友申请"));
    // Closing deletes the dialog, at which point the returned QPointer becomes null.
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
    auto* error = plainLabel();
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
    auto state = std::make_shared<RequesterProfiles>();
    // Parented to the dialog, so the cache goes away with the widgets its pictures are meant for.
    state->avatars = new AvatarImageCache(viewModel.api().baseUrl(), dialog);
    // Held weakly by the state it captures, so that the two do not keep each other.
    state->rebuild = [dialog, rows, error, &viewModel, errorBefore,
                      weak = std::weak_ptr<RequesterProfiles>(state)] {
        if (auto held = weak.lock()) {
            fillRequests(dialog, rows, viewModel, held);
            const QString message = viewModel.errorMessage().value_or(QString());
            error->setText(message);
            // A message equal to the one standing when the dialog opened stays hidden, so that an
            // older failure is not taken for a failed decision.
            error->setVisible(!message.isEmpty() && message != errorBefore);
        }
    };
    state->rebuild();
    // The dialog as context ends the connection when it is destroyed; the captured state is what
    // keeps the weakly held pointer in rebuild lockable until then.
    QObject::connect(&viewModel, &ChangeNotifier::changed, dialog, [state] { state->rebuild(); });
    // Returns at once, unlike exec, so the caller gets the pointer while the dialog is still on
    // screen.
    dialog->open();
    return dialog;
}

} // namespace tav
