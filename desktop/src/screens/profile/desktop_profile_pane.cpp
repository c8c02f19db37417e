/*
 * Builds the profile page of the current account as a scrolling stack of cards and runs the
 * dialogs opened from it. The constructor makes the widgets once; `_render` then fills in the
 * texts and button states that change, reading the view model, the wallet and the app lock. It
 * runs again when the wallet or the lock reports a change, and on `refresh`. Clicks that need an
 * answer start coroutines, which hold a QPointer to the pane because it can be deleted while they
 * wait. Saving a name or bio does not redraw the rows by itself: the new text shows at the next
 * `_render`.
 */
#include "screens/profile/desktop_profile_pane.hpp"
#include "services/appearance.hpp"

#include "common/desktop_mnemonic_dialog.hpp"
#include "common/home_account.hpp"
#include "common/panel_header.hpp"
#include "common/switch_button.hpp"
#include "core/async.hpp"
#include "core/theme.hpp"
#include "data/wallet.hpp"
#include "features/home/home_view_model.hpp"
#include "features/onboarding/wallet_password_dialog.hpp"
#include "screens/profile/desktop_about_page.hpp"
#include "screens/profile/invite_friends_screen.hpp"
#include "screens/profile/profile_cards.hpp"
#include "security/app_lock.hpp"
#include "security/app_lock_settings_screen.hpp"
#include "shell/desktop_shell.hpp"
#include "widgets/app_version_label.hpp"
#include "widgets/dialog_wait.hpp"
#include "widgets/fitted_dialog.hpp"
#include "widgets/icons.hpp"
#include "widgets/plain_text.hpp"
#include "widgets/question_dialog.hpp"
#include "widgets/transient_notice.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tav {

