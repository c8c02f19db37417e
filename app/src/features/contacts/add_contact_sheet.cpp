/*
 * Runs the add-friend form: text from the keyboard, the clipboard or an initial value is reduced
 * to an account input, checked, previewed and then sent as a request with an optional remark.
 * Checking sets `_confirmed`, `_checkedAccountId` and `_notice`, and `_render` turns these and the
 * two busy flags into what the widgets show, so each change of state ends with a call to it.
 * Lookups, requests and profile loads are coroutines that hold the sheet through a QPointer and
 * test it after waiting. The dialog function wraps the form and hands back the result that its
 * `added` signal carries.
 */
#include "features/contacts/add_contact_sheet.hpp"
#include "data/wallet_identity.hpp"

#include "build_settings.hpp"
#include "core/async.hpp"
#include "core/errors.hpp"
#include "core/theme.hpp"
#include "data/models.hpp"
#include "widgets/account_preview.hpp"
#include "widgets/dialog_wait.hpp"
#include "widgets/fitted_dialog.hpp"
#include "widgets/icons.hpp"
#include "widgets/plain_text.hpp"
#include "widgets/style_role.hpp"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextEdit>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace tav {

namespace {

const QString kEnterAccount = QStringLiteral("请输入对方账号");
const QString kUsernameNotFound = QStringLiteral("未找到该用户名");
const QString kWrongForm = QStringLiteral("请输入 @用户名或 0x 钱包地址");
const QString kAddFailed = QStringLiteral("添加失败，请稍后重试");
const QString kClipboardEmpty = QStringLiteral("剪贴板中没有可粘贴的账号或链接");
const QString kClipboardFailed = QStringLiteral("读取剪贴板失败，请检查系统权限");
constexpr int kRemarkLimit = 32;
constexpr int kDialogWidth = 520;
constexpr int kPasteButtonSide = 30;

// Rethrowing is how the type behind an exception_ptr is found, so `failure` must hold an
// exception. Both known kinds give their own message; anything else gives the general text.
QString failureText(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const AppError& known) {
        return known.message();
    } catch (const std::exception& other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
        return kAddFailed;
    }
}

// The port with the scheme's default filled in, so an https address without a port equals the same
// one with 443 written out. Other schemes without a port give -1.
int effectivePort(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.port(scheme == QLatin1String("https")  ? 443
                    : scheme == QLatin1String("http") ? 80
                                                      : -1);
}

// True when the link points at one of the two share hosts over https, or at the user's own node.
// The node may use plain http or an odd port, so there the scheme, host and effective port must
// all match: a node on port 8080 does not accept a link to port 80 of the same host.
bool isShareLink(const QUrl& url, const QString& nodeBaseUrl) {
    // Typed text such as "@name" or a bare wallet address has no host and leaves here, as does a
    // link that names a user before its host.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() ||
        url.authority().contains(QLatin1Char('@'))) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    if (scheme == QLatin1String("https")) {
        for (const char* shareHost : {settings::kShareLinkHost, settings::kShareLinkHostAlt}) {
            if (host == QString::fromUtf8(shareHost).toLower()) {
                return true;
            }
        }
    }
    const QUrl node(nodeBaseUrl.trimmed());
    return node.isValid() && !node.host().isEmpty() && scheme == node.scheme().toLower() &&
           host == node.host().toLower() && effectivePort(url) == effectivePort(node);
}

