#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tav {

class WalletController;

// Shown while the wallet is locked: one hidden password field that opens the vault. There
// is no other way out of this screen.
class DesktopUnlockScreen : public QWidget {
    Q_OBJECT
public:
    explicit DesktopUnlockScreen(WalletController& wallet, QWidget* parent = nullptr);

    bool busy() const { return _busy; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _unlock();
    void render();

    WalletController& _wallet;
    QLineEdit* _field;
    QLabel* _error;
    QPushButton* _button;
    bool _busy = false;
    QString _errorText;
};

} // namespace tav
