/*
 * Builds the page that edits the app lock's switch and idle time-out, plus a small dialog for a
 * time outside the presets. The widgets hold no state of their own: a handler passes the request
 * to the AppLockController, and render() copies the controller's and the wallet's state back when
 * either reports a change. Saving runs in detached coroutines that hold the page through a
 * QPointer and test it again after each wait, since the user may have left meanwhile. The
 * controller and the wallet are plain references, so both must outlive the page.
 */
#include "security/app_lock_settings_screen.hpp"

#include "core/async.hpp"
#include "data/wallet.hpp"
#include "security/app_lock.hpp"
#include "widgets/plain_text.hpp"
#include "widgets/transient_notice.hpp"

#include <QCheckBox>
#include <QCoroSignal>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace tav {

namespace {

QLabel* label(const QString& text, const char* role = nullptr) {
    auto* widget = plainLabel(text);
    widget->setWordWrap(true);
    if (role) {
        widget->setProperty("role", role);
    }
    return widget;
}

QFrame* card() {
    auto* frame = new QFrame;
    frame->setProperty("role", "card");
    return frame;
}

// The custom time-out dialog. Answers the entered number, or nothing when cancelled.
class CustomTimeoutDialog : public QDialog {
public:
    CustomTimeoutDialog(int current, QWidget* parent) : QDialog(parent) {
        setObjectName(QStringLiteral("app-lock-custom-dialog"));
        setWindowTitle(QStringLiteral("自定义锁定时间"));
        auto* column = new QVBoxLayout(this);
        column->addWidget(label(QStringLiteral("自定义锁定时间"), "title"));
        column->addWidget(label(QStringLiteral("无操作秒数")));
        auto* row = new QHBoxLayout;
        field = new QLineEdit(QString::number(current));
        field->setObjectName(QStringLiteral("app-lock-custom-field"));
        // An empty text matches too, so the field can be cleared while typing. Length is not
        // limited: a number like 99999999999 gets through and is handled in finishWithField().
        field->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), field));
        row->addWidget(field, 1);
        row->addWidget(label(QStringLiteral("秒")));
        column->addLayout(row);
        column->addWidget(label(QStringLiteral("可设置 5 秒至 24 小时"), "muted"));
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        auto* cancel = new QPushButton(QStringLiteral("取消"));
        cancel->setObjectName(QStringLiteral("app-lock-custom-cancel"));
        // Push buttons in a QDialog are auto-default, so Enter would press one even with an empty
        // field. With this off on both buttons, only the returnPressed handler below decides what
        // Enter does.
        cancel->setAutoDefault(false);
        auto* save = new QPushButton(QStringLiteral("保存"));
        save->setObjectName(QStringLiteral("app-lock-custom-save"));
        save->setProperty("role", "primary");
        save->setAutoDefault(false);
        buttons->addWidget(cancel);
        buttons->addWidget(save);
        column->addLayout(buttons);
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        connect(save, &QPushButton::clicked, this, [this] { finishWithField(); });
        // Enter closes only when the field holds a number.
        connect(field, &QLineEdit::returnPressed, this, [this] {
            if (!field->text().isEmpty()) {
                finishWithField();
            }
        });
        field->setFocus();
    }

    // Stays empty on cancel, on Escape and when an empty field is saved; the page then changes
    // nothing.
    std::optional<int> value;
    QLineEdit* field;

private:
    // "90" gives 90 and an empty field gives nullopt. "99999999999" does not convert and becomes
    // -1, below kAppLockMinSeconds, so it still reaches the controller as an entered value instead
    // of passing for a cancel. The value must be set before accept(), which emits the signal the
    // page waits for.
    void finishWithField() {
        bool ok = false;
        const int number = field->text().toInt(&ok);
        // A number too long for an int is as out of range as any other.
        value = ok ? std::optional<int>(number)
                   : (field->text().isEmpty() ? std::nullopt : std::optional<int>(-1));
        accept();
    }
};

} // namespace

