/*
 * Shows a card urging the user to back up the recovery phrase until it has been shown for the
 * current address or the card is closed. render() derives visibility from the wallet, the
 * dismissed flag and the stored list of addresses, so it has to run after any of them changes. The
 * button starts _backup, which waits for the phrase dialog and records the address through
 * phraseShown when the dialog reports success.
 */
#include "screens/home/backup_reminder.hpp"

#include "common/desktop_mnemonic_dialog.hpp"
#include "core/async.hpp"
#include "core/theme.hpp"
#include "data/wallet.hpp"
#include "platform/settings_records.hpp"
#include "platform/settings_store.hpp"
#include "widgets/icons.hpp"
#include "widgets/plain_text.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

namespace tav {

// Addresses are stored and looked up in lower case, so "0xAB" and "0xab" are one entry. A read
// that throws counts as not seen, which keeps the reminder up.
bool phraseSeen(const QString& supportDirectory, const QString& address) {
    try {
        return SettingsStore(supportDirectory)
            .read<BackupSettings>()
            .phraseSeen.contains(address.toLower());
    } catch (...) {
        return false;
    }
}

bool rememberPhraseSeen(const QString& supportDirectory, const QString& address) {
    try {
        SettingsStore store(supportDirectory);
        BackupSettings settings = store.read<BackupSettings>();
        // Repeated showings neither duplicate the address nor rewrite the file.
        if (!settings.phraseSeen.contains(address.toLower())) {
            settings.phraseSeen.append(address.toLower());
            store.write(settings);
        }
        return true;
    } catch (...) {
        // A damaged file is replaced by what is known now.
        try {
            SettingsStore(supportDirectory).replace(BackupSettings{{address.toLower()}});
            return true;
        } catch (...) {
            return false;
        }
    }
}

BackupReminder::BackupReminder(WalletController& wallet, QString supportDirectory, QWidget* parent)
    : QFrame(parent), _wallet(wallet), _supportDirectory(std::move(supportDirectory)) {
    setObjectName(QStringLiteral("backup-reminder"));
    setProperty("role", "card");
    setAccessibleName(QStringLiteral("尚未备份助记词"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    const VornTheme& theme = VornTheme::current();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 8, 8);
    row->setSpacing(10);
    auto* icon = plainLabel();
    icon->setPixmap(tintedPixmap(QStringLiteral(":/assets/icons/info.svg"), theme.accent, 18,
                                 devicePixelRatioF()));
    row->addWidget(icon, 0, Qt::AlignVCenter);
    auto* text = plainLabel(QStringLiteral("尚未备份助记词：设备丢失后将无法找回账号"));
    text->setObjectName(QStringLiteral("backup-reminder-text"));
    text->setWordWrap(true);
    row->addWidget(text, 1);
    _backupButton = new QPushButton(QStringLiteral("立即备份"));
    _backupButton->setObjectName(QStringLiteral("backup-reminder-backup"));
    _backupButton->setAccessibleName(QStringLiteral("立即备份助记词"));
    _backupButton->setCursor(Qt::PointingHandCursor);
    row->addWidget(_backupButton, 0, Qt::AlignVCenter);
    auto* close = new QToolButton;
    close->setObjectName(QStringLiteral("backup-reminder-close"));
    close->setAccessibleName(QStringLiteral("关闭备份提醒"));
    close->setToolTip(QStringLiteral("关闭"));
    close->setAutoRaise(true);
    close->setCursor(Qt::PointingHandCursor);
    close->setIcon(tintedIcon(QStringLiteral(":/assets/icons/close.svg"), theme.mutedText, 16));
    row->addWidget(close, 0, Qt::AlignVCenter);
    connect(_backupButton, &QPushButton::clicked, this, [this] { detach(_backup()); });
    connect(close, &QToolButton::clicked, this, [this] {
        _dismissed = true;
        render();
    });
    // Comes last because render() uses _backupButton.
    render();
}

void BackupReminder::render() {
    const auto& identity = _wallet.identity();
    // The phrase may be held openly by the identity or in the wallet's mnemonic box; either one is
    // enough.
    const bool hasPhrase =
        identity && (identity->mnemonic().has_value() || _wallet.mnemonicBox().has_value());
    // The order matters: hasPhrase guarantees an identity before its address is read, and the
    // settings are read only when everything else already favours showing the card.
    setVisible(!_dismissed && !_wallet.locked() && hasPhrase &&
               !phraseSeen(_supportDirectory, identity->address()));
    _backupButton->setEnabled(!_showing);
}

// The result of saving is not checked here: render() reads the store again, so after a failed
// write the card simply stays.
void BackupReminder::phraseShown() {
    if (const auto& identity = _wallet.identity()) {
        rememberPhraseSeen(_supportDirectory, identity->address());
    }
    render();
}

QCoro::Task<void> BackupReminder::_backup() {
    if (_showing) {
        co_return;
    }
    // Set before the wait, so a second click cannot open another dialog, and render() greys out
    // the button meanwhile.
    _showing = true;
    render();
    QPointer<BackupReminder> self(this);
    auto showing = showDesktopMnemonicDialog(this, _wallet);
    const bool shown = co_await std::move(showing);
    // The card can be deleted while the dialog is open; after that no member may be used.
    if (!self) {
        co_return;
    }
    _showing = false;
    if (shown) {
        phraseShown();
    } else {
        // A dialog closed without showing the phrase records nothing; this only enables the button
        // again.
        render();
    }
}

} // namespace tav
