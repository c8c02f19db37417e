#include "features/onboarding/wallet_password_dialog.hpp"

#include "core/async.hpp"
#include "core/errors.hpp"
#include "core/theme.hpp"
#include "data/wallet.hpp"
#include "widgets/dialog_wait.hpp"
#include "widgets/icons.hpp"
#include "widgets/plain_text.hpp"

#include <QAction>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tav {

namespace {

const QString kMismatch = QStringLiteral("两次输入的密码不一致");
const QString kSealFailed = QStringLiteral("账号加密失败，请稍后重试");
constexpr int kDialogWidth = 360;

// The field is made without a parent; adding it to the dialog's layout gives it one. The label
// serves as both placeholder and accessible name.
QLineEdit* passwordField(const QString& name, const QString& label) {
    auto* field = new QLineEdit;
    field->setObjectName(name);
    field->setPlaceholderText(label);
    field->setAccessibleName(label);
    field->setEchoMode(QLineEdit::Password);
    // No suggestions, no corrections, nothing remembered by input methods.
    field->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                               Qt::ImhNoAutoUppercase | Qt::ImhHiddenText);
    return field;
}

} // namespace

WalletPasswordDialog::WalletPasswordDialog(WalletController& wallet, bool allowCancel,
                                           QWidget* parent)
    : FittedDialog(kDialogWidth, parent), _wallet(wallet), _allowCancel(allowCancel) {
    setObjectName(QStringLiteral("wallet-password-dialog"));
    setWindowTitle(QStringLiteral("设置安全密码"));
    setModal(true);
    if (!allowCancel) {
        // No close button in the title bar: only success leaves this dialog.
        setWindowFlags((windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint) &
                       ~Qt::WindowCloseButtonHint);
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 20);
    column->setSpacing(10);

    auto* title = new QLabel(QStringLiteral("设置安全密码"));
    title->setProperty("role", "title");
    column->addWidget(title);
    auto* text =
        plainLabel(QStringLiteral("安全密码用于在本机加密账号凭证，重新打开Tavelin时必须输入"
                                  "。请妥善记住，遗忘后无法找回。"));
    text->setProperty("role", "muted");
    text->setWordWrap(true);
    column->addWidget(text);

    _password = passwordField(QStringLiteral("wallet-password-field"), QStringLiteral("安全密码"));
    _eye = _password->addAction(QIcon(), QLineEdit::TrailingPosition);
    _eye->setObjectName(QStringLiteral("wallet-password-eye"));
    column->addSpacing(6);
    column->addWidget(new QLabel(QStringLiteral("安全密码")));
    column->addWidget(_password);
    auto* hint = new QLabel(QStringLiteral("至少 8 位"));
    hint->setProperty("role", "muted");
    column->addWidget(hint);

    _repeat =
        passwordField(QStringLiteral("wallet-password-repeat"), QStringLiteral("再次输入密码"));
    column->addSpacing(4);
    column->addWidget(new QLabel(QStringLiteral("再次输入密码")));
    column->addWidget(_repeat);

    _errorLabel = plainLabel();
    _errorLabel->setObjectName(QStringLiteral("wallet-password-error"));
    _errorLabel->setProperty("role", "error");
    _errorLabel->setWordWrap(true);
    column->addWidget(_errorLabel);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    if (allowCancel) {
        _cancel = new QPushButton(QStringLiteral("取消"));
        _cancel->setObjectName(QStringLiteral("wallet-password-cancel"));
        _cancel->setAutoDefault(false);
        buttons->addWidget(_cancel);
        connect(_cancel, &QPushButton::clicked, this, &WalletPasswordDialog::reject);
    }
    _save = new QPushButton;
    _save->setObjectName(QStringLiteral("wallet-password-submit"));
    _save->setProperty("role", "primary");
    _save->setAutoDefault(false);
    buttons->addWidget(_save);
    column->addSpacing(4);
    column->addLayout(buttons);

    connect(_eye, &QAction::triggered, this, &WalletPasswordDialog::_toggleObscured);
    connect(_password, &QLineEdit::returnPressed, _repeat, [this] { _repeat->setFocus(); });
    connect(_repeat, &QLineEdit::returnPressed, this, [this] {
        if (!_busy) {
            _submit();
        }
    });
    connect(_save, &QPushButton::clicked, this, &WalletPasswordDialog::_submit);
    render();
}

