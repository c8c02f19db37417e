#pragma once

#include <QWidget>

class QPushButton;

namespace tav {

class WalletController;

// Shown while the held account has no security password yet (an account from an older,
// unsealed record): the only way on is to set one.
class WalletProtectionScreen : public QWidget {
    Q_OBJECT
public:
    explicit WalletProtectionScreen(WalletController& wallet, QWidget* parent = nullptr);

    bool busy() const { return _busy; }

private:
    void _protect();
    void render();

    WalletController& _wallet;
    QPushButton* _button;
    bool _busy = false;
};

} // namespace tav
