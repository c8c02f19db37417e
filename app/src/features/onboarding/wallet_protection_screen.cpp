#include "features/onboarding/wallet_protection_screen.hpp"

#include "core/async.hpp"
#include "data/wallet.hpp"
#include "features/onboarding/wallet_password_dialog.hpp"
#include "widgets/plain_text.hpp"

#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tav {

WalletProtectionScreen::WalletProtectionScreen(WalletController& wallet, QWidget* parent)
    : QWidget(parent), _wallet(wallet) {
    setObjectName(QStringLiteral("page"));
    setAttribute(Qt::WA_StyledBackground);

    auto* card = new QFrame;
    card->setProperty("role", "card");
    card->setMaximumWidth(420);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(32, 32, 32, 28);
    column->setSpacing(12);

    auto* icon = plainLabel();
    icon->setPixmap(QIcon(QStringLiteral(":/assets/icons/lock.svg")).pixmap(48, 48));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    auto* title = new QLabel(QStringLiteral("保护本机账号"));
    title->setProperty("role", "title");
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    auto* text =
        new QLabel(QStringLiteral("此账号使用旧版本地存储。请设置安全密码，加密后才能继续使用。"));
    text->setProperty("role", "muted");
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    column->addWidget(text);

    _button = new QPushButton(QStringLiteral("设置安全密码"));
    _button->setObjectName(QStringLiteral("wallet-protect-button"));
    _button->setProperty("role", "primary");
    _button->setMinimumHeight(42);
    column->addSpacing(8);
    column->addWidget(_button);

    auto* outer = new QHBoxLayout(this);
    outer->addStretch(1);
    auto* middle = new QVBoxLayout;
    middle->addStretch();
    middle->addWidget(card);
    middle->addStretch();
    outer->addLayout(middle, 100);
    outer->addStretch(1);

    connect(_button, &QPushButton::clicked, this, &WalletProtectionScreen::_protect);
    render();
}

void WalletProtectionScreen::render() {
    _button->setEnabled(!_busy);
}

void WalletProtectionScreen::_protect() {
    if (_busy) {
        return;
    }
    _busy = true;
    render();
    auto run = [](QPointer<WalletProtectionScreen> self,
                  WalletController* wallet) -> QCoro::Task<void> {
        std::exception_ptr failure;
        try {
            // allowCancel keeps its default of false, so the answer is false only if the dialog
            // goes away without success, such as when this screen is destroyed.
            auto asking = showWalletPasswordSetupDialog(self, *wallet);
            if (co_await std::move(asking)) {
                wallet->notifyListeners();
            }
        } catch (...) {
            // Held back so that the button is enabled again before the error goes on to detach().
            failure = std::current_exception();
        }
        // The screen may be gone by now, through its parent or a listener notified above.
        if (self) {
            self->_busy = false;
            self->render();
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
    };
    detach(run(this, &_wallet));
}

} // namespace tav
