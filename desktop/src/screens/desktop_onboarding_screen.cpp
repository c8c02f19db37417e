/*
 * Builds the first-run page and drives the sequence that turns a new or imported key into a
 * registered account. A press in either card starts a detached coroutine that asks the wallet for
 * a pending identity and hands it to _completeRegistration, which runs the puzzle, the
 * registration, the backup dialog and the password dialog in that order. Three fields hold the
 * page's state, _importMode, _busy and _messageText, and render() copies them into the widgets, so
 * a change to them must be followed by render(). The screen can be destroyed during a wait, so the
 * coroutines reach it through a QPointer and test it again after waiting.
 */
#include "screens/desktop_onboarding_screen.hpp"

#include "core/async.hpp"
#include "core/errors.hpp"
#include "core/theme.hpp"
#include "data/wallet.hpp"
#include "features/onboarding/account_registrar.hpp"
#include "features/onboarding/registration_captcha.hpp"
#include "features/onboarding/wallet_password_dialog.hpp"
#include "widgets/dialog_wait.hpp"
#include "widgets/fitted_dialog.hpp"
#include "widgets/icons.hpp"
#include "widgets/plain_text.hpp"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextCursor>
#include <QVBoxLayout>

namespace tav {

namespace {

// Shown when registration returns no result and the registrar has no error text of its own to
// offer.
const QString kUnconfirmed = QStringLiteral("服务器未确认账号");
// The last resort of _message(), for a thrown value that is not a std::exception while the
// registrar reports nothing.
const QString kGenericFailure = QStringLiteral("操作失败，请稍后重试");
constexpr int kCardMaxWidth = 520;

// The role becomes a dynamic property, set before the label is first shown, so that style sheet
// rules selecting on it apply without a repolish. A null role leaves the property unset.
QLabel* text(const QString& content, const char* role = nullptr) {
    auto* label = plainLabel(content);
    label->setWordWrap(true);
    if (role) {
        label->setProperty("role", role);
    }
    return label;
}

// Starts empty and hidden so that it takes no room in the card; render() fills and shows it once
// there is a message.
QLabel* errorLine(const QString& name) {
    auto* label = text({}, "error");
    label->setObjectName(name);
    label->hide();
    return label;
}

QPushButton* button(const QString& name, const QString& label, const char* role = nullptr) {
    auto* widget = new QPushButton(label);
    widget->setObjectName(name);
    widget->setMinimumHeight(44);
    // Keeps a QDialog from picking this button as the target of the Enter key.
    widget->setAutoDefault(false);
    if (role) {
        widget->setProperty("role", role);
    }
    return widget;
}

// Confirms that the account is ready. Only its button closes it.
class DesktopBackupDialog : public FittedDialog {
public:
    // The flag changes only the title; both variants carry the same text and the same single
    // button.
    DesktopBackupDialog(bool imported, QWidget* parent) : FittedDialog(360, parent) {
        const VornTheme& theme = VornTheme::current();
        setObjectName(QStringLiteral("backup-dialog"));
        const QString title = imported ? QStringLiteral("导入成功") : QStringLiteral("创建成功");
        setWindowTitle(title);
        setModal(true);
        // CustomizeWindowHint switches off the default title bar hints, which is why the title has
        // to be asked for again while the close button is masked out.
        setWindowFlags((windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint) &
                       ~Qt::WindowCloseButtonHint);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(24, 22, 24, 20);
        column->setSpacing(12);
        auto* titleRow = new QHBoxLayout;
        titleRow->setSpacing(8);
        auto* check = plainLabel();
        check->setPixmap(
            tintedPixmap(QStringLiteral(":/assets/icons/check_circle.svg"), theme.accent, 26));
        auto* titleLabel = text(title, "title");
        titleLabel->setObjectName(QStringLiteral("backup-title"));
        titleRow->addWidget(check);
        titleRow->addWidget(titleLabel, 1);
        column->addLayout(titleRow);
        column->addWidget(text(QStringLiteral("账号已准备好，可以开始聊天了。"), "muted"));
        auto* enter =
            button(QStringLiteral("backup-continue"), QStringLiteral("进入聊天"), "primary");
        column->addSpacing(6);
        column->addWidget(enter);
        // accept() does not pass through reject(), so the empty override below leaves this exit
        // working. Closing does not delete the dialog: _completeRegistration does that after its
        // wait.
        connect(enter, &QPushButton::clicked, this, &QDialog::accept);
    }

