#pragma once

// The content pane of the workspace's "我的" section: the own account (avatar, name, handle)
// with the name and the bio to edit, and the account's settings: invitation, recovery
// phrase, security password, app lock, the window's desktop settings, the about page and
// signing out.

#include "data/models.hpp"

#include <QByteArray>
#include <QCoroTask>
#include <QPixmap>
#include <QWidget>
#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;
class QPushButton;

namespace tav {

class AppLockController;
class DesktopProfileSections;
class Appearance;
class DesktopSettingRow;
class HomeViewModel;
class WalletController;

class DesktopProfilePane : public QWidget {
    Q_OBJECT
public:
    // Shows a page (lock settings, about, invitation) inside the window; the page is handed
    // over.
    using PageOpener =
        std::function<void(const QString& name, const QString& title, QWidget* page)>;

    DesktopProfilePane(HomeViewModel& viewModel, WalletController& wallet,
                       AppLockController& appLock, QByteArray avatarBytes,
                       std::function<void()> onEditAvatar, PageOpener openPage,
                       QWidget* parent = nullptr);

    // Shows the state of now, with these avatar bytes.
    void refresh(const QByteArray& avatarBytes);
    bool twoColumns() const;

    // The recovery phrase was shown in the phrase dialog.
    std::function<void()> onPhraseShown;

private:
    void _render();
    QCoro::Task<void> _editDisplayName(QString current);
    QCoro::Task<void> _editBio(QString current);
    QCoro::Task<void> _setPassword();
    QCoro::Task<void> _openMnemonic();
    // The card of the window's own settings, or null when there is no program window.
    QWidget* _desktopCard();
    QWidget* _appearanceRow(Appearance& appearance);
    void _openAbout();
    void _openInvite();
    void _openLockSettings();
    QCoro::Task<void> _confirmLogout();
    void _notify(const QString& text);
    // The view model's profile when it is this identity's, else an empty one.
    UserProfile _ownProfile() const;

    HomeViewModel& _viewModel;
    WalletController& _wallet;
    AppLockController& _appLock;
    QByteArray _avatarBytes;
    QPixmap _avatarPicture;
    std::function<void()> _onEditAvatar;
    PageOpener _openPage;

    QAbstractButton* _avatar;
    QAbstractButton* _name;
    QLabel* _handle;
    QAbstractButton* _copy;
    DesktopSettingRow* _nickname;
    DesktopSettingRow* _bio;
    DesktopSettingRow* _mnemonic;
    QPushButton* _showMnemonic;
    DesktopSettingRow* _password;
    QPushButton* _lockNow;
    QPushButton* _choosePassword;
    DesktopSettingRow* _appLockRow;
    QAbstractButton* _keepInTray = nullptr;
    DesktopProfileSections* _sections;
};

} // namespace tav
