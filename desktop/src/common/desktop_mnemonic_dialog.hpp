#pragma once

#include "widgets/fitted_dialog.hpp"
#include <QCoroTask>

#include <QDialog>
#include <chrono>
#include <optional>

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace tav {

class WalletController;

// Shows the account's recovery phrase after checking the security password. It moves once
// from "verify" to "shown" and stays there until closed.
class DesktopMnemonicDialog : public FittedDialog {
    Q_OBJECT
public:
    explicit DesktopMnemonicDialog(WalletController& wallet, QWidget* parent = nullptr);

    bool verifying() const { return _verifying; }
    bool obscured() const { return _obscured; }
    const std::optional<QString>& error() const { return _error; }
    bool phraseShown() const { return _phrase.has_value(); }

    // How long a copied phrase may stay on the clipboard before it is taken off again.
    void setClipboardLifetime(std::chrono::milliseconds lifetime) { _clipboardLifetime = lifetime; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _verify();
    void _copy();
    void render();

    WalletController& _wallet;
    bool _verifying = false;
    bool _obscured = true;
    std::optional<QString> _error;
    std::optional<QString> _phrase;
    std::chrono::milliseconds _clipboardLifetime{60000};

    QLabel* _titleIcon;
    QLabel* _title;
    QWidget* _verifyPage;
    QWidget* _phrasePage;
    QLineEdit* _field;
    QAction* _eye;
    QLabel* _errorLabel;
    QLabel* _phraseLabel;
    QPushButton* _verifyButton;
    QPushButton* _closeButton = nullptr;
};

// Opens the phrase dialog over `context` and waits until it is closed; true when the phrase
// was shown.
QCoro::Task<bool> showDesktopMnemonicDialog(QWidget* context, WalletController& wallet);

} // namespace tav