// The account field: two to four lines high, Enter searches instead of breaking the line, and
// a paste button sits inside it on the right.
class AccountInput : public QTextEdit {
public:
    // Rich text is refused so that a paste brings characters without formatting, and Tab moves on
    // to the next field instead of entering a tab. The right viewport margin, 30 + 4 = 34 px,
    // keeps the text from running under the paste button.
    AccountInput(std::function<void()> onSearch, std::function<QMenu*(QPoint)> makeMenu)
        : _onSearch(std::move(onSearch)), _makeMenu(std::move(makeMenu)) {
        setAcceptRichText(false);
        setTabChangesFocus(true);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhPreferLatin);
        setViewportMargins(0, 0, kPasteButtonSide + 4, 0);
        connect(document(), &QTextDocument::contentsChanged, this, [this] { fitHeight(); });
    }

    // A child of this field, set by the sheet after construction; until then it is null and
    // `resizeEvent` skips it.
    QToolButton* pasteButton = nullptr;

    // Clamps the document height to two to four lines, then adds what the frame takes around the
    // viewport. With 20 px lines and a 4 px document margin the content gets 48 to 88 px, so a
    // single line of 28 px still gets 48.
    void fitHeight() {
        const qreal line = QFontMetricsF(font()).lineSpacing();
        const qreal margins = 2 * document()->documentMargin();
        const qreal content =
            std::clamp(document()->size().height(), 2 * line + margins, 4 * line + margins);
        const int chrome = height() - viewport()->height();
        const int wanted = qCeil(content) + chrome;
        // Setting the height brings a resize event, which calls this method again; the comparison
        // ends that loop once the height fits.
        if (wanted != height()) {
            setFixedHeight(wanted);
        }
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        // While an input method is composing, Enter belongs to the composition and goes on to
        // QTextEdit. It searches when no preedit text is pending.
        if (enter && _preedit.isEmpty()) {
            event->accept();
            _onSearch();
            return;
        }
        QTextEdit::keyPressEvent(event);
    }

    void inputMethodEvent(QInputMethodEvent* event) override {
        // A commit arrives with an empty preedit string, which gives Enter its search role back.
        _preedit = event->preeditString();
        QTextEdit::inputMethodEvent(event);
    }

    void contextMenuEvent(QContextMenuEvent* event) override {
        QMenu* menu = _makeMenu(event->pos());
        // `_makeMenu` builds a new menu for each request and `popup` returns at once, so the menu
        // has to delete itself when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPos());
    }

    void resizeEvent(QResizeEvent* event) override {
        QTextEdit::resizeEvent(event);
        if (pasteButton) {
            const QRect inside = contentsRect();
            // Beside the first line, wherever the field's height settles.
            pasteButton->setGeometry(inside.right() - kPasteButtonSide - 2, inside.top() + 4,
                                     kPasteButtonSide, kPasteButtonSide);
            pasteButton->raise();
        }
        // A new width wraps the text differently and so changes the number of lines.
        fitHeight();
    }

private:
    std::function<void()> _onSearch;
    std::function<QMenu*(QPoint)> _makeMenu;
    QString _preedit;
};

} // namespace

// Reduces a share link to the wallet address in its path, either "/<address>" or
// "/chat/<address>"; empty segments are skipped, so a trailing slash does no harm. Any other text
// comes back trimmed, including a link whose path holds no address, which `_check` then answers
// with the wrong-form notice.
QString _friendAccountInput(const QString& text, const QString& nodeBaseUrl) {
    const QString trimmed = text.trimmed();
    const QUrl url(trimmed, QUrl::StrictMode);
    if (isShareLink(url, nodeBaseUrl)) {
        const QStringList segments = url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
        QString candidate;
        if (segments.size() == 1) {
            candidate = segments[0];
        } else if (segments.size() == 2 && segments[0] == QLatin1String("chat")) {
            candidate = segments[1];
        }
        if (isWalletAddressText(candidate)) {
            return candidate;
        }
    }
    return trimmed;
}

