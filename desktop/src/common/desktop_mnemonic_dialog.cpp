/*
 * Asks for the security password and, once the wallet accepts it, shows the recovery phrase with a
 * button to copy it. Both pages are built up front, and render() derives what is visible from four
 * pieces of state: the phrase, the error, the verifying flag and the obscured flag. Handlers
 * change that state and then call render(), so widgets are not switched one by one elsewhere. The
 * password check runs as a detached coroutine that may outlast the dialog, and the clipboard timer
 * is likewise independent of it.
 */
#include "common/desktop_mnemonic_dialog.hpp"

#include "core/async.hpp"
#include "core/theme.hpp"
#include "data/wallet.hpp"
#include "widgets/dialog_wait.hpp"
#include "widgets/fitted_dialog.hpp"
#include "widgets/icons.hpp"
#include "widgets/plain_text.hpp"
#include "widgets/transient_notice.hpp"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCryptographicHash>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace tav {

namespace {

const QString kNoPhrase = QStringLiteral("密码不正确，或当前账号没有可用助记词");
const QString kCopied = QStringLiteral("助记词已复制，请妥善保管");
constexpr int kDialogWidth = 460;
constexpr int kCopiedNoticeMs = 4000;
// Desktop clipboard managers (KDE's and others) keep no history of data marked this way.
const QString kPasswordManagerHint = QStringLiteral("x-kde-passwordManagerHint");

QByteArray digestOf(const QString& text) {
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
}

QLabel* wrapped(const QString& text, const char* role) {
    auto* label = plainLabel(text);
    label->setWordWrap(true);
    label->setProperty("role", role);
    return label;
}

} // namespace