void WalletPasswordDialog::showEvent(QShowEvent* event) {
    FittedDialog::showEvent(event);
    _password->setFocus();
}

// Ignored while busy, so the dialog is still there to show how the sealing ended. Success leaves
// through accept(), which this check doesn't hold up even when cancelling is not allowed.
void WalletPasswordDialog::reject() {
    // Escape and the title bar end here too.
    if (_allowCancel && !_busy) {
        QDialog::reject();
    }
}

// Makes the same test as reject(). Hiding the title bar button is not enough, since the window
// system can still ask to close, for example by a keyboard shortcut; ignoring the event keeps the
// window open.
void WalletPasswordDialog::closeEvent(QCloseEvent* event) {
    if (_allowCancel && !_busy) {
        QDialog::closeEvent(event);
    } else {
        event->ignore();
    }
}

void WalletPasswordDialog::_toggleObscured() {
    _obscured = !_obscured;
    render();
}

void WalletPasswordDialog::render() {
    const VornTheme& theme = VornTheme::current();
    const auto echo = _obscured ? QLineEdit::Password : QLineEdit::Normal;
    _password->setEchoMode(echo);
    _repeat->setEchoMode(echo);
    _eye->setIcon(tintedIcon(_obscured ? QStringLiteral(":/assets/icons/eye.svg")
                                       : QStringLiteral(":/assets/icons/eye_off.svg"),
                             theme.mutedText));
    _eye->setToolTip(_obscured ? QStringLiteral("显示密码") : QStringLiteral("隐藏密码"));
    _errorLabel->setText(_error.value_or(QString()));
    _errorLabel->setVisible(_error.has_value());
    _save->setText(_busy ? QStringLiteral("正在加密…") : QStringLiteral("加密并保存"));
    _save->setEnabled(!_busy);
    if (_cancel) {
        _cancel->setEnabled(!_busy);
    }
}

void WalletPasswordDialog::_submit() {
    if (_busy) {
        return;
    }
    // Only equality is tested here: "abc" and "abd" stop with the mismatch message, while two
    // empty fields count as equal and go on to protectWithPassword().
    if (_password->text() != _repeat->text()) {
        _error = kMismatch;
        render();
        return;
    }
    _busy = true;
    // Takes away the message of an earlier attempt before the new one starts.
    _error.reset();
    render();
    // The lambda captures nothing and takes all it needs as parameters: those are copied into the
    // coroutine, while captures would die with `run` when _submit() returns. The wallet is a plain
    // pointer and must outlive the sealing.
    auto run = [](QPointer<WalletPasswordDialog> self, WalletController* wallet,
                  QString password) -> QCoro::Task<void> {
        std::optional<QString> failure;
        try {
            auto sealing = wallet->protectWithPassword(password);
            co_await std::move(sealing);
        } catch (const FormatError& error) {
            // A FormatError brings its own text for the user; any other exception is replaced by
            // the general message.
            failure = error.message();
        } catch (...) {
            failure = kSealFailed;
        }
        // The dialog may have been destroyed with its parent during the wait, so no member is
        // touched before this test.
        if (!self) {
            co_return;
        }
        self->_busy = false;
        if (!failure) {
            // Set before accept(), because closing ends the wait in
            // showWalletPasswordSetupDialog(), which then reads the flag.
            self->_succeeded = true;
            self->accept();
            co_return;
        }
        self->_error = failure;
        // Turns the buttons back on and shows the message; the typed passwords stay in the fields
        // for another try.
        self->render();
    };
    detach(run(this, &_wallet, _password->text()));
}

QCoro::Task<bool> showWalletPasswordSetupDialog(QWidget* context, WalletController& wallet,
                                                bool allowCancel) {
    auto reading = openAndRead(new WalletPasswordDialog(wallet, allowCancel, context),
                               [](WalletPasswordDialog& dialog) { return dialog.succeeded(); });
    co_return co_await std::move(reading);
}

} // namespace tav