AddContactSheet::AddContactSheet(AddContactSheetOptions options, QWidget* parent)
    : QWidget(parent), _options(std::move(options)) {
    const VornTheme& theme = VornTheme::current();
    setObjectName(QStringLiteral("add-contact-sheet"));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 22);
    column->setSpacing(10);

    auto* title = new QLabel(QStringLiteral("添加好友"));
    title->setProperty("role", "title");
    column->addWidget(title);
    auto* hint = new QLabel(QStringLiteral("输入 @用户名、0x 钱包地址或Tavelin分享链接"));
    hint->setProperty("role", "muted");
    hint->setWordWrap(true);
    column->addWidget(hint);
    column->addSpacing(4);

    auto* input = new AccountInput(
        [this] {
            // Enter reaches this callback even while the action button is disabled, so the busy
            // flags are tested here as well.
            if (!_checking && !_adding) {
                _check();
            }
        },
        [this](QPoint position) { return _accountMenu(position); });
    _account = input;
    _account->setObjectName(QStringLiteral("add-contact-account"));
    _account->setPlaceholderText(QStringLiteral("输入用户名、0x 地址或粘贴分享链接"));
    _account->setAccessibleName(QStringLiteral("对方账号"));
    _account->setAccessibleDescription(QStringLiteral("输入用户名、0x 地址或粘贴分享链接"));
    auto* paste = new QToolButton(_account);
    paste->setObjectName(QStringLiteral("add-contact-paste"));
    paste->setIcon(tintedIcon(QStringLiteral(":/assets/icons/paste.svg"), theme.accent, 20));
    paste->setIconSize(QSize(20, 20));
    paste->setToolTip(QStringLiteral("粘贴账号或分享链接"));
    paste->setAccessibleName(QStringLiteral("粘贴账号或分享链接"));
    paste->setAutoRaise(true);
    paste->setCursor(Qt::PointingHandCursor);
    paste->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 8px; }"
                                        "QToolButton:hover { background: %1; }")
                             .arg(theme.navigationIndicator.name()));
    input->pasteButton = paste;
    connect(paste, &QToolButton::clicked, this, [this] { _pasteAccount(); });
    column->addWidget(_account);
    connect(_account, &QTextEdit::textChanged, this, &AddContactSheet::_onAccountEdited);
    // Moving the caret counts as an edit too, so code that fills the field must place the caret
    // before it calls `_check`.
    connect(_account, &QTextEdit::cursorPositionChanged, this, &AddContactSheet::_onAccountEdited);

    _accountPreview = new AccountPreview;
    _accountPreview->setObjectName(QStringLiteral("add-contact-preview"));
    _accountPreview->hide();
    column->addWidget(_accountPreview);

    _remarkLabel = new QLabel(QStringLiteral("备注（可选）"));
    _remarkLabel->setObjectName(QStringLiteral("add-contact-remark-label"));
    column->addWidget(_remarkLabel);
    _remark = new QLineEdit;
    _remark->setObjectName(QStringLiteral("add-contact-remark"));
    _remark->setPlaceholderText(QStringLiteral("输入备注名称"));
    _remark->setAccessibleName(QStringLiteral("备注（可选）"));
    _remark->setMaxLength(kRemarkLimit);
    _remarkLabel->setBuddy(_remark);
    column->addWidget(_remark);

    _noticeLabel = plainLabel();
    _noticeLabel->setObjectName(QStringLiteral("add-contact-notice"));
    _noticeLabel->setWordWrap(true);
    QFont bold = _noticeLabel->font();
    bold.setBold(true);
    _noticeLabel->setFont(bold);
    column->addWidget(_noticeLabel);

    column->addSpacing(6);
    _action = new QPushButton;
    _action->setObjectName(QStringLiteral("add-contact-action"));
    _action->setProperty("role", "primary");
    _action->setMinimumHeight(44);
    _action->setIconSize(QSize(20, 20));
    // Push buttons in a dialog are auto-default otherwise, and Enter in the remark field would
    // then press this one.
    _action->setAutoDefault(false);
    // One button serves both steps. `_render` picks its label from the same `_confirmed` flag that
    // picks the action here.
    connect(_action, &QPushButton::clicked, this, [this] {
        if (_confirmed) {
            _addFriend();
        } else {
            _check();
        }
    });
    column->addWidget(_action);
    column->addStretch(1);
    _render();
}

AddContactSheet::~AddContactSheet() = default;

void AddContactSheet::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A widget can be shown more than once. Focus and the initial value apply to the first time,
    // so a later show does not overwrite what the user typed.
    if (_opened) {
        return;
    }
    _opened = true;
    _account->setFocus();
    const QString initial = _options.initialValue.trimmed();
    if (!initial.isEmpty()) {
        _account->setPlainText(initial);
        _account->moveCursor(QTextCursor::End);
        _check();
    }
}

// Drops the result of the last check, which hides the preview and the remark field and turns the
// button back to searching. With nothing to drop it returns early and spares a render on each
// keystroke.
void AddContactSheet::_onAccountEdited() {
    // A confirmation always belongs to the text shown.
    if (!_confirmed && !_checkedAccountId && !_notice) {
        return;
    }
    _confirmed = false;
    _checkedAccountId.reset();
    _notice.reset();
    _render();
}