namespace {

// How long the notices sent through `_notify` stay; the failed appearance save calls
// `showTransientNotice` directly, without this value.
constexpr int kNoticeMs = 4000;
constexpr int kContentMaxWidth = 1200;
// Both text limits count QString units, so a character outside the basic plane, such as most
// emoji, uses two of them.
constexpr int kNameMaxLength = 32;
constexpr int kBioMaxLength = 160;
constexpr int kDialogWidth = 360;

// The round own avatar of the account card; tapping it edits the picture.
class AccountAvatar : public QAbstractButton {
public:
    // The size is fixed because `paintEvent` places the person icon by plain numbers: 20 px left,
    // 28 px of icon and 20 px right make up the 68.
    AccountAvatar() {
        setObjectName(QStringLiteral("profile-avatar"));
        setFixedSize(68, 68);
        setCursor(Qt::PointingHandCursor);
        setToolTip(QStringLiteral("点击修改头像"));
    }
    // Written from outside by `_render`. Assigning it does not repaint, so the writer must call
    // `update()` afterwards.
    QPixmap picture;

protected:
    // Paints from the back to the front: the picture or the placeholder, then the focus ring, then
    // the edit badge, so that the badge covers the ring where they meet.
    void paintEvent(QPaintEvent*) override {
        const VornTheme& theme = VornTheme::current();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // One pixel is left free on each side because the focus ring uses a 2 px pen centred on
        // this outline; half of its width falls outside the circle and would be cut off at the
        // widget's edge.
        const QRectF circle = QRectF(rect()).adjusted(1, 1, -1, -1);
        if (!picture.isNull()) {
            QPainterPath clip;
            clip.addEllipse(circle);
            painter.save();
            painter.setClipPath(clip);
            // The target is in device pixels, to stay sharp on scaled screens: at a ratio of 1.5
            // the 68 px widget asks for 102 pixels.
            const QSize target = size() * devicePixelRatioF();
            if (_scaled.isNull() || _scaledFrom.cacheKey() != picture.cacheKey() ||
                _scaled.size() != target) {
                // Expanding makes the shorter side fill the circle and lets the longer one hang
                // over. At a ratio of 1 a 200x100 picture becomes 136x68; it is then drawn from x
                // = (68 - 136) / 2 = -34, and the clip cuts both ends equally.
                _scaled = picture.scaled(target, Qt::KeepAspectRatioByExpanding,
                                         Qt::SmoothTransformation);
                // Must follow the scaling: it tells Qt that these are device pixels. Without it a
                // ratio of 2 would give a shown width of 136 instead of 68, and the picture would
                // be drawn at twice its size.
                _scaled.setDevicePixelRatio(devicePixelRatioF());
                _scaledFrom = picture;
            }
            const QSizeF shown = _scaled.deviceIndependentSize();
            painter.drawPixmap(
                QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), _scaled);
            // Ends the circular clip. The badge below reaches outside the circle at the lower
            // right and would lose its corner if the clip were still set.
            painter.restore();
        } else {
            painter.setPen(Qt::NoPen);
            painter.setBrush(VornTheme::current().avatarFill);
            painter.drawEllipse(circle);
            painter.drawPixmap(QRect(20, 20, 28, 28),
                               tintedPixmap(QStringLiteral(":/assets/icons/person.svg"),
                                            theme.mutedText, 28, devicePixelRatioF()));
        }
        // The button draws itself completely, so keyboard focus would be invisible without this
        // ring.
        if (hasFocus()) {
            painter.setPen(QPen(theme.accent, 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(circle);
        }
        // The badge covers 46 to 66 in both directions, which leaves 2 px at the edge for its
        // white outline. The icon inside is 20 - 4 - 4 = 12 px, the size asked of `tintedPixmap`.
        const QRectF badge(width() - 22, height() - 22, 20, 20);
        painter.setPen(QPen(Qt::white, 2));
        painter.setBrush(theme.accent);
        painter.drawEllipse(badge);
        painter.drawPixmap(badge.adjusted(4, 4, -4, -4).toRect(),
                           tintedPixmap(QStringLiteral(":/assets/icons/edit.svg"), Qt::white, 12,
                                        devicePixelRatioF()));
    }

private:
    // The scaled copy and the picture it was made from; comparing cache keys tells whether
    // `picture` has been replaced since.
    QPixmap _scaled;
    QPixmap _scaledFrom;
};

// The own name in large bold type on one line, cut with an ellipsis when it does not fit;
// tapping it edits the name.
class NameButton : public QAbstractButton {
public:
    NameButton() {
        setObjectName(QStringLiteral("profile-name"));
        setCursor(Qt::PointingHandCursor);
        setToolTip(QStringLiteral("点击修改昵称"));
        // The font is set on the widget itself, so that the size hints, the ellipsis and the
        // painting all measure with the same metrics.
        QFont big = font();
        big.setPixelSize(22);
        big.setBold(true);
        setFont(big);
        // Ignored lets the layout give the button whatever width is left. With a policy that
        // honours the hint, a long name would push the card wider instead of being cut.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        // The 4 spare pixels exceed the 2 that `paintEvent` keeps free on the right, so a button
        // of this width shows the name without an ellipsis.
        return {fontMetrics().horizontalAdvance(text()) + 4, fontMetrics().height() + 4};
    }
    QSize minimumSizeHint() const override { return {40, fontMetrics().height() + 4}; }

protected:
    void paintEvent(QPaintEvent*) override {
        const VornTheme& theme = VornTheme::current();
        QPainter painter(this);
        painter.setPen(theme.titleForeground);
        const QRect area = rect().adjusted(0, 0, -2, 0);
        painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
        if (hasFocus()) {
            painter.setPen(QPen(theme.accent, 1, Qt::DotLine));
            // The button may be much wider than its text, so the focus line stops at the hinted
            // width, or at the button's edge when the name is cut.
            painter.drawLine(0, height() - 1, std::min(width(), sizeHint().width()), height() - 1);
        }
    }
};

// The button is made without a parent; the caller has to put it into a row. `name` becomes the
// object name and `row` the title of the row it serves.
QPushButton* rowButton(const QString& text, const QString& name, const QString& row) {
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    // Several rows have a button of the same text: the description says which row it is.
    button->setAccessibleDescription(row);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Keeps a plain-text field within `limit` characters: an insertion that would pass it is
// cut at the limit, never inside a surrogate pair.
void limitLength(QPlainTextEdit* field, int limit) {
    // Works after the fact: the text is already too long when this runs, and the excess is removed
    // again. The removal emits `textChanged` once more; that nested run finds the text within the
    // limit and returns, so there is no endless loop.
    QObject::connect(field, &QPlainTextEdit::textChanged, field, [field, limit] {
        const QString text = field->toPlainText();
        if (text.size() <= limit) {
            return;
        }
        QTextCursor cursor = field->textCursor();
        const int position = cursor.position();
        // With a limit of 160, a text of 165 and the cursor at 100, the excess is 5 and the units
        // 95 to 99 go, while the text after the cursor stays. When the cursor is nearer to the
        // start than the excess, the cut begins at 0.
        const int excess = int(text.size()) - limit;
        // What was just typed or pasted ends at the cursor: take the excess from there.
        int from = std::max(0, position - excess);
        int to = from + excess;
        // A low surrogate at either end means that the cut would fall inside a pair. The cut is
        // widened to take the whole pair, so the result can end up a unit or two below the limit.
        if (from > 0 && text.at(from).isLowSurrogate()) {
            --from;
        }
        if (to < text.size() && text.at(to).isLowSurrogate()) {
            ++to;
        }
        cursor.setPosition(from);
        cursor.setPosition(std::min<int>(to, int(text.size())), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        // `textCursor()` returned a copy; handing it back puts the visible cursor at the cut, with
        // nothing selected.
        field->setTextCursor(cursor);
    });
}

// What `askText` needs to know. `name` becomes the dialog's object name and the prefix of those
// inside it: "profile-bio-dialog" gives "profile-bio-dialog-field", "-counter", "-cancel" and
// "-save". `maxLength` has to be set, since its default of 0 leaves no room for text.
struct TextQuestion {
    QString name;
    QString title;
    QString hint;
    QString current;
    int maxLength = 0;
    bool multiline = false;
};

// A small dialog with one field; the trimmed text on "保存", nothing on "取消" or when the
// dialog goes away with its parent.
QCoro::Task<std::optional<QString>> askText(QWidget* parent, TextQuestion question) {
    // The dialog is built in full before the first wait, and the theme is read only in that part,
    // so an open dialog keeps the colours it was made with.
    const VornTheme& theme = VornTheme::current();
    auto* dialog = new FittedDialog(kDialogWidth, parent);
    dialog->setObjectName(question.name);
    dialog->setWindowTitle(question.title);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(22, 20, 22, 16);
    column->setSpacing(10);
    auto* heading = plainLabel(question.title);
    heading->setProperty("role", "title");
    column->addWidget(heading);
    auto* counter = plainLabel();
    counter->setObjectName(question.name + QStringLiteral("-counter"));
    counter->setProperty("role", "muted");
    counter->setStyleSheet(QStringLiteral("font-size: 12px;"));
    counter->setAlignment(Qt::AlignRight);
    // Hides which of the two field types was built, so that the code which closes the dialog can
    // fetch the text in one way. It holds a bare field pointer and may be called only while the
    // dialog exists.
    std::function<QString()> read;
    if (question.multiline) {
        auto* field = new QPlainTextEdit;
        field->setObjectName(question.name + QStringLiteral("-field"));
        field->setPlaceholderText(question.hint);
        field->setAccessibleName(question.title);
        // Tab moves on to the buttons; by default it would type a tab character into the text.
        field->setTabChangesFocus(true);
        field->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; border: none;"
                                            " border-radius: %2px; padding: 6px; }")
                                 .arg(theme.fieldFill.name())
                                 .arg(theme.fieldRadius));
        // Connected before `fit`, as Qt calls slots in the order of connection: the text is cut
        // first, and the counter ends at 160/160 after a paste that is too long.
        limitLength(field, question.maxLength);
        field->setPlainText(question.current.left(question.maxLength));
        // Two lines high when short, growing with the text up to four.
        auto fit = [field, counter, limit = question.maxLength] {
            // The layout of a QPlainTextEdit reports its document height in lines, not pixels,
            // which is why it is multiplied by the line spacing below. An empty field counts 1
            // line and is raised to 2; seven lines are held at 4 and the field scrolls.
            const int lines = std::clamp(int(field->document()->size().height()), 2, 4);
            const int margins = int(field->document()->documentMargin() * 2) +
                                field->contentsMargins().top() + field->contentsMargins().bottom() +
                                14;
            field->setFixedHeight(lines * field->fontMetrics().lineSpacing() + margins);
            counter->setText(QStringLiteral("%1/%2").arg(field->toPlainText().size()).arg(limit));
        };
        QObject::connect(field, &QPlainTextEdit::textChanged, field, fit);
        // The text was set before `fit` was connected, so the first height and count have to come
        // from this call.
        fit();
        column->addWidget(field);
        read = [field] {
            return field->toPlainText();
        };
    } else {
        auto* field = new QLineEdit(question.current);
        field->setObjectName(question.name + QStringLiteral("-field"));
        field->setPlaceholderText(question.hint);
        field->setAccessibleName(question.title);
        // Also shortens a current text that is longer than the limit, as Qt truncates it here; the
        // first `count()` below therefore sees the final text.
        field->setMaxLength(question.maxLength);
        auto count = [field, counter, limit = question.maxLength] {
            counter->setText(QStringLiteral("%1/%2").arg(field->text().size()).arg(limit));
        };
        QObject::connect(field, &QLineEdit::textChanged, field, count);
        count();
        column->addWidget(field);
        read = [field] {
            return field->text();
        };
    }
    column->addWidget(counter);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("取消"));
    cancel->setObjectName(question.name + QStringLiteral("-cancel"));
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter could then press this
    // one. With it off on both buttons, `setDefault` on the save button alone decides what Enter
    // does.
    cancel->setAutoDefault(false);
    auto* save = new QPushButton(QStringLiteral("保存"));
    save->setObjectName(question.name + QStringLiteral("-save"));
    save->setProperty("role", "primary");
    // Enter in the one-line field saves; in the bio it starts a new line.
    save->setDefault(!question.multiline);
    save->setAutoDefault(false);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    column->addLayout(buttons);
    // Both buttons only end the dialog with a result; the text is read afterwards, in the function
    // given to `openAndRead`.
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(save, &QPushButton::clicked, dialog, &QDialog::accept);
    auto reading = openAndRead(dialog, [read](FittedDialog& shown) -> std::optional<QString> {
        // Escape and closing the window also end with a result other than Accepted, so they count
        // as cancelling.
        if (shown.result() != QDialog::Accepted) {
            return std::nullopt;
        }
        // An empty string is an answer and differs from nullopt: the caller for the name refuses
        // it, the one for the bio saves it. Trimming comes after the length limit, so the answer
        // can be shorter than the counter showed.
        return read().trimmed();
    });
    co_return co_await std::move(reading);
}

} // namespace