    // Escape and the title bar do not dismiss it.
    void reject() override {}
};

// The import text with its paste button in the lower right corner; the text never runs
// under the button.
class ImportField : public QPlainTextEdit {
public:
    ImportField() {
        setObjectName(QStringLiteral("onboarding-import-field"));
        setPlaceholderText(QStringLiteral("在这里粘贴助记词或私钥"));
        setAccessibleName(QStringLiteral("助记词或私钥"));
        // Tab leaves the field instead of typing a tab character into the phrase or key.
        setTabChangesFocus(true);
        // Asks input methods not to store, predict or capitalise what is typed, since the text is
        // a secret and must stay exactly as entered.
        setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                            Qt::ImhNoAutoUppercase);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // The system's fixed font brings its own size. The widget's size is read here, before
        // setFont() replaces the font it comes from.
        mono.setPointSizeF(font().pointSizeF());
        setFont(mono);
        // A child of the field itself, not of its viewport, and in no layout: its size is set once
        // below and its position by resizeEvent().
        paste = new QPushButton(QStringLiteral("粘贴"), this);
        paste->setObjectName(QStringLiteral("onboarding-paste"));
        paste->setAutoDefault(false);
        paste->setCursor(Qt::PointingHandCursor);
        // Must come before the height is used: no layout will size this button, and the margin and
        // height limits below are computed from it.
        paste->adjustSize();
        // Reserves a strip at the bottom of the field, outside the area where text is drawn and
        // scrolled.
        setViewportMargins(0, 0, 0, paste->height() + 6);
        const int line = fontMetrics().lineSpacing();
        // Everything in the height that is not text: the button strip plus 24 for padding and
        // frame. With a 30 high button this is 60, so at a line spacing of 16 the field may be
        // from 6 * 16 + 60 = 156 to 8 * 16 + 60 = 188 high.
        const int chrome = paste->height() + 6 + 2 * 10 + 4;
        setMinimumHeight(6 * line + chrome);
        setMaximumHeight(8 * line + chrome);
    }

    // Public so that _buildImportCard() can connect it; the field owns it as its Qt parent.
    QPushButton* paste;

protected:
    void resizeEvent(QResizeEvent* event) override {
        QPlainTextEdit::resizeEvent(event);
        // Keeps the button 10 from the right edge and 8 from the bottom. In a field 448 wide, a
        // button 60 wide lands at x = 378.
        paste->move(width() - paste->width() - 10, height() - paste->height() - 8);
    }
};

} // namespace