// Sorts the reduced input into four cases: empty, a username starting with "@", a wallet address,
// or anything else. Only the username needs a lookup and finishes later; the others settle before
// this method returns.
void AddContactSheet::_check() {
    const QString input = _friendAccountInput(_account->toPlainText(), _options.nodeBaseUrl);
    if (input.isEmpty()) {
        _confirmed = false;
        _checkedAccountId.reset();
        _notice = kEnterAccount;
        _render();
        return;
    }
    if (input.startsWith(QLatin1Char('@'))) {
        _checking = true;
        _render();
        // The lambda captures nothing and takes its values as parameters, because a coroutine
        // keeps copies of its parameters in its own frame, while captures would vanish with the
        // lambda object when `_check` returns.
        auto lookUp = [](QPointer<AddContactSheet> self, QString input) -> QCoro::Task<void> {
            std::optional<QString> answer;
            std::exception_ptr failure;
            try {
                auto resolving = self->_options.resolveUsername(input);
                answer = co_await std::move(resolving);
            } catch (...) {
                failure = std::current_exception();
            }
            // The sheet may have been destroyed during the wait, so nothing of it may be touched
            // before this test.
            if (!self) {
                co_return;
            }
            // The answer counts only if the field still reduces to the name that was asked for. If
            // "@abc" became "@abcd" meanwhile, both the answer and a failure are dropped; added
            // spaces around the name make no difference.
            const bool same = _friendAccountInput(self->_account->toPlainText(),
                                                  self->_options.nodeBaseUrl) == input;
            if (same && answer) {
                // An answer that is not in wallet address form is treated as a name that was not
                // found.
                self->_confirmed = isWalletAddressText(*answer);
                if (self->_confirmed) {
                    self->_checkedAccountId = answer->toLower();
                    self->_notice.reset();
                } else {
                    self->_checkedAccountId.reset();
                    self->_notice = kUsernameNotFound;
                }
            } else if (same) {
                self->_confirmed = false;
                self->_checkedAccountId.reset();
                self->_notice = failureText(failure);
            }
            // Done for outdated answers too, or the button would stay disabled.
            self->_checking = false;
            self->_render();
        };
        detach(lookUp(this, input));
        return;
    }
    // An address is confirmed by its form alone, without asking the node. It is stored in lower
    // case, like a looked-up one, so that two spellings of one address compare equal in `_render`.
    if (isWalletAddressText(input)) {
        _confirmed = true;
        _checkedAccountId = input.toLower();
        _notice.reset();
    } else {
        _confirmed = false;
        _checkedAccountId.reset();
        _notice = kWrongForm;
    }
    _render();
}

void AddContactSheet::_addFriend() {
    // The request goes to the checked id, not to the text in the field, and a second call while
    // one is running does nothing.
    if (!_confirmed || !_checkedAccountId || _adding) {
        return;
    }
    _adding = true;
    _render();
    auto send = [](QPointer<AddContactSheet> self, QString accountId,
                   QString remark) -> QCoro::Task<void> {
        // Empty means the request failed. Both true and false are successes, and the value is
        // passed on in the result.
        std::optional<bool> pending;
        try {
            auto adding = self->_options.addFriend(accountId, remark);
            pending = co_await std::move(adding);
        } catch (...) {
            pending.reset();
        }
        if (!self) {
            co_return;
        }
        self->_adding = false;
        if (pending) {
            self->_render();
            // Emitted last, with the coroutine's own copy of the id, because a receiver may close
            // the dialog; the sheet is not used afterwards.
            emit self->added(AddContactResult{accountId, *pending});
            co_return;
        }
        // The exception itself is not shown. The text comes from the optional `errorText`
        // callback, with the general message when that is unset or blank.
        const QString error = self->_options.errorText ? self->_options.errorText() : QString();
        self->_notice = error.trimmed().isEmpty() ? kAddFailed : error;
        self->_render();
    };
    // The id and the trimmed remark are copied now, so edits made while the request runs do not
    // change what is sent.
    detach(send(this, *_checkedAccountId, _remark->text().trimmed()));
}

// Replaces the whole field with the clipboard text and checks it at once. Without clipboard data
// or usable text it sets a notice and leaves the field as it was.
void AddContactSheet::_pasteAccount() {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
    if (!data) {
        _notice = kClipboardFailed;
        _render();
        return;
    }
    const QString text = data->hasText() ? data->text().trimmed() : QString();
    if (text.isEmpty()) {
        _notice = kClipboardEmpty;
        _render();
        return;
    }
    // Both the new text and the caret move run `_onAccountEdited`, which clears any confirmation
    // and notice. `_check` therefore has to come after them, or its result would be wiped.
    _account->setPlainText(text);
    _account->moveCursor(QTextCursor::End);
    _check();
}

// Builds the field's standard menu but swaps Qt's paste entry for one that runs `_pasteAccount`,
// so pasting from the menu replaces the text and checks it just as the button does. The caller
// takes over the menu, which owns the new action.
QMenu* AddContactSheet::_accountMenu(const QPoint& position) {
    QMenu* menu = _account->createStandardContextMenu(position);
    auto* paste = new QAction(QStringLiteral("粘贴"), menu);
    paste->setObjectName(QStringLiteral("add-contact-menu-paste"));
    connect(paste, &QAction::triggered, this, [this] { _pasteAccount(); });
    QAction* own = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->objectName() == QLatin1String("edit-paste")) {
            own = action;
        }
    }
    // The standard entry marks the place for the new one, so it is removed only after the
    // insertion. If no entry has that object name, paste goes to the end.
    if (own) {
        menu->insertAction(own, paste);
        menu->removeAction(own);
    } else {
        menu->addAction(paste);
    }
    return menu;
}