// The view model, the wallet and the app lock are used by later clicks and must live as long as
// the pane. `onEditAvatar` and `openPage` may be empty; the clicks that need them then do nothing.
DesktopProfilePane::DesktopProfilePane(HomeViewModel& viewModel, WalletController& wallet,
                                       AppLockController& appLock, QByteArray avatarBytes,
                                       std::function<void()> onEditAvatar, PageOpener openPage,
                                       QWidget* parent)
    : QWidget(parent), _viewModel(viewModel), _wallet(wallet), _appLock(appLock),
      _onEditAvatar(std::move(onEditAvatar)), _openPage(std::move(openPage)) {
    setObjectName(QStringLiteral("profile-pane"));
    // A QWidget subclass does not paint a style sheet background by itself; this attribute makes
    // it do so.
    setAttribute(Qt::WA_StyledBackground);
    const VornTheme& theme = VornTheme::current();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new DesktopPanelHeader(QStringLiteral("个人中心"), QString()));

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("profile-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("page"));
    auto* centre = new QHBoxLayout(page);
    centre->setContentsMargins(24, 20, 24, 24);
    auto* content = new QWidget;
    content->setMaximumWidth(kContentMaxWidth);
    // Centred once the window is wider than the content may be.
    centre->addStretch(1);
    // The huge stretch gives the content nearly all the width until it reaches its maximum; only
    // then do the side stretches share the rest. A page 1648 px wide has 1600 inside its margins:
    // 1200 for the content and 200 on each side.
    centre->addWidget(content, 1000);
    centre->addStretch(1);
    auto* body = new QVBoxLayout(content);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(16);

    // The account card.
    auto* account = new QFrame;
    account->setObjectName(QStringLiteral("profile-account-card"));
    account->setProperty("role", "card");
    auto* accountRow = new QHBoxLayout(account);
    accountRow->setContentsMargins(22, 20, 22, 20);
    accountRow->setSpacing(18);
    auto* avatar = new AccountAvatar;
    _avatar = avatar;
    connect(avatar, &QAbstractButton::clicked, this, [this] {
        if (_onEditAvatar) {
            _onEditAvatar();
        }
    });
    accountRow->addWidget(avatar, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    _name = new NameButton;
    // The dialog starts from the name in the own profile, read at the click, and not from the
    // button's text, which comes from `desktopProfileName` and may differ.
    connect(_name, &QAbstractButton::clicked, this,
            [this] { detach(_editDisplayName(_ownProfile().displayName())); });
    auto* label = new QLabel(QStringLiteral("Tavelin账号"));
    label->setProperty("role", "muted");
    label->setStyleSheet(QStringLiteral("border: none;"));
    auto* handleRow = new QHBoxLayout;
    handleRow->setSpacing(4);
    _handle = plainLabel();
    _handle->setObjectName(QStringLiteral("profile-handle"));
    _handle->setStyleSheet(QStringLiteral("font-family: monospace; border: none;"));
    auto* copy = new QToolButton;
    copy->setObjectName(QStringLiteral("profile-copy-handle"));
    copy->setToolTip(QStringLiteral("复制账号"));
    copy->setAccessibleName(QStringLiteral("复制账号"));
    copy->setAutoRaise(true);
    copy->setCursor(Qt::PointingHandCursor);
    copy->setIcon(tintedIcon(QStringLiteral(":/assets/icons/copy.svg"), theme.accent, 16));
    _copy = copy;
    connect(copy, &QToolButton::clicked, this, [this] {
        // The label shows the masked handle, so the full one is worked out anew at the click.
        // While there is none, the clipboard is left as it was and no notice appears.
        const QString handle = desktopAccountHandle(_viewModel, _wallet.identity());
        if (!handle.isEmpty()) {
            QApplication::clipboard()->setText(handle);
            _notify(QStringLiteral("账号已复制"));
        }
    });
    handleRow->addWidget(_handle);
    handleRow->addWidget(copy);
    handleRow->addStretch();
    texts->addWidget(_name);
    texts->addWidget(label);
    texts->addLayout(handleRow);
    accountRow->addLayout(texts, 1);
    body->addWidget(account);

    // "个人资料": the name and the bio.
    auto* profileCard = new DesktopSectionCard(QStringLiteral(":/assets/icons/person.svg"),
                                               QStringLiteral("个人资料"));
    // Shared by the button and by a tap on the row, so both open the same dialog. The profile is
    // read when it runs, not when the row is built.
    auto editName = [this] {
        detach(_editDisplayName(_ownProfile().displayName()));
    };
    _nickname = new DesktopSettingRow(QStringLiteral("nickname"), QStringLiteral("昵称"));
    auto* changeName = rowButton(QStringLiteral("修改"), QStringLiteral("profile-edit-name"),
                                 QStringLiteral("昵称"));
    connect(changeName, &QPushButton::clicked, this, editName);
    _nickname->addControl(changeName);
    _nickname->setTapAction(editName);
    profileCard->addRow(_nickname);
    _bio = new DesktopSettingRow(QStringLiteral("bio"), QStringLiteral("个人简介"));
    auto* editBio = rowButton(QStringLiteral("编辑"), QStringLiteral("profile-edit-bio"),
                              QStringLiteral("个人简介"));
    connect(editBio, &QPushButton::clicked, this,
            [this] { detach(_editBio(_ownProfile().bio())); });
    _bio->addControl(editBio);
    profileCard->addRow(_bio);

    // "邀请好友".
    auto* inviteCard = new DesktopSectionCard(QStringLiteral(":/assets/icons/people.svg"),
                                              QStringLiteral("邀请好友"));
    auto* invite = new DesktopSettingRow(QStringLiteral("invite"), QStringLiteral("分享Tavelin"));
    invite->setLine(QStringLiteral("展示下载二维码，邀请好友加入"));
    auto* showCode = rowButton(QStringLiteral("查看二维码"), QStringLiteral("profile-invite"),
                               QStringLiteral("分享Tavelin"));
    connect(showCode, &QPushButton::clicked, this, [this] { _openInvite(); });
    invite->addControl(showCode);
    invite->setTapAction([this] { _openInvite(); });
    inviteCard->addRow(invite);

    // "安全": the recovery phrase, the security password and the app lock.
    auto* securityCard =
        new DesktopSectionCard(QStringLiteral(":/assets/icons/shield.svg"), QStringLiteral("安全"));
    _mnemonic = new DesktopSettingRow(QStringLiteral("mnemonic"), QStringLiteral("助记词管理"));
    // Kept as a member because `_render` enables it only once a security password is set.
    _showMnemonic = rowButton(QStringLiteral("查看助记词"), QStringLiteral("profile-mnemonic"),
                              QStringLiteral("助记词管理"));
    connect(_showMnemonic, &QPushButton::clicked, this, [this] { detach(_openMnemonic()); });
    _mnemonic->addControl(_showMnemonic);
    securityCard->addRow(_mnemonic);
    securityCard->addDivider();
    _password = new DesktopSettingRow(QStringLiteral("password"), QStringLiteral("本机安全密码"));
    // This button and `_choosePassword` share the row, and `_render` shows exactly one of them:
    // locking needs a password, and choosing one is offered only while there is none.
    _lockNow = rowButton(QStringLiteral("立即锁定"), QStringLiteral("workspace-lock"),
                         QStringLiteral("本机安全密码"));
    // Locks the account even while the app lock is off.
    connect(_lockNow, &QPushButton::clicked, this, [this] { _wallet.lock(); });
    _choosePassword = rowButton(QStringLiteral("设置密码"), QStringLiteral("profile-set-password"),
                                QStringLiteral("本机安全密码"));
    connect(_choosePassword, &QPushButton::clicked, this, [this] { detach(_setPassword()); });
    _password->addControl(_lockNow);
    _password->addControl(_choosePassword);
    securityCard->addRow(_password);
    securityCard->addDivider();
    _appLockRow = new DesktopSettingRow(QStringLiteral("app-lock"), QStringLiteral("软件密码锁"));
    auto* lockSettings =
        rowButton(QStringLiteral("设置"), QStringLiteral("workspace-lock-settings"),
                  QStringLiteral("软件密码锁"));
    connect(lockSettings, &QPushButton::clicked, this, [this] { _openLockSettings(); });
    _appLockRow->addControl(lockSettings);
    securityCard->addRow(_appLockRow);

    // "关于".
    auto* aboutCard =
        new DesktopSectionCard(QStringLiteral(":/assets/icons/info.svg"), QStringLiteral("关于"));
    auto* about = new DesktopSettingRow(QStringLiteral("about"), QStringLiteral("关于Tavelin"));
    about->setLine(QStringLiteral("Tavelin功能与安全说明"));
    auto* aboutButton = rowButton(QStringLiteral("查看介绍"), QStringLiteral("workspace-about"),
                                  QStringLiteral("关于Tavelin"));
    connect(aboutButton, &QPushButton::clicked, this, [this] { _openAbout(); });
    about->addControl(aboutButton);
    about->setTapAction([this] { _openAbout(); });
    aboutCard->addRow(about);
    auto* version = new AppVersionLabel(QStringLiteral("当前版本 "), false);
    version->setObjectName(QStringLiteral("profile-version"));
    version->setProperty("role", "muted");
    version->setStyleSheet(QStringLiteral("font-size: 12px; border: none; padding: 2px 0 8px 0;"));
    aboutCard->addRow(version);

    // "账号".
    auto* accountCard =
        new DesktopSectionCard(QStringLiteral(":/assets/icons/logout.svg"), QStringLiteral("账号"));
    auto* logout = new DesktopSettingRow(QStringLiteral("logout"), QStringLiteral("退出账号"));
    logout->setLine(QStringLiteral("清除这台电脑保存的账号凭证，需助记词重新登录"));
    auto* logoutButton = rowButton(QStringLiteral("退出账号"), QStringLiteral("profile-logout"),
                                   QStringLiteral("退出账号"));
    logoutButton->setProperty("role", "danger");
    connect(logoutButton, &QPushButton::clicked, this, [this] { detach(_confirmLogout()); });
    logout->addControl(logoutButton);
    accountCard->addRow(logout);

    QList<QWidget*> cards{profileCard, inviteCard, securityCard};
    // Without a shell and an appearance object there is no desktop card, and the cards after it
    // simply move up.
    if (QWidget* desktopCard = _desktopCard()) {
        cards.append(desktopCard);
    }
    cards << aboutCard << accountCard;
    _sections = new DesktopProfileSections(cards, 2);
    body->addWidget(_sections);
    body->addStretch();
    scroll->setWidget(page);
    column->addWidget(scroll, 1);

    // The app-lock row follows the lock on its own; a changed password shows at once.
    connect(&_appLock, &ChangeNotifier::changed, this, [this] { _render(); });
    // Setting a password, locking or changing the account can each alter several rows, so the
    // whole pane is rendered again instead of single labels. With `this` as context the connection
    // ends together with the pane.
    connect(&_wallet, &ChangeNotifier::changed, this, [this] { _render(); });
    // Has to come last: `_render` writes to the labels and rows made above without checking that
    // they exist.
    refresh(avatarBytes);
}

bool DesktopProfilePane::twoColumns() const {
    return _sections->twoColumns();
}

void DesktopProfilePane::refresh(const QByteArray& avatarBytes) {
    // The same bytes come back on every rebuild; decode them only when they change.
    const bool same =
        avatarBytes.size() == _avatarBytes.size() &&
        (avatarBytes.constData() == _avatarBytes.constData() || avatarBytes == _avatarBytes);
    // The second condition covers bytes that gave no picture before: they are tried again at each
    // refresh, although they have not changed.
    if (!same || (_avatarPicture.isNull() && !avatarBytes.isEmpty())) {
        _avatarBytes = avatarBytes;
        _avatarPicture = QPixmap();
        // Empty bytes mean that there is no picture. The pixmap stays null, as it does when
        // decoding fails, and the avatar then paints the person icon.
        if (!avatarBytes.isEmpty()) {
            _avatarPicture.loadFromData(avatarBytes);
        }
    }
    // Runs even when the picture is the same, because the name, the bio or the handle may have
    // changed since the last call.
    _render();
}

// Reads everything afresh and keeps no earlier state, so it may be called at any time after
// construction and as often as needed.
void DesktopProfilePane::_render() {
    const auto& identity = _wallet.identity();
    const QString name = desktopProfileName(_viewModel, identity);
    // The cast relies on the constructor having put an `AccountAvatar`, a class known only in this
    // file, into `_avatar`. Changing the type there means changing it here.
    auto* avatar = static_cast<AccountAvatar*>(_avatar);
    avatar->picture = _avatarPicture;
    avatar->setAccessibleName((name.trimmed().isEmpty() ? QStringLiteral("用户") : name) +
                              QStringLiteral("的头像"));
    avatar->update();
    _name->setText(name);
    _name->setAccessibleName(name);
    _name->updateGeometry();
    const QString handle = desktopAccountHandle(_viewModel, identity);
    // An empty handle is taken as an account still connecting; the copy button stays disabled
    // until a handle is there.
    _handle->setText(handle.isEmpty() ? QStringLiteral("账号连接中") : maskedAccountHandle(handle));
    _copy->setEnabled(!handle.isEmpty());

    // The two rows show only what the own profile holds, unlike the name at the top. The heading
    // can therefore show a name while the nickname row still asks for one.
    const UserProfile profile = _ownProfile();
    const QString displayName = profile.displayName().trimmed();
    _nickname->setLine(displayName.isEmpty() ? QStringLiteral("点击设置昵称") : displayName);
    const QString bio = profile.bio().trimmed();
    _bio->setLine(bio.isEmpty() ? QStringLiteral("介绍一下自己") : bio);

    // One flag drives the recovery phrase and password rows. Without a password the phrase cannot
    // be opened and its line says what to do first; with one, locking takes the place of choosing
    // a password.
    const bool sealed = _wallet.isPasswordProtected();
    _mnemonic->setLine(sealed ? QStringLiteral("查看或复制助记词，用于恢复账号")
                              : QStringLiteral("设置安全密码后可查看助记词"));
    _showMnemonic->setEnabled(sealed);
    _password->setLine(sealed ? QStringLiteral("已使用安全密码保护本机账号")
                              : QStringLiteral("开启软件密码锁前须先设置安全密码"));
    _lockNow->setVisible(sealed);
    _choosePassword->setVisible(!sealed);
    _appLockRow->setLine(_appLock.enabled()
                             ? _appLock.timeoutLabel() + QStringLiteral("无操作后自动锁定")
                             : QStringLiteral("未开启，点击设置自动锁定时间"));
}

UserProfile DesktopProfilePane::_ownProfile() const {
    // Another account's profile (left from before a switch) is not this one's.
    const auto& identity = _wallet.identity();
    // Only the wallet address is lowered before comparing, so the match relies on `accountId`
    // being in lower case already. Without an identity, a profile or a match, the callers get a
    // blank profile and need no null check.
    const std::optional<UserProfile>& profile = _viewModel.profile();
    if (identity && profile && profile->accountId() == identity->address().toLower()) {
        return *profile;
    }
    return UserProfile({});
}

void DesktopProfilePane::_notify(const QString& text) {
    // The notice is attached to the pane, so a coroutine must check that the pane still exists
    // before it calls this.
    showTransientNotice(this, text, kNoticeMs);
}

QCoro::Task<void> DesktopProfilePane::_editDisplayName(QString current) {
    // The pane can go away while the dialog is open or the save is running. After each wait `self`
    // is tested before any member is touched.
    QPointer<DesktopProfilePane> self(this);
    auto asking = askText(this, {.name = QStringLiteral("profile-name-dialog"),
                                 .title = QStringLiteral("修改昵称"),
                                 .hint = QStringLiteral("输入昵称"),
                                 .current = current,
                                 .maxLength = kNameMaxLength});
    const std::optional<QString> value = co_await std::move(asking);
    if (!value || !self) {
        co_return;
    }
    // `askText` has trimmed the text, so a name of blanks alone arrives empty and is refused here
    // too; the old name stays.
    if (value->isEmpty()) {
        _notify(QStringLiteral("昵称不能为空"));
        co_return;
    }
    HomeViewModel* viewModel = &_viewModel;
    auto saving = viewModel->setProfileDisplayName(*value);
    const bool ok = co_await std::move(saving);
    if (!self) {
        co_return;
    }
    // The view model's own error text is preferred; the general message is used only when there is
    // none. After a success this text is not shown.
    const QString failure = viewModel->profileError().value_or(QString());
    _notify(ok                  ? QStringLiteral("昵称已更新")
            : failure.isEmpty() ? QStringLiteral("昵称保存失败")
                                : failure);
}

QCoro::Task<void> DesktopProfilePane::_editBio(QString current) {
    QPointer<DesktopProfilePane> self(this);
    auto asking = askText(this, {.name = QStringLiteral("profile-bio-dialog"),
                                 .title = QStringLiteral("个人简介"),
                                 .hint = QStringLiteral("简单介绍一下自己"),
                                 .current = current,
                                 .maxLength = kBioMaxLength,
                                 .multiline = true});
    // The dialog trims and limits the text, so what comes back can be saved as it is. Unlike the
    // name, it is not tested for being empty.
    const std::optional<QString> value = co_await std::move(asking);
    // An empty bio is a bio too: it clears the old one.
    if (!value || !self) {
        co_return;
    }
    HomeViewModel* viewModel = &_viewModel;
    auto saving = viewModel->setProfileBio(*value);
    const bool ok = co_await std::move(saving);
    // The save itself is not undone when the pane has gone; only the notice about it is dropped.
    if (!self) {
        co_return;
    }
    const QString failure = viewModel->profileError().value_or(QString());
    _notify(ok                  ? QStringLiteral("个人简介已更新")
            : failure.isEmpty() ? QStringLiteral("保存失败")
                                : failure);
}

QCoro::Task<void> DesktopProfilePane::_setPassword() {
    QPointer<DesktopProfilePane> self(this);
    WalletController* wallet = &_wallet;
    auto asking = showWalletPasswordSetupDialog(this, *wallet, true);
    const bool set = co_await std::move(asking);
    // A cancelled setup leaves the wallet as it was, so there is nothing to announce and the
    // listeners are not called.
    if (!set || !self) {
        co_return;
    }
    // Sealing does not notify by itself; everything that shows the password state follows.
    wallet->notifyListeners();
    // Tested a second time because the listeners have just run: one of them may have replaced the
    // pane, and the notice needs a live one. The pane's own listener has by now switched the rows
    // to the password state.
    if (self) {
        _notify(QStringLiteral("安全密码已设置，现在可以查看助记词"));
    }
}

QCoro::Task<void> DesktopProfilePane::_openMnemonic() {
    QPointer<DesktopProfilePane> self(this);
    auto showing = showDesktopMnemonicDialog(this, _wallet);
    const bool shown = co_await std::move(showing);
    // `self` must be tested first, since `onPhraseShown` is a member and cannot be read once the
    // pane is gone. The callback is optional and is skipped when the dialog reports that the
    // phrase was not shown.
    if (self && shown && onPhraseShown) {
        onPhraseShown();
    }
}

QWidget* DesktopProfilePane::_desktopCard() {
    // The program's own window settings; a pane shown outside the program's window has none.
    DesktopShell* shell = DesktopShell::instance();
    Appearance* appearance = Appearance::instance();
    // Either object is enough for a card: the appearance row needs only `Appearance`, the tray row
    // only the shell. The caller has to accept a null result.
    if (shell == nullptr && appearance == nullptr) {
        return nullptr;
    }
    auto* card = new DesktopSectionCard(QStringLiteral(":/assets/icons/settings.svg"),
                                        QStringLiteral("桌面"));
    if (appearance != nullptr) {
        card->addRow(_appearanceRow(*appearance));
    }
    if (shell == nullptr) {
        return card;
    }
    auto* row = new DesktopSettingRow(QStringLiteral("keep-in-tray"),
                                      QStringLiteral("关闭窗口时保留在托盘"));
    row->setLine(QStringLiteral("关闭窗口后继续接收消息，从托盘图标重新打开"));
    _keepInTray = new SwitchButton;
    _keepInTray->setObjectName(QStringLiteral("profile-keep-in-tray"));
    _keepInTray->setAccessibleName(QStringLiteral("关闭窗口时保留在托盘"));
    // Set before the signal is connected, so that showing the stored state does not write it back
    // to the shell.
    _keepInTray->setChecked(shell->keepInTray());
    // The shell is not owned here and may be destroyed before the pane; the guard then turns a
    // late toggle into nothing.
    QPointer<DesktopShell> guarded(shell);
    connect(_keepInTray, &QAbstractButton::toggled, this, [guarded](bool keep) {
        if (guarded) {
            guarded->setKeepInTray(keep);
        }
    });
    row->addControl(_keepInTray);
    card->addRow(row);
    return card;
}

QWidget* DesktopProfilePane::_appearanceRow(Appearance& appearance) {
    auto* row = new DesktopSettingRow(QStringLiteral("appearance"), QStringLiteral("外观"));
    row->setLine(QStringLiteral("浅色或深色，或跟随系统的设置"));
    // Makes the three buttons exclude each other. The group is a child of the row and is deleted
    // with it.
    auto* choices = new QButtonGroup(row);
    const struct {
        Appearance::Choice choice;
        const char* key;
        const char* label;
    } options[] = {
        {Appearance::Choice::System, "system", "跟随系统"},
        {Appearance::Choice::Light, "light", "浅色"},
        {Appearance::Choice::Dark, "dark", "深色"},
    };
    QPointer<Appearance> guarded(&appearance);
    for (const auto& option : options) {
        auto* button = new QRadioButton(QString::fromUtf8(option.label));
        button->setObjectName(QStringLiteral("profile-appearance-") + QLatin1String(option.key));
        button->setAccessibleName(QStringLiteral("外观：") + QString::fromUtf8(option.label));
        // Done before connecting, so marking the choice now in force does not count as a change by
        // the user.
        button->setChecked(appearance.choice() == option.choice);
        button->setCursor(Qt::PointingHandCursor);
        choices->addButton(button);
        // A copy for the lambda, which outlives the local `options` array.
        const Appearance::Choice choice = option.choice;
        connect(button, &QRadioButton::toggled, this, [this, guarded, choice](bool on) {
            // Going from light to dark emits `toggled` twice, false from the light button and true
            // from the dark one; only the second may act. A choice already in force is skipped as
            // well, which avoids a needless rebuild.
            if (!on || !guarded || guarded->choice() == choice) {
                return;
            }
            // The change rebuilds this pane: the notice goes to the window.
            QWidget* window = this->window();
            // The pane may be gone once this returns, so from here on only the window pointer
            // fetched before the call is used, and no member.
            if (!guarded->setChoice(choice)) {
                showTransientNotice(window,
                                    QStringLiteral("外观设置未能保存，下次启动将恢复原设置"));
            }
        });
        row->addControl(button);
    }
    return row;
}

void DesktopProfilePane::_openAbout() {
    // The page is made only when there is an opener to receive it. It has no parent, so the opener
    // must take over its ownership; the other two page methods work the same way.
    if (_openPage) {
        _openPage(QStringLiteral("about"), QStringLiteral("关于Tavelin"), new DesktopAboutPage);
    }
}

void DesktopProfilePane::_openInvite() {
    if (_openPage) {
        _openPage(QStringLiteral("invite"), QStringLiteral("邀请好友"), new InviteFriendsScreen);
    }
}

void DesktopProfilePane::_openLockSettings() {
    if (_openPage) {
        // The settings page works on the same lock and wallet as this pane, so a change the lock
        // announces there comes back through `changed` and updates the row here.
        _openPage(QStringLiteral("lock-settings"), QStringLiteral("软件密码锁"),
                  new AppLockSettingsScreen(_appLock, _wallet));
    }
}

QCoro::Task<void> DesktopProfilePane::_confirmLogout() {
    QPointer<DesktopProfilePane> self(this);
    QPointer<FittedDialog> dialog = questionDialog(
        this, QStringLiteral("profile-logout-dialog"), QStringLiteral("退出账号？"),
        QStringLiteral("退出后会清除这台电脑保存的账号凭证。请先确认助记词已经妥善备份，"
                       "否则可能无法恢复账号。"),
        QStringLiteral("取消"), QStringLiteral("清除并退出"), true);
    // `open()` returns at once and does not block the event loop; the coroutine waits on the next
    // lines instead. The dialog is held by a QPointer because it can be deleted together with the
    // pane.
    dialog->open();
    auto waiting = waitForDialog(dialog);
    const std::optional<int> answer = co_await std::move(waiting);
    // An empty answer never equals Accepted, so a dialog that went away without a choice counts as
    // "no" and nothing is cleared.
    if (!self || answer != QDialog::Accepted) {
        co_return;
    }
    // The wallet pointer is taken while the pane is known to exist; clearing can remove the pane
    // before the wait ends.
    WalletController* wallet = &_wallet;
    auto clearing = wallet->clear();
    co_await std::move(clearing);
    // On success the root has already moved on to onboarding.
    if (self && (wallet->identity() || wallet->locked())) {
        // The result of `clear()` is not used; failure is told by what is left: an identity still
        // present, or a wallet that is locked and so still holds an account.
        _notify(QStringLiteral("退出失败，本机账号未清除，请重试"));
    }
}

} // namespace tav