// The wallet and the registrar are kept by reference and also handed to the coroutines as raw
// pointers. They must therefore outlive not only this screen but also a sequence that is still
// running after the screen has gone.
DesktopOnboardingScreen::DesktopOnboardingScreen(WalletController& wallet,
                                                 AccountRegistrar& registrar, QWidget* parent)
    : QWidget(parent), _wallet(wallet), _registrar(registrar) {
    const VornTheme& theme = VornTheme::current();
    setObjectName(QStringLiteral("page"));
    // A plain QWidget subclass does not paint a style sheet background unless this attribute is
    // set.
    setAttribute(Qt::WA_StyledBackground);

    // ---- Welcome panel ----
    auto* welcome = new QFrame;
    welcome->setObjectName(QStringLiteral("onboarding-welcome"));
    // The selector names this one frame, so the gradient and border are not inherited by the
    // labels inside it, which are frames too.
    welcome->setStyleSheet(
        QStringLiteral("QFrame#onboarding-welcome { background: qlineargradient(x1:0, y1:0, x2:1,"
                       " y2:1, stop:0 %1, stop:1 %2); border-right: 1px solid %3; }")
            .arg(theme.navigationIndicator.name(), theme.pageBackground.name(),
                 theme.cardBorder.name()));
    auto* welcomeColumn = new QVBoxLayout(welcome);
    welcomeColumn->setContentsMargins(48, 48, 40, 40);
    welcomeColumn->setSpacing(0);

    auto* brandRow = new QHBoxLayout;
    brandRow->setSpacing(14);
    auto* tile = plainLabel();
    tile->setFixedSize(72, 72);
    tile->setAlignment(Qt::AlignCenter);
    // The picture is scaled to 56 inside a 72 tile, which leaves 8 on each side for the border and
    // the rounded corners.
    tile->setPixmap(QPixmap(QStringLiteral(":/assets/brand/tav_app_icon.png"))
                        .scaled(56, 56, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    tile->setStyleSheet(QStringLiteral("background: %1; border: 1px solid %2; border-radius: 18px;")
                            .arg(theme.surface.name(), theme.cardBorder.name()));
    auto* name = new QLabel(QStringLiteral("Tavelin"));
    name->setStyleSheet(QStringLiteral("color: %1; font-size: 24px; font-weight: 700;")
                            .arg(theme.titleForeground.name()));
    brandRow->addWidget(tile);
    brandRow->addWidget(name, 1);
    welcomeColumn->addLayout(brandRow);
    // Spare height is shared 2 to 3 above and below the slogan block, so it sits a little above
    // the middle: of 500 spare, 200 go above and 300 below.
    welcomeColumn->addStretch(2);

    // Two plain lines, the second in the accent colour: a rich-text label would bring the
    // whole text document machinery into the first frame.
    auto* slogan = new QWidget;
    slogan->setObjectName(QStringLiteral("onboarding-slogan"));
    auto* sloganLines = new QVBoxLayout(slogan);
    sloganLines->setContentsMargins(0, 0, 0, 0);
    sloganLines->setSpacing(2);
    const QColor sloganColours[] = {theme.titleForeground, theme.accent};
    const QString sloganTexts[] = {QStringLiteral("让每一次联系"),
                                   QStringLiteral("更简单、更安心")};
    for (int line = 0; line < 2; ++line) {
        auto* label = plainLabel(sloganTexts[line]);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setStyleSheet(QStringLiteral("color: %1; font-size: 34px; font-weight: 800;")
                                 .arg(sloganColours[line].name()));
        sloganLines->addWidget(label);
    }
    welcomeColumn->addWidget(slogan);
    welcomeColumn->addSpacing(18);
    auto* promise = text(QStringLiteral("端到端加密通信，任何第三方无法获取您的信息"), "muted");
    promise->setStyleSheet(QStringLiteral("font-size: 15px;"));
    welcomeColumn->addWidget(promise);
    welcomeColumn->addStretch(3);
    welcomeColumn->addWidget(text(QStringLiteral("为沟通而生"), "muted"));

    // ---- Create card ----
    auto* createCard = new QFrame;
    createCard->setObjectName(QStringLiteral("onboarding-create-card"));
    createCard->setProperty("role", "card");
    auto* createColumn = new QVBoxLayout(createCard);
    createColumn->setContentsMargins(36, 36, 36, 28);
    createColumn->setSpacing(12);
    createColumn->addWidget(text(QStringLiteral("欢迎来到Tavelin"), "title"));
    createColumn->addWidget(
        text(QStringLiteral("创建新账号，或导入已有账号，在这台电脑上继续聊天。"), "muted"));
    createColumn->addSpacing(12);
    // Created without a label because its text depends on _busy; the render() call at the end of
    // the constructor supplies it.
    _createButton = button(QStringLiteral("onboarding-create"), {}, "primary");
    createColumn->addWidget(_createButton);
    _importModeButton =
        button(QStringLiteral("onboarding-import-mode"), QStringLiteral("导入已有账号"));
    createColumn->addWidget(_importModeButton);
    _createError = errorLine(QStringLiteral("onboarding-create-error"));
    createColumn->addWidget(_createError);
    createColumn->addSpacing(10);
    auto* rule = new QFrame;
    rule->setFrameShape(QFrame::HLine);
    rule->setStyleSheet(QStringLiteral("color: %1;").arg(theme.cardBorder.name()));
    createColumn->addWidget(rule);
    auto* footer = new QHBoxLayout;
    footer->setSpacing(8);
    auto* lock = plainLabel();
    lock->setPixmap(QIcon(QStringLiteral(":/assets/icons/lock.svg")).pixmap(16, 16));
    footer->addWidget(lock);
    footer->addWidget(text(QStringLiteral("请妥善备份助记词，勿向任何人透露"), "muted"), 1);
    createColumn->addLayout(footer);
    _createCard = createCard;

    // ---- Card area: one card of at most 520 points, centred, scrolling when short ----
    auto* cards = new QWidget;
    cards->setMaximumWidth(kCardMaxWidth);
    cards->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Kept as a member because the import card joins this layout later, from _buildImportCard().
    _cardStack = new QVBoxLayout(cards);
    _cardStack->setContentsMargins(0, 0, 0, 0);
    _cardStack->addWidget(createCard);

    auto* area = new QWidget;
    area->setObjectName(QStringLiteral("onboarding-card-area"));
    auto* areaColumn = new QVBoxLayout(area);
    areaColumn->setContentsMargins(40, 40, 40, 40);
    areaColumn->addStretch();
    auto* centreRow = new QHBoxLayout;
    // The weights 1, 100 and 1 give the card nearly all the width while the row is narrow: of 510,
    // it gets 500. Once the maximum width is reached, the rest goes to the two sides and centres
    // it.
    centreRow->addStretch(1);
    centreRow->addWidget(cards, 100);
    centreRow->addStretch(1);
    areaColumn->addLayout(centreRow);
    areaColumn->addStretch();

    auto* scroll = new QScrollArea;
    scroll->setWidget(area);
    // Lets the area grow to the size of the viewport. Without it the area would stay at its size
    // hint and its stretches would have nothing to centre the card in.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QWidget#onboarding-card-area { background: transparent; }"));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Welcome panel and card area share the width 4 to 7, about 400 and 700 in a window 1100 wide,
    // as far as their minimum sizes allow.
    row->addWidget(welcome, 4);
    row->addWidget(scroll, 7);

    connect(_createButton, &QPushButton::clicked, this, &DesktopOnboardingScreen::_create);
    connect(_importModeButton, &QPushButton::clicked, this, [this] { _setImportMode(true); });
    // Comes last because it uses the create card's widgets made above. The import card does not
    // exist yet, and render() skips it.
    render();
}

// Meant to run once, when _importCard is still null; _setImportMode() checks that. The caller must
// call render() afterwards, since the import button gets its text and the card its visibility
// there.
void DesktopOnboardingScreen::_buildImportCard() {
    const VornTheme& theme = VornTheme::current();
    auto* importCard = new QFrame;
    importCard->setObjectName(QStringLiteral("onboarding-import-card"));
    importCard->setProperty("role", "card");
    auto* importColumn = new QVBoxLayout(importCard);
    importColumn->setContentsMargins(36, 24, 36, 28);
    importColumn->setSpacing(12);
    _backButton = new QPushButton(
        tintedIcon(QStringLiteral(":/assets/icons/arrow_back.svg"), theme.accent, 18),
        QStringLiteral("返回"));
    _backButton->setObjectName(QStringLiteral("onboarding-back"));
    _backButton->setFlat(true);
    // Flush with the card's text rather than padded like other buttons.
    _backButton->setStyleSheet(QStringLiteral("padding-left: 0px;"));
    _backButton->setAutoDefault(false);
    importColumn->addWidget(_backButton, 0, Qt::AlignLeft);
    importColumn->addWidget(text(QStringLiteral("导入已有账号"), "title"));
    importColumn->addWidget(
        text(QStringLiteral("输入 12 个单词的助记词或私钥，恢复你的账号。"), "muted"));
    auto* field = new ImportField;
    // ImportField is local to this source file, so the header knows the field only as a
    // QPlainTextEdit and the paste button needs its own member.
    _importField = field;
    _pasteButton = field->paste;
    importColumn->addWidget(field);
    _importError = errorLine(QStringLiteral("onboarding-import-error"));
    importColumn->addWidget(_importError);
    _importButton = button(QStringLiteral("onboarding-import"), {}, "primary");
    importColumn->addWidget(_importButton);
    // A non-null _importCard is the sign for render() that the whole card exists, so the back
    // button, error line and import button are assigned before it.
    _importCard = importCard;

    _cardStack->addWidget(importCard);
    connect(_backButton, &QPushButton::clicked, this, [this] { _setImportMode(false); });
    connect(_pasteButton, &QPushButton::clicked, this, &DesktopOnboardingScreen::_paste);
    connect(_importButton, &QPushButton::clicked, this, &DesktopOnboardingScreen::_import);
}

// Derives what is shown from the three state fields and changes none of them, so it can be called
// again at any time after the constructor has made the create card.
void DesktopOnboardingScreen::render() {
    _createCard->setVisible(!_importMode);
    // Both cards take their busy wording from the one flag; this is harmless because only one card
    // is visible at a time.
    _createButton->setText(_busy ? QStringLiteral("正在创建…") : QStringLiteral("创建新账号"));
    _createButton->setEnabled(!_busy);
    _importModeButton->setEnabled(!_busy);
    QList<QLabel*> errorLines{_createError};
    // Until import mode is first entered these pointers are null.
    if (_importCard) {
        _importCard->setVisible(_importMode);
        _backButton->setEnabled(!_busy);
        _importButton->setText(_busy ? QStringLiteral("正在导入…") : QStringLiteral("导入并登录"));
        _importButton->setEnabled(!_busy);
        errorLines.append(_importError);
    }
    // Both lines get the same text, and the one inside the hidden card stays out of sight with its
    // card. Without a message the line is hidden as well, so that it leaves no gap.
    for (QLabel* line : errorLines) {
        line->setText(_messageText.value_or(QString()));
        line->setVisible(_messageText.has_value());
    }
}

void DesktopOnboardingScreen::_setImportMode(bool importMode) {
    // Switching during a run would hide the card that shows its progress, so the request is
    // dropped.
    if (_busy) {
        return;
    }
    _importMode = importMode;
    // The card is built on the first switch and then kept, so text typed into it is still there
    // after going back and returning.
    if (_importMode && !_importCard) {
        _buildImportCard();
    }
    render();
}

// Replaces the whole content of the field rather than inserting at the cursor. Surrounding spaces
// and line breaks are cut, so "  one two\n" arrives as "one two", and a clipboard with nothing
// else in it leaves the typed text alone.
void DesktopOnboardingScreen::_paste() {
    const QString pasted = QApplication::clipboard()->text().trimmed();
    if (pasted.isEmpty()) {
        return;
    }
    _importField->setPlainText(pasted);
    _importField->moveCursor(QTextCursor::End);
}

// Gets a fresh pending identity from the wallet, then leaves the rest to _completeRegistration.
// The function returns at the first wait, and the detached coroutine carries on from the event
// loop.
void DesktopOnboardingScreen::_create() {
    // Busy from the first press: a second press cannot start another sequence.
    if (_busy) {
        return;
    }
    _busy = true;
    render();
    // The lambda captures nothing and takes all it needs as parameters. Parameters are copied into
    // the coroutine frame, while captures would live in the closure object, which is gone when
    // _create() returns.
    auto run = [](QPointer<DesktopOnboardingScreen> self, WalletController* wallet,
                  AccountRegistrar* registrar) -> QCoro::Task<void> {
        std::optional<WalletIdentity> identity;
        std::exception_ptr failure;
        try {
            auto creating = wallet->createPending();
            identity.emplace(co_await std::move(creating));
        } catch (...) {
            // The exception is carried out of the handler so that one check of self below covers
            // both outcomes before the screen is touched.
            failure = std::current_exception();
        }
        // The QPointer turns null if the screen was destroyed during the wait; there is then
        // nobody to report to.
        if (!self) {
            co_return;
        }
        if (failure) {
            self->_messageText = self->_message(failure);
            self->_busy = false;
            self->render();
            co_return;
        }
        // _busy stays true across this call: _completeRegistration ends the busy state itself, on
        // success, on failure and when the user backs out.
        auto completing = _completeRegistration(self, wallet, registrar, *identity, false);
        co_await std::move(completing);
    };
    detach(run(this, &_wallet, &_registrar));
}

// Follows the same course as _create(), with an identity made from the typed text and the imported
// flag set.
void DesktopOnboardingScreen::_import() {
    if (_busy) {
        return;
    }
    _busy = true;
    render();
    auto run = [](QPointer<DesktopOnboardingScreen> self, WalletController* wallet,
                  AccountRegistrar* registrar, QString typed) -> QCoro::Task<void> {
        std::optional<WalletIdentity> identity;
        std::exception_ptr failure;
        try {
            // The text goes to the wallet exactly as it stands in the field; only _paste() trims.
            auto importing = wallet->importPrivateKeyPending(typed);
            identity.emplace(co_await std::move(importing));
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) {
            co_return;
        }
        if (failure) {
            // A text that is neither a phrase nor a key: say so, and nothing else happens.
            self->_messageText = self->_message(failure);
            self->_busy = false;
            self->render();
            co_return;
        }
        auto completing = _completeRegistration(self, wallet, registrar, *identity, true);
        co_await std::move(completing);
    };
    // The text is read once, at the press. Edits made while the import is running do not reach it.
    detach(run(this, &_wallet, &_registrar, _importField->toPlainText()));
}

// Static, with self as a QPointer and the identity by value, because the screen may vanish at any
// of the waits while the frame goes on. Each use of self after a wait therefore needs its own
// test.
QCoro::Task<void> DesktopOnboardingScreen::_completeRegistration(
    QPointer<DesktopOnboardingScreen> self, WalletController* wallet, AccountRegistrar* registrar,
    WalletIdentity identity, bool imported) {
    if (!self) {
        co_return;
    }
    self->_busy = true;
    // An error left from an earlier attempt goes away as soon as a new one gets this far.
    self->_messageText.reset();
    self->render();
    std::exception_ptr failure;
    try {
        CaptchaLoader loadCaptcha = [registrar] {
            return registrar->registrationCaptcha();
        };
        auto puzzle = showRegistrationCaptcha(self, loadCaptcha);
        const std::optional<CaptchaSolution> solution = co_await std::move(puzzle);
        // Without a solution nothing is registered or confirmed; control falls through to the end,
        // where the screen becomes idle again without a message.
        if (solution) {
            auto registering =
                registrar->registerAccount(identity, solution->token, solution->position);
            const std::optional<WalletRegistrationResult> result = co_await std::move(registering);
            if (!result) {
                const std::optional<QString> reason = registrar->currentError();
                // A missing result becomes an exception so that it takes the same path as a thrown
                // failure. The registrar's own reason is preferred when it is not empty, and
                // _message() passes the text of a StateError on unchanged.
                throw StateError(reason && !reason->isEmpty() ? *reason : kUnconfirmed);
            }
            // Held in memory only: nothing reaches the disk before a password seals it.
            auto confirming = wallet->confirmRegistration(identity);
            // Not tied to self: once registration has succeeded the wallet is told, even if the
            // screen has gone meanwhile.
            co_await std::move(confirming);
            // Runs before the dialogs, so the listener knows of the import even if the user never
            // gets through the password step.
            if (self && imported && self->onImported) {
                self->onImported(identity.address());
            }
            if (self) {
                auto* backup = new DesktopBackupDialog(imported, self);
                // The dialog is a child of the screen and dies with it. The guard keeps
                // deleteLater() from being called on a dialog already destroyed that way.
                QPointer<QDialog> guard(backup);
                backup->open();
                auto waiting = waitForDialog(backup);
                co_await std::move(waiting);
                if (guard) {
                    guard->deleteLater();
                }
            }
            if (self) {
                auto asking = showWalletPasswordSetupDialog(self, *wallet, false);
                // A false answer skips the notification, and this screen stays, idle and without
                // an error.
                if (co_await std::move(asking)) {
                    // The application moves on to the workspace from here.
                    wallet->notifyListeners();
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Tested once more, because notifying the listeners or any wait above may have ended the
    // screen.
    if (!self) {
        co_return;
    }
    if (failure) {
        self->_messageText = self->_message(failure);
    }
    self->_busy = false;
    self->render();
}

// Turns a caught failure into the text for the error line. The pointer must not be null, since
// rethrowing a null exception_ptr is undefined; the callers test it first.
QString DesktopOnboardingScreen::_message(std::exception_ptr error) const {
    const std::optional<QString> current = _registrar.currentError();
    const auto currentOr = [&current](const QString& fallback) {
        return current && !current->isEmpty() ? *current : fallback;
    };
    // Rethrowing is the way to sort a stored exception by type. The handlers run from specific to
    // general, as the first match wins.
    try {
        std::rethrow_exception(error);
    } catch (const FormatError& formatError) {
        return formatError.message();
    } catch (const StateError& stateError) {
        return stateError.message();
    } catch (const AppError& other) {
        // From here on the registrar's current error takes precedence. A std::exception saying
        // "timeout" shows as "timeout" only if the registrar has no text or an empty one.
        return currentOr(other.message());
    } catch (const std::exception& other) {
        return currentOr(QString::fromUtf8(other.what()));
    } catch (...) {
        return currentOr(kGenericFailure);
    }
}

} // namespace tav
