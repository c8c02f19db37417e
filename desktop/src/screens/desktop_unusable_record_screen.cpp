/*
 * Tells the user where the unreadable account file lies and offers one action, which asks the
 * wallet to move it aside. The constructor reads the wallet's record once and copies its texts
 * into labels; after that only the button and the error line change, through render(). _setAside()
 * runs the move in a detached coroutine and reports back through _busy and _errorText.
 */
#include "screens/desktop_unusable_record_screen.hpp"

#include "core/async.hpp"
#include "core/errors.hpp"
#include "data/wallet.hpp"
#include "widgets/plain_text.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tav {

// The wallet is held by reference and must outlive the screen and a move that is still running.
DesktopUnusableRecordScreen::DesktopUnusableRecordScreen(WalletController& wallet, QWidget* parent)
    : QWidget(parent), _wallet(wallet) {
    setObjectName(QStringLiteral("page"));
    setAttribute(Qt::WA_StyledBackground);

    auto* card = new QFrame;
    card->setProperty("role", "card");
    card->setFixedWidth(520);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(32, 32, 32, 28);
    column->setSpacing(12);

    auto* title = new QLabel(QStringLiteral("账号文件无法识别"));
    title->setProperty("role", "title");
    column->addWidget(title);

    const std::optional<UnusableRecord>& record = _wallet.unusableRecord();
    // Without a record the path stays empty; the page is still built and its button still works.
    const QString location = record ? record->location : QString();
    auto* text = plainLabel(QStringLiteral("本机的账号文件无法读取或格式无法识别。它可能是某个账号"
                                           "唯一的备份，Tavelin 不会覆盖它。"));
    text->setProperty("role", "muted");
    text->setWordWrap(true);
    column->addWidget(text);

    auto* path = plainLabel(location);
    path->setObjectName(QStringLiteral("unusable-record-path"));
    path->setAccessibleName(QStringLiteral("账号文件位置"));
    path->setWordWrap(true);
    // Lets the path be selected and copied, by keyboard as well, so the file can be found outside
    // the application.
    path->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(path);

    // The reason is added only when reading itself failed. A file that was read but not understood
    // gets just the general text above.
    if (record && record->readError) {
        auto* reason = plainLabel(record->message());
        reason->setObjectName(QStringLiteral("unusable-record-reason"));
        reason->setProperty("role", "muted");
        reason->setWordWrap(true);
        column->addWidget(reason);
    }

    auto* next = plainLabel(QStringLiteral("移到一旁后，它会改名为 identity.v2.unreadable-<时间>，"
                                           "留在同一文件夹中，之后可以创建或导入账号。"));
    next->setProperty("role", "muted");
    next->setWordWrap(true);
    column->addWidget(next);

    _error = plainLabel();
    _error->setObjectName(QStringLiteral("unusable-record-error"));
    _error->setProperty("role", "error");
    _error->setWordWrap(true);
    _error->hide();
    column->addWidget(_error);

    // Its text depends on _busy and comes from render() at the end of the constructor.
    _button = new QPushButton;
    _button->setObjectName(QStringLiteral("unusable-record-set-aside"));
    _button->setProperty("role", "primary");
    _button->setMinimumHeight(42);
    column->addSpacing(4);
    column->addWidget(_button);

    // Centred by stretches rather than alignment, so that the wrapped lines are measured at
    // the card's own width.
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(card);
    row->addStretch();
    auto* outer = new QVBoxLayout(this);
    outer->addStretch();
    outer->addLayout(row);
    outer->addStretch();

    connect(_button, &QPushButton::clicked, this, &DesktopUnusableRecordScreen::_setAside);
    render();
}

// Copies _busy and _errorText into the widgets; an empty _errorText hides the error line.
void DesktopUnusableRecordScreen::render() {
    _button->setText(_busy ? QStringLiteral("正在移动…") : QStringLiteral("移到一旁并继续"));
    _button->setEnabled(!_busy);
    _error->setText(_errorText);
    _error->setVisible(!_errorText.isEmpty());
}

void DesktopUnusableRecordScreen::_setAside() {
    // Keeps a second request from starting while the first move is under way.
    if (_busy) {
        return;
    }
    _busy = true;
    _errorText.clear();
    render();
    // On success the wallet notifies and the root replaces this screen.
    auto run = [](QPointer<DesktopUnusableRecordScreen> self,
                  WalletController* wallet) -> QCoro::Task<void> {
        // Stays empty on success, so the one variable carries both the outcome and its text.
        QString failure;
        try {
            auto moving = wallet->setAsideUnusableRecord();
            co_await std::move(moving);
        } catch (const AppError& error) {
            // An AppError brings a message for the user; anything else is replaced by a fixed
            // sentence.
            failure = error.message();
        } catch (...) {
            failure = QStringLiteral("无法移走账号文件");
        }
        // After a successful move the screen may already be gone, so this must come before any use
        // of it.
        if (!self) {
            co_return;
        }
        self->_busy = false;
        // Assigned in both cases: an empty value leaves the error line hidden.
        self->_errorText = failure;
        self->render();
    };
    detach(run(this, &_wallet));
}

} // namespace tav