// The wallet is kept by reference, so the controller has to outlive the dialog. Widgets are
// created without a parent and get one when their layout is attached.
DesktopMnemonicDialog::DesktopMnemonicDialog(WalletController& wallet, QWidget* parent)
    : FittedDialog(kDialogWidth, parent), _wallet(wallet) {
    const VornTheme& theme = VornTheme::current();
    setObjectName(QStringLiteral("mnemonic-dialog"));
    setModal(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 20);
    column->setSpacing(12);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    _titleIcon = plainLabel();
    _titleIcon->setPixmap(tintedPixmap(QStringLiteral(":/assets/icons/key.svg"), theme.accent, 24));
    _title = plainLabel();
    _title->setObjectName(QStringLiteral("mnemonic-title"));
    _title->setProperty("role", "title");
    titleRow->addWidget(_titleIcon);
    titleRow->addWidget(_title, 1);
    column->addLayout(titleRow);

    // Before: the password check.
    _verifyPage = new QWidget;
    auto* verifyColumn = new QVBoxLayout(_verifyPage);
    verifyColumn->setContentsMargins(0, 0, 0, 0);
    verifyColumn->setSpacing(10);
    verifyColumn->addWidget(
        wrapped(QStringLiteral("请输入本机安全密码，验证后才能查看助记词。"), "muted"));
    _field = new QLineEdit;
    _field->setObjectName(QStringLiteral("mnemonic-password"));
    _field->setPlaceholderText(QStringLiteral("安全密码"));
    _field->setAccessibleName(QStringLiteral("安全密码"));
    _field->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                                Qt::ImhNoAutoUppercase | Qt::ImhHiddenText);
    _field->addAction(QIcon(QStringLiteral(":/assets/icons/lock.svg")), QLineEdit::LeadingPosition);
    // The icon is left empty here because render() picks it from _obscured.
    _eye = _field->addAction(QIcon(), QLineEdit::TrailingPosition);
    _eye->setObjectName(QStringLiteral("mnemonic-eye"));
    verifyColumn->addWidget(_field);
    _errorLabel = plainLabel();
    _errorLabel->setObjectName(QStringLiteral("mnemonic-error"));
    _errorLabel->setProperty("role", "error");
    _errorLabel->setWordWrap(true);
    verifyColumn->addWidget(_errorLabel);
    column->addWidget(_verifyPage);

    // After: the phrase.
    _phrasePage = new QWidget;
    auto* phraseColumn = new QVBoxLayout(_phrasePage);
    phraseColumn->setContentsMargins(0, 0, 0, 0);
    phraseColumn->setSpacing(12);
    phraseColumn->addWidget(
        wrapped(QStringLiteral("助记词是恢复账号的唯一凭证，请勿截图或发送给任何人。"), "error"));
    auto* box = new QFrame;
    box->setObjectName(QStringLiteral("mnemonic-box"));
    // The selector names the box because QLabel is itself a QFrame: a bare QFrame rule would also
    // draw the border and background around the phrase label inside.
    box->setStyleSheet(QStringLiteral("QFrame#mnemonic-box { background: %1; border: 1px solid %2;"
                                      " border-radius: %3px; }")
                           .arg(theme.fieldFill.name(), theme.cardBorder.name())
                           .arg(theme.fieldRadius));
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(16, 14, 16, 14);
    _phraseLabel = plainLabel();
    _phraseLabel->setObjectName(QStringLiteral("mnemonic-phrase"));
    _phraseLabel->setWordWrap(true);
    _phraseLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(font().pointSizeF() * 1.15);
    _phraseLabel->setFont(mono);
    boxColumn->addWidget(_phraseLabel);
    phraseColumn->addWidget(box);
    auto* copy =
        new QPushButton(tintedIcon(QStringLiteral(":/assets/icons/copy.svg"), theme.accent),
                        QStringLiteral("复制助记词"));
    copy->setObjectName(QStringLiteral("mnemonic-copy"));
    // Push buttons in a QDialog are auto-default unless told otherwise, and a focused one would
    // then take Enter. With that off on the three buttons, the default chosen in render() decides.
    copy->setAutoDefault(false);
    phraseColumn->addWidget(copy, 0, Qt::AlignLeft);
    column->addWidget(_phrasePage);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* close = new QPushButton(QStringLiteral("关闭"));
    close->setObjectName(QStringLiteral("mnemonic-close"));
    close->setAutoDefault(false);
    _verifyButton = new QPushButton;
    _verifyButton->setObjectName(QStringLiteral("mnemonic-verify"));
    _verifyButton->setProperty("role", "primary");
    _verifyButton->setAutoDefault(false);
    _closeButton = close;
    buttons->addWidget(close);
    buttons->addWidget(_verifyButton);
    column->addSpacing(4);
    column->addLayout(buttons);

    connect(_eye, &QAction::triggered, this, [this] {
        _obscured = !_obscured;
        render();
    });
    // Enter in the field can arrive twice, through returnPressed and through the dialog's default
    // button. While a check is running, the _verifying test in _verify() stops the second call.
    connect(_field, &QLineEdit::returnPressed, this, &DesktopMnemonicDialog::_verify);
    connect(_verifyButton, &QPushButton::clicked, this, &DesktopMnemonicDialog::_verify);
    connect(copy, &QPushButton::clicked, this, &DesktopMnemonicDialog::_copy);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    // Brings the widgets in line with the initial state; until then both pages count as visible
    // and the title, eye icon and verify button are blank.
    render();
}

void DesktopMnemonicDialog::showEvent(QShowEvent* event) {
    FittedDialog::showEvent(event);
    // Once the phrase is there the field sits on a hidden page, so focus is left alone.
    if (!_phrase) {
        _field->setFocus();
    }
}

// Rebuilds the visible state from the fields and changes none of them, so it can be called again
// after any change. The presence of _phrase alone selects the page.
void DesktopMnemonicDialog::render() {
    const VornTheme& theme = VornTheme::current();
    const bool shown = _phrase.has_value();
    const QString title = shown ? QStringLiteral("助记词管理") : QStringLiteral("验证安全密码");
    setWindowTitle(title);
    _title->setText(title);
    _verifyPage->setVisible(!shown);
    _phrasePage->setVisible(shown);
    _verifyButton->setVisible(!shown);
    // Enter presses the step's own button: verify the password, then close the phrase.
    _verifyButton->setDefault(!shown);
    _closeButton->setDefault(shown);
    _phraseLabel->setText(_phrase.value_or(QString()));

    _field->setEchoMode(_obscured ? QLineEdit::Password : QLineEdit::Normal);
    // The icon and tooltip describe what a click will do, not the present state: the open eye
    // appears while the password is hidden.
    _eye->setIcon(tintedIcon(_obscured ? QStringLiteral(":/assets/icons/eye.svg")
                                       : QStringLiteral(":/assets/icons/eye_off.svg"),
                             theme.mutedText));
    _eye->setToolTip(_obscured ? QStringLiteral("显示密码") : QStringLiteral("隐藏密码"));
    _errorLabel->setText(_error.value_or(QString()));
    _errorLabel->setVisible(_error.has_value());
    _verifyButton->setText(_verifying ? QStringLiteral("验证中…") : QStringLiteral("验证并查看"));
    _verifyButton->setEnabled(!_verifying);
}

