#pragma once

#include <QCoroTask>
#include <QWidget>

namespace tav {

class HomeViewModel;
class WalletController;

// The discover section: one action card, "连接聊", that finds the account's share link for
// web visitors (creating one when there is none) and shows it for copying.
class DesktopDiscoverPane : public QWidget {
    Q_OBJECT
public:
    DesktopDiscoverPane(HomeViewModel& viewModel, WalletController& wallet,
                        QWidget* parent = nullptr);

    // What a click on the card runs. The dialog, when it comes, is "connection-link-dialog".
    QCoro::Task<void> showConnectionLink();

private:
    void _showLinkDialog(const QString& url);

    HomeViewModel& _viewModel;
    WalletController& _wallet;
};

} // namespace tav
