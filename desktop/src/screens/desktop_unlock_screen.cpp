/*
 * Lays out a centred card with a password field and passes the typed password to the wallet's
 * unlock operation. The button and the Enter key both lead to _unlock(), which sets the busy
 * state, waits in a detached coroutine and then records the outcome. _busy and _errorText are the
 * state, and render() must follow each change to them. A successful unlock only makes the screen
 * idle again; nothing here moves on to another one.
 */
#include "screens/desktop_unlock_screen.hpp"

#include "core/async.hpp"
#include "core/theme.hpp"
#include "data/wallet.hpp"
#include "widgets/plain_text.hpp"

#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tav {

// The wallet is kept by reference and must outlive the screen and an unlock still in progress.
DesktopUnlockScreen::DesktopUnlockScreen(WalletController& wallet, QWidget* parent)
    : QWidget(parent), _wallet(wallet) {
    setObjectName(QStringLiteral("page"));
    setAttribute(Qt::WA_StyledBackground);

    auto* card = new QFrame;
    card->setProperty("role", "card");
    card->setFixedWidth(460);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(32, 32, 32, 28);
    column->setSpacing(12);

    auto* icon = plainLabel();
    icon->setPixmap(QPixmap(QStringLiteral(":/assets/brand/tav_app_icon.png"))
                        .scaled(56, 56, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    icon->setFixedSize(56, 56);
    column->addWidget(icon);

    auto* title = new QLabel(QStringLiteral("解锁Tavelin"));
    title->setProperty("role", "title");
    column->addWidget(title);

    auto* text = new QLabel(QStringLiteral("本机账号已加密，请输入之前设置的安全密码"));
    text->setProperty("role", "muted");
    text->setWordWrap(true);
    column->addWidget(text);

    _field = new QLineEdit;
    _field->setObjectName(QStringLiteral("unlock-password"));
    _field->setPlaceholderText(QStringLiteral("安全密码"));
    _field->setAccessibleName(QStringLiteral("安全密码"));
    _field->setEchoMode(QLineEdit::Password);
    _field->addAction(QIcon(QStringLiteral(":/assets/icons/lock.svg")), QLineEdit::LeadingPosition);
    column->addSpacing(8);
    column->addWidget(_field);

    _error = plainLabel();
    _error->setObjectName(QStringLiteral("unlock-error"));
    _error->setProperty("role", "error");
    _error->hide();
    column->addWidget(_error);

    // Gets its text from render(), which also switches it off while busy.
    _button = new QPushButton;
    _button->setObjectName(QStringLiteral("unlock-button"));
    _button->setProperty("role", "primary");
    _button->setMinimumHeight(42);
    column->addSpacing(4);
    column->addWidget(_button);

    auto* outer = new QVBoxLayout(this);
    outer->addStretch();
    outer->addWidget(card, 0, Qt::AlignHCenter);
    outer->addStretch();

    // Enter unlocks even while busy; the operation itself ignores an empty field.
    connect(_field, &QLineEdit::returnPressed, this, &DesktopUnlockScreen::_unlock);
    connect(_button, &QPushButton::clicked, this, &DesktopUnlockScreen::_unlock);
    // Needs both _button and _error, so it can only run after they are made.
    render();
}

void DesktopUnlockScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Done at each show rather than in the constructor, so the user can type at once whenever the
    // screen appears.
    _field->setFocus();
}

void DesktopUnlockScreen::render() {
    _button->setText(_busy ? QStringLiteral("正在解锁…") : QStringLiteral("解锁"));
    _button->setEnabled(!_busy);
    // An empty _errorText means no error, and the label then takes no room in the card.
    _error->setText(_errorText);
    _error->setVisible(!_errorText.isEmpty());
}

void DesktopUnlockScreen::_unlock() {
    const QString password = _field->text();
    // Returns before any state changes, so an error already shown stays in place.
    if (password.isEmpty()) {
        return;
    }
    _busy = true;
    _errorText.clear();
    render();
    QPointer<DesktopUnlockScreen> self(this);
    // Captures nothing: the pointer, the wallet and the password are parameters and so live in the
    // coroutine frame after _unlock() has returned.
    auto run = [](QPointer<DesktopUnlockScreen> self, WalletController* wallet,
                  QString password) -> QCoro::Task<void> {
        bool ok = false;
        try {
            auto unlocking = wallet->unlock(password);
            ok = co_await std::move(unlocking);
        } catch (...) {
            // An exception counts as a refusal, so both end in the same message below.
            ok = false;
        }
        // The screen may have been destroyed during the wait.
        if (!self) {
            co_return;
        }
        self->_busy = false;
        if (!ok) {
            self->_errorText = QStringLiteral("密码不正确，请重试");
        }
        self->render();
    };
    detach(run(self, &_wallet, password));
}

} // namespace tav
