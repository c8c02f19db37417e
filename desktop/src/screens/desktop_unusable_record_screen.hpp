#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace tav {

class WalletController;

// Shown when the account file is there but cannot be read or understood. It may be the only
// copy of someone's key, so nothing here overwrites it: the one way on is to move it aside
// (renamed beside itself) and continue without an account.
class DesktopUnusableRecordScreen : public QWidget {
    Q_OBJECT
public:
    explicit DesktopUnusableRecordScreen(WalletController& wallet, QWidget* parent = nullptr);

private:
    void _setAside();
    void render();

    WalletController& _wallet;
    QLabel* _error;
    QPushButton* _button;
    bool _busy = false;
    QString _errorText;
};

} // namespace tav
