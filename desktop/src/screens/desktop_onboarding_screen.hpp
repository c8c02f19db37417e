#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <exception>
#include <functional>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace tav {

class AccountRegistrar;
class WalletController;
class WalletIdentity;

// Shown while this computer holds no account: a welcome panel and one card to create a new
// account or import one. Either choice runs the registration sequence (puzzle, node
// registration, backup notice, security password); the wallet is notified only when the
// password has sealed the key, and that is what moves the application on.
class DesktopOnboardingScreen : public QWidget {
    Q_OBJECT
public:
    DesktopOnboardingScreen(WalletController& wallet, AccountRegistrar& registrar,
                            QWidget* parent = nullptr);

    bool importMode() const { return _importMode; }
    bool busy() const { return _busy; }
    // The error line shared by both cards.
    const std::optional<QString>& message() const { return _messageText; }

    // An imported account was registered: its owner had its phrase already (the workspace
    // does not remind of a backup).
    std::function<void(const QString& address)> onImported;

private:
    void _paste();
    void _create();
    void _import();
    void _setImportMode(bool importMode);
    static QCoro::Task<void> _completeRegistration(QPointer<DesktopOnboardingScreen> self,
                                                   WalletController* wallet,
                                                   AccountRegistrar* registrar,
                                                   WalletIdentity identity, bool imported);
    QString _message(std::exception_ptr error) const;
    void render();
    // The import card is made when it is first shown: the first start shows the create card.
    void _buildImportCard();

    WalletController& _wallet;
    AccountRegistrar& _registrar;
    bool _importMode = false;
    bool _busy = false;
    std::optional<QString> _messageText;

    QVBoxLayout* _cardStack = nullptr;
    QWidget* _createCard = nullptr;
    QPushButton* _createButton = nullptr;
    QPushButton* _importModeButton = nullptr;
    QLabel* _createError = nullptr;
    QWidget* _importCard = nullptr;
    QPushButton* _backButton = nullptr;
    QPlainTextEdit* _importField = nullptr;
    QPushButton* _pasteButton = nullptr;
    QLabel* _importError = nullptr;
    QPushButton* _importButton = nullptr;
};

} // namespace tav
