#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace tav {

class AppLockController;
class WalletController;

inline constexpr int kAppLockPresets[] = {15, 30, 60, 300};

// The page where the lock is switched on or off, its idle time chosen, and the workspace
// locked at once. It follows the controller's notifications.
class AppLockSettingsScreen : public QWidget {
    Q_OBJECT
public:
    AppLockSettingsScreen(AppLockController& appLock, WalletController& wallet,
                          QWidget* parent = nullptr);

private:
    void render();
    void _toggle(bool value);
    void _customTimeout();

    AppLockController& _appLock;
    WalletController& _wallet;
    QCheckBox* _switch;
    QLabel* _switchLine;
    QList<QRadioButton*> _presets;
    QPushButton* _customRow;
    QLabel* _customLine;
    QPushButton* _lockNow;
};

} // namespace tav
