#pragma once

// The content panes of the workspace's sections as far as this build has them: each shows
// its header and the parts that work; the rest of a section says what is not here yet.

#include "data/models.hpp"

#include <QPixmap>
#include <QWidget>
#include <functional>

class QLabel;

namespace tav {

class AppLockController;
class DesktopPanelHeader;
class HomeViewModel;
class WalletController;

// Section 2's content pane.
class DiscoverFrame : public QWidget {
public:
    explicit DiscoverFrame(QWidget* parent = nullptr);
};

// Section 3's content pane: the own account and the settings that exist.
class ProfileFrame : public QWidget {
public:
    using PageOpener =
        std::function<void(const QString& name, const QString& title, QWidget* page)>;
    ProfileFrame(HomeViewModel& viewModel, WalletController& wallet, AppLockController& appLock,
                 std::function<void()> editAvatar, PageOpener openPage, QWidget* parent = nullptr);
    void refresh(const QPixmap& avatar);

private:
    HomeViewModel& _viewModel;
    WalletController& _wallet;
    AppLockController& _appLock;
    QWidget* _avatar;
    QLabel* _name;
    QLabel* _handle;
    QWidget* _copy;
    QLabel* _lockLine;
    QWidget* _lockNow;
    QLabel* _appLockLine;
    QPixmap _picture;
};

} // namespace tav