// Shows the id at once and fills in the profile when it arrives. A failed load leaves the id
// alone, without a notice.
void AddContactSheet::_preview(const QString& accountId) {
    // Set before loading starts, so that further renders of the same account do not load it again
    // and a late profile can be matched against it.
    _previewedAccountId = accountId;
    _accountPreview->setAccount(accountId);
    if (!_options.loadProfile) {
        return;
    }
    auto load = [](QPointer<AddContactSheet> self, QString accountId) -> QCoro::Task<void> {
        std::optional<UserProfile> profile;
        try {
            auto loading = self->_options.loadProfile(accountId);
            profile = co_await std::move(loading);
        } catch (const std::exception&) {
            // The id alone stays.
        }
        // Another account may have been confirmed, or the confirmation dropped, during the wait; a
        // profile for the earlier id is then discarded.
        if (!self || !profile || self->_previewedAccountId != accountId) {
            co_return;
        }
        self->_accountPreview->setProfile(*profile);
        if (self->_options.loadAvatar && !profile->avatarUrl().isEmpty()) {
            AccountPreview* preview = self->_accountPreview;
            self->_options.loadAvatar(profile->avatarUrl(), preview,
                                      [preview](QPixmap picture) { preview->setAvatar(picture); });
        }
    };
    detach(load(this, accountId));
}

// Brings every changing widget in line with the state, and starts the preview when a newly
// confirmed account appears. It can be called repeatedly: an account already previewed is not
// loaded again.
void AddContactSheet::_render() {
    const VornTheme& theme = VornTheme::current();
    const bool previewed = _confirmed && _checkedAccountId.has_value();
    if (previewed && *_checkedAccountId != _previewedAccountId) {
        _preview(*_checkedAccountId);
    } else if (!previewed) {
        // Forgetting the id makes a profile still on its way be ignored, and lets the same account
        // load afresh when it is confirmed again.
        _previewedAccountId.clear();
    }
    _accountPreview->setVisible(previewed);
    _remarkLabel->setVisible(_confirmed);
    _remark->setVisible(_confirmed);
    _noticeLabel->setVisible(_notice.has_value());
    _noticeLabel->setText(_notice.value_or(QString()));
    _noticeLabel->setStyleSheet(
        QStringLiteral("color: %1;").arg((_confirmed ? theme.accent : theme.error).name()));
    // The busy states come first because `_confirmed` can still be true during them: it stays set
    // while a request is sent, and when Enter checks a confirmed name again.
    if (_adding) {
        _action->setText(QStringLiteral("正在添加…"));
        _action->setIcon(QIcon());
    } else if (_checking) {
        _action->setText(QStringLiteral("查询中…"));
        _action->setIcon(QIcon());
    } else if (_confirmed) {
        _action->setText(QStringLiteral("添加好友"));
        _action->setIcon(tintedIcon(QStringLiteral(":/assets/icons/person_add.svg"), Qt::white));
    } else {
        _action->setText(QStringLiteral("查找账号"));
        _action->setIcon(tintedIcon(QStringLiteral(":/assets/icons/search.svg"), Qt::white));
    }
    _action->setEnabled(!_checking && !_adding);
}

// Shows the sheet in a modal dialog and waits for it to finish. The sheet only emits `added`;
// storing the result and accepting the dialog happen here.
QCoro::Task<std::optional<AddContactResult>> openAddContactDialog(QWidget* parent,
                                                                  AddContactSheetOptions options) {
    auto* dialog = new FittedDialog(kDialogWidth, parent);
    dialog->setObjectName(QStringLiteral("add-contact-dialog"));
    dialog->setWindowTitle(QStringLiteral("添加好友"));
    dialog->setModal(true);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* sheet = new AddContactSheet(std::move(options));
    layout->addWidget(sheet);
    // Shared by the slot that writes the result and the function that reads it, so neither refers
    // to a local variable of this coroutine.
    auto result = std::make_shared<std::optional<AddContactResult>>();
    QObject::connect(sheet, &AddContactSheet::added, dialog,
                     [dialog, result](const AddContactResult& added) {
                         *result = added;
                         dialog->accept();
                     });
    // What was chosen stays nothing unless the dialog finished with it.
    auto reading = openAndRead(dialog, [result](QDialog&) { return *result; });
    co_return co_await std::move(reading);
}

} // namespace tav