void DesktopMnemonicDialog::_verify() {
    const QString password = _field->text();
    // Nothing happens for an empty password, during a running check or after success. The text is
    // not trimmed, so a password of spaces is still sent to the wallet.
    if (password.isEmpty() || _verifying || _phrase) {
        return;
    }
    _verifying = true;
    // The previous error goes away before the new attempt, so an old message does not stand beside
    // the "验证中…" button.
    _error.reset();
    render();
    // The lambda captures nothing and takes its values as parameters. Parameters are copied into
    // the coroutine frame, whereas captures would live in `run`, which is gone when _verify()
    // returns while the coroutine may still be suspended.
    auto run = [](QPointer<DesktopMnemonicDialog> self, WalletController* wallet,
                  QString password) -> QCoro::Task<void> {
        std::optional<QString> phrase;
        try {
            auto revealing = wallet->revealMnemonic(password);
            phrase = co_await std::move(revealing);
        } catch (...) {
            // An exception is treated as no phrase, so it ends in the same message as a refused
            // password instead of leaving the button stuck in its verifying state.
            phrase.reset();
        }
        // The dialog may have been destroyed during the wait. The QPointer is null then, and no
        // member may be touched.
        if (!self) {
            co_return;
        }
        self->_verifying = false;
        // A phrase of nothing but white space counts as missing; otherwise the dialog would move
        // on to an empty box.
        if (phrase && !phrase->trimmed().isEmpty()) {
            self->_phrase = phrase;
            // The password has done its work; it does not stay in the hidden field.
            self->_field->clear();
        } else {
            // The password stays in the field here, so a typing mistake can be corrected and sent
            // again.
            self->_error = kNoPhrase;
        }
        self->render();
    };
    // Returns without waiting for the wallet; the coroutine reports back through render().
    detach(run(this, &_wallet, password));
}

void DesktopMnemonicDialog::_copy() {
    if (!_phrase) {
        return;
    }
    auto* data = new QMimeData;
    data->setText(*_phrase);
    data->setData(kPasswordManagerHint, QByteArrayLiteral("secret"));
    QClipboard* clipboard = QApplication::clipboard();
    // The clipboard takes ownership of the mime data. It is also the timer's context object below,
    // so closing the dialog does not cancel the clearing; for that reason the handler uses no
    // dialog member.
    clipboard->setMimeData(data);
    // The phrase leaves the clipboard after a while unless something else was copied since.
    // Only its digest is kept for that check.
    QTimer::singleShot(_clipboardLifetime, clipboard, [digest = digestOf(*_phrase)] {
        QClipboard* board = QApplication::clipboard();
        // Comparing contents spares whatever was copied later. Copying the same phrase again does
        // not extend the time: with 60 seconds and copies at 0 and 30, the first timer clears the
        // clipboard at 60.
        if (digestOf(board->text()) == digest) {
            board->clear();
        }
    });
    showTransientNotice(this, kCopied, kCopiedNoticeMs);
}

// The lambda reads the result from the dialog itself. Since _phrase is not reset once set, a
// phrase that was shown still counts after the user presses close.
QCoro::Task<bool> showDesktopMnemonicDialog(QWidget* context, WalletController& wallet) {
    auto reading = openAndRead(new DesktopMnemonicDialog(wallet, context),
                               [](DesktopMnemonicDialog& dialog) { return dialog.phraseShown(); });
    co_return co_await std::move(reading);
}

} // namespace tav
