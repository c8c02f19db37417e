#include "services/app_update_monitor.hpp"

#include "build_settings.hpp"
#include "core/async.hpp"
#include "data/vorn_api.hpp"
#include "platform/package_info.hpp"

#include <QApplication>
#include <QDialog>
#include <QHostAddress>
#include <QTimer>
#include <QWidget>

namespace tav {

namespace {

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

// The page the upgrade button opens: the announced address, else the default download page.
// Whatever the node announces is handed to the system, which would open a local file, a
// network share or any registered handler: only https, or http to this machine (a
// development node), is taken.
std::optional<QUrl> downloadPage(const AppUpdateInfo& info) {
    const QString announced = info.downloadUrl().value_or(QString()).trimmed();
    const QUrl url(announced.isEmpty() ? QString::fromUtf8(settings::kUpdateDownloadPage)
                                       : announced,
                   QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        return std::nullopt;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https") ||
        (scheme == QLatin1String("http") && isLoopbackHost(url.host()))) {
        return url;
    }
    return std::nullopt;
}

} // namespace

AppUpdateMonitor::AppUpdateMonitor(VornApiClient& api, std::function<QWidget*()> dialogHost,
                                   QObject* parent)
    : QObject(parent), _api(api), _dialogHost(std::move(dialogHost)),
      _readInstalledVersion([] { return PackageInfo::current().version; }),
      _launchUrl(systemUrlLauncher()) {}

AppUpdateMonitor::~AppUpdateMonitor() {
    dispose();
}

void AppUpdateMonitor::start() {
    if (_timer || _disposed) {
        return;
    }
    _timer = new QTimer(this);
    connect(_timer, &QTimer::timeout, this, [this] { detach(checkNow()); });
    _timer->start(_intervalMs);
    detach(checkNow());
}

void AppUpdateMonitor::dispose() {
    _disposed = true;
    if (_timer) {
        _timer->stop();
    }
}

QCoro::Task<void> AppUpdateMonitor::checkNow() {
    if (_checking || _disposed) {
        co_return;
    }
    _checking = true;
    QPointer<AppUpdateMonitor> self(this);
    std::optional<AppUpdateInfo> info;
    try {
        auto fetching = _api.appVersion();
        info = co_await std::move(fetching);
    } catch (...) {
        // Network and parse failures are silent; the next tick tries again.
    }
    if (!self) {
        co_return;
    }
    _checking = false;
    if (!info || _disposed) {
        co_return;
    }
    if (!_installedVersion) {
        _installedVersion = _readInstalledVersion ? _readInstalledVersion().trimmed() : QString();
    }
    const QString latest = info->version().value_or(QString()).trimmed();
    if (!latest.isEmpty() && latest != *_installedVersion) {
        if (_showing || _prompted.contains(latest)) {
            co_return;
        }
        // An address that may not be opened gets no prompt at all: the upgrade button would
        // lead nowhere.
        const std::optional<QUrl> page = downloadPage(*info);
        QWidget* host = _dialogHost ? _dialogHost() : nullptr;
        if (!page || !host) {
            co_return;
        }
        _prompted.insert(latest);
        _showing = true;
        present(*info, *page, host);
        co_return;
    }
    // The node no longer announces another version: withdraw the prompt when it is on top.
    if (_dialog && _dialog->isVisible()) {
        QWidget* top = QApplication::activeModalWidget();
        if (!top || top == _dialog) {
            _dialog->reject();
        }
    }
}

void AppUpdateMonitor::present(const AppUpdateInfo& info, const QUrl& page, QWidget* host) {
    QDialog* dialog = createUpdateDialog(*_installedVersion, info, host);
    _dialog = dialog;
    connect(dialog, &QDialog::finished, this, [this, dialog, page](int result) {
        _showing = false;
        _dialog = nullptr;
        dialog->deleteLater();
        if (result == QDialog::Accepted && _launchUrl) {
            _launchUrl(page);
        }
    });
    dialog->open();
}

} // namespace tav