AppLockSettingsScreen::AppLockSettingsScreen(AppLockController& appLock, WalletController& wallet,
                                             QWidget* parent)
    : QWidget(parent), _appLock(appLock), _wallet(wallet) {
    setObjectName(QStringLiteral("page"));
    setAttribute(Qt::WA_StyledBackground);
    auto* content = new QWidget;
    content->setMaximumWidth(720);
    auto* column = new QVBoxLayout(content);
    column->setSpacing(16);
    // (The title, "软件密码锁", is the page's header, above the page.)

    auto* intro = card();
    auto* introRow = new QHBoxLayout(intro);
    introRow->setContentsMargins(20, 16, 20, 16);
    auto* lockIcon = plainLabel();
    lockIcon->setPixmap(QIcon(QStringLiteral(":/assets/icons/lock.svg")).pixmap(28, 28));
    introRow->addWidget(lockIcon, 0, Qt::AlignTop);
    introRow->addWidget(label(QStringLiteral(
                            "无操作达到设定时间后锁定Tavelin，必须输入本机安全密码才能继续使用。")),
                        1);
    column->addWidget(intro);

    auto* switchCard = card();
    auto* switchColumn = new QVBoxLayout(switchCard);
    switchColumn->setContentsMargins(20, 16, 20, 16);
    _switch = new QCheckBox(QStringLiteral("开启软件密码锁"));
    _switch->setObjectName(QStringLiteral("app-lock-switch"));
    _switchLine = label({}, "muted");
    _switchLine->setObjectName(QStringLiteral("app-lock-switch-line"));
    switchColumn->addWidget(_switch);
    switchColumn->addWidget(_switchLine);
    column->addWidget(switchCard);

    auto* timeoutCard = card();
    auto* timeoutColumn = new QVBoxLayout(timeoutCard);
    timeoutColumn->setContentsMargins(20, 16, 20, 16);
    // _presets gets its buttons in the order of kAppLockPresets; render() pairs the two by index.
    for (int preset : kAppLockPresets) {
        auto* radio = new QRadioButton(formatAppLockDuration(preset));
        radio->setObjectName(QStringLiteral("app-lock-preset-%1").arg(preset));
        // An auto-exclusive group refuses to uncheck its checked button. A custom time such as 45
        // seconds needs all of them unchecked.
        radio->setAutoExclusive(false);
        timeoutColumn->addWidget(radio);
        _presets.push_back(radio);
        connect(radio, &QRadioButton::clicked, this, [this, preset, radio] {
            // The click has already flipped the button, so it is put back to the controller's
            // present time. With 15 seconds set, a click on 60 shows 60 unchecked until the
            // controller reports the change, and a click on 15 itself leaves 15 checked.
            radio->setChecked(preset == _appLock.timeoutSeconds());
            // The result is not shown: the page follows the controller.
            detach(_appLock.setTimeoutSeconds(preset));
        });
    }
    _customRow = new QPushButton(QStringLiteral("自定义时间"));
    _customRow->setObjectName(QStringLiteral("app-lock-custom"));
    _customRow->setFlat(true);
    _customLine = label({}, "muted");
    _customLine->setObjectName(QStringLiteral("app-lock-custom-line"));
    timeoutColumn->addWidget(_customRow, 0, Qt::AlignLeft);
    timeoutColumn->addWidget(_customLine);
    column->addWidget(timeoutCard);

    _lockNow = new QPushButton(QStringLiteral("立即锁定"));
    _lockNow->setObjectName(QStringLiteral("app-lock-now"));
    _lockNow->setProperty("role", "primary");
    column->addWidget(_lockNow, 0, Qt::AlignLeft);
    column->addStretch();

    // The content grows up to its maximum width and stays centred.
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    // The factor 100 gives the content nearly all the width until its cap of 720; beyond that the
    // two side stretches share the rest. With 1000 pixels inside the margins, about 140 are left
    // on each side.
    outer->addStretch(1);
    outer->addWidget(content, 100);
    outer->addStretch(1);

    // clicked comes only from the user, unlike toggled, so the setChecked() calls in render() do
    // not start another save.
    connect(_switch, &QCheckBox::clicked, this, [this](bool value) { _toggle(value); });
    connect(_customRow, &QPushButton::clicked, this, [this] { _customTimeout(); });
    connect(_lockNow, &QPushButton::clicked, this, [this] { _appLock.lockNow(); });
    connect(&_appLock, &ChangeNotifier::changed, this, [this] { render(); });
    // Setting or removing the password decides whether the switch can be used, so the wallet's
    // changes redraw the page too.
    connect(&_wallet, &WalletController::changed, this, [this] { render(); });
    // Must come after all widgets exist: render() uses every one of them.
    render();
}

