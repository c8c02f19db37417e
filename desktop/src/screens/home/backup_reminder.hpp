#pragma once

// The quiet reminder that an account's recovery phrase was never shown on this computer:
// "尚未备份助记词：设备丢失后将无法找回账号", "立即备份" (the phrase dialog, behind the security
// password) and a close button that puts it away until the next start. Once the phrase was
// shown (here, in the profile's phrase dialog, or by importing the account) that is kept in
// "settings/backup.json" and the reminder stays away.

#include <QCoroTask>
#include <QFrame>
#include <QString>

class QPushButton;

namespace tav {

class WalletController;

// Whether the account `address` has had its phrase seen on this computer, by the settings in
// `supportDirectory`; a settings file that cannot be read counts as not seen.
bool phraseSeen(const QString& supportDirectory, const QString& address);
// Keeps that the phrase of `address` was seen; false when the file could not be written.
bool rememberPhraseSeen(const QString& supportDirectory, const QString& address);

class BackupReminder : public QFrame {
    Q_OBJECT
public:
    BackupReminder(WalletController& wallet, QString supportDirectory, QWidget* parent = nullptr);

    // Shown while the unlocked account has a phrase not seen yet and was not put away.
    void render();
    // The phrase was shown (here or elsewhere): kept, and the reminder goes.
    void phraseShown();

private:
    QCoro::Task<void> _backup();

    WalletController& _wallet;
    QString _supportDirectory;
    bool _dismissed = false;
    bool _showing = false;
    QPushButton* _backupButton;
};

} // namespace tav
