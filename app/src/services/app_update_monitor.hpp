#pragma once

#include "data/models.hpp"
#include "platform/url_launcher.hpp"

#include <QCoroTask>
#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

class QTimer;
class QWidget;

namespace tav {

class VornApiClient;

// Polls the node for the newest client version and, when it differs from the installed one,
// shows the update dialog over whatever screen is open. Each announced version is shown at
// most once per process. An announced download address that is neither https nor http to
// this machine gets no dialog.
class AppUpdateMonitor : public QObject {
    Q_OBJECT
public:
    // `dialogHost` gives the window to open the dialog over, or nullptr while there is none.
    AppUpdateMonitor(VornApiClient& api, std::function<QWidget*()> dialogHost,
                     QObject* parent = nullptr);
    ~AppUpdateMonitor() override;

    void setReadInstalledVersion(std::function<QString()> read) {
        _readInstalledVersion = std::move(read);
    }
    void setUrlLauncher(UrlLauncher launcher) { _launchUrl = std::move(launcher); }
    void setIntervalMs(int ms) { _intervalMs = ms; }

    void start();
    QCoro::Task<void> checkNow();
    void dispose();

    bool showing() const { return _showing; }
    QDialog* dialog() const { return _dialog; }

private:
    void present(const AppUpdateInfo& info, const QUrl& page, QWidget* host);

    VornApiClient& _api;
    std::function<QWidget*()> _dialogHost;
    std::function<QString()> _readInstalledVersion;
    UrlLauncher _launchUrl;
    QTimer* _timer = nullptr;
    int _intervalMs = 10000;
    bool _checking = false;
    bool _showing = false;
    bool _disposed = false;
    std::optional<QString> _installedVersion;
    QPointer<QDialog> _dialog;
    QSet<QString> _prompted;
};

// The update dialog: header, version strip, release notes, "立即升级" and "稍后再说".
// Accepted means "upgrade now".
QDialog* createUpdateDialog(const QString& installedVersion, const AppUpdateInfo& info,
                            QWidget* parent);

} // namespace tav
