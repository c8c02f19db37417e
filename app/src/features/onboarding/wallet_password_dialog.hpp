#pragma once

#include "widgets/fitted_dialog.hpp"

#include <QCoroTask>
#include <QDialog>
#include <optional>

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tav {

class WalletController;

// Sets the security password: seals the held key under it and writes the wallet record.
// Without `allowCancel` the dialog cannot be left except by succeeding.
class WalletPasswordDialog : public FittedDialog {
    Q_OBJECT
public:
    WalletPasswordDialog(WalletController& wallet, bool allowCancel, QWidget* parent = nullptr);

    bool busy() const { return _busy; }
    bool obscured() const { return _obscured; }
    const std::optional<QString>& error() const { return _error; }
    // True once the key is sealed and saved.
    bool succeeded() const { return _succeeded; }

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void _submit();
    void _toggleObscured();
    void render();

    WalletController& _wallet;
    bool _allowCancel;
    bool _busy = false;
    bool _obscured = true;
    bool _succeeded = false;
    std::optional<QString> _error;

    QLineEdit* _password;
    QLineEdit* _repeat;
    QAction* _eye;
    QLabel* _errorLabel;
    QPushButton* _cancel = nullptr;
    QPushButton* _save;
};

// Shows the password dialog over `context` and waits. True when the password was set and
// the key sealed; a dialog that goes away without that counts as false.
QCoro::Task<bool> showWalletPasswordSetupDialog(QWidget* context, WalletController& wallet,
                                                bool allowCancel = false);

} // namespace tav