void AppLockSettingsScreen::render() {
    const bool protectedByPassword = _wallet.isPasswordProtected();
    const bool enabled = _appLock.enabled();
    const int timeout = _appLock.timeoutSeconds();
    _switch->setChecked(enabled);
    _switch->setEnabled(protectedByPassword);
    // The missing password is named first, even when the lock is enabled, because it is what keeps
    // the switch greyed out.
    if (!protectedByPassword) {
        _switchLine->setText(QStringLiteral("请先在安全设置中设置本机安全密码"));
    } else if (enabled) {
        _switchLine->setText(QStringLiteral("无操作 ") + _appLock.timeoutLabel() +
                             QStringLiteral(" 后自动锁定"));
    } else {
        _switchLine->setText(QStringLiteral("当前不会因为无操作自动锁定"));
    }
    bool isPreset = false;
    for (int i = 0; i < _presets.size(); ++i) {
        // At 60 seconds the third button is checked and the line below shows the allowed range. At
        // 45 none matches, isPreset stays false and the line shows the custom time itself.
        const bool selected = kAppLockPresets[i] == timeout;
        isPreset = isPreset || selected;
        _presets[i]->setChecked(selected);
        _presets[i]->setEnabled(enabled);
    }
    _customRow->setEnabled(enabled);
    _customLine->setText(isPreset ? QStringLiteral("5 秒至 24 小时") : _appLock.timeoutLabel());
    _lockNow->setVisible(enabled);
}

void AppLockSettingsScreen::_toggle(bool value) {
    // Only switching on needs a password; switching off goes straight to the controller.
    if (value && !_wallet.isPasswordProtected()) {
        showTransientNotice(this, QStringLiteral("请先在安全设置中设置本机安全密码"));
        // The click has already ticked the box, and no controller change will follow to untick it.
        render();
        return;
    }
    // Captures nothing and takes all it needs as parameters: these are copied into the coroutine's
    // frame, while captures would live in the local lambda object, which is gone once _toggle()
    // returns at the first wait.
    auto run = [](QPointer<AppLockSettingsScreen> self, AppLockController* appLock,
                  bool value) -> QCoro::Task<void> {
        auto storing = appLock->setEnabled(value);
        const bool saved = co_await std::move(storing);
        if (!self) {
            co_return;
        }
        // After a failed save the box may still show the click, so it is set from the controller
        // again before the notice appears.
        self->render();
        showTransientNotice(self, !saved ? QStringLiteral("软件密码锁设置保存失败，请检查本机存储")
                                  : value ? QStringLiteral("软件密码锁已开启")
                                          : QStringLiteral("软件密码锁已关闭"));
    };
    detach(run(this, &_appLock, value));
}

void AppLockSettingsScreen::_customTimeout() {
    auto run = [](QPointer<AppLockSettingsScreen> self,
                  AppLockController* appLock) -> QCoro::Task<void> {
        // The page is the dialog's parent, so destroying the page destroys an open dialog as well.
        // That is why both are tested through QPointers after the wait.
        auto* dialog = new CustomTimeoutDialog(appLock->timeoutSeconds(), self);
        // Deleted here, not on close: the awaited signal is delivered queued to the dialog.
        QPointer<CustomTimeoutDialog> guard(dialog);
        // Returns at once, and the result comes later through the event loop, so waiting for
        // finished after this call misses nothing.
        dialog->open();
        std::optional<int> value;
        auto finished = qCoro(dialog, &QDialog::finished);
        co_await std::move(finished);
        if (guard) {
            // Read before the deletion is scheduled; if the dialog is already gone, value stays
            // empty and the coroutine ends below.
            value = guard->value;
            guard->deleteLater();
        }
        if (!value || !self) {
            co_return;
        }
        // The number goes on unchecked, -1 included; the answer only tells whether the new time
        // was taken, which is why one notice covers both an invalid time and a failed save.
        auto storing = appLock->setTimeoutSeconds(*value);
        const bool ok = co_await std::move(storing);
        if (!self) {
            co_return;
        }
        showTransientNotice(self, ok ? QStringLiteral("锁定时间已更新")
                                     : QStringLiteral("锁定时间无效或保存失败"));
    };
    detach(run(this, &_appLock));
}

} // namespace tav
