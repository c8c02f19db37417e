#include "features/home/home_view_model.hpp"

#include "core/off_thread.hpp"
#include "data/chat_attachment_downloader.hpp"
#include "data/chat_history_store.hpp"
#include "data/vorn_api.hpp"
#include "features/calls/live_call_controller.hpp"
#include "platform/http_client.hpp"
#include "platform/secure_store.hpp"

#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

namespace tav {

HomeViewModel::HomeViewModel(VornApiClient& api, SecureStore& secureStore, Clock& clock,
                             const QString& supportDirectory, QObject* parent)
    : ChangeNotifier(parent), _api(api), _secureStore(secureStore), _clock(clock),
      _historyStore(std::make_unique<ChatHistoryStore>(
          supportDirectory.isEmpty()
              ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
              : supportDirectory)),
      _attachmentHttp(std::make_unique<HttpClient>()),
      _attachments(std::make_unique<ChatAttachmentDownloader>(api.baseUrl(), *_attachmentHttp)) {
    _recordWriter = std::make_unique<QThreadPool>();
    _recordWriter->setMaxThreadCount(1);
    _pendingWrites = std::make_unique<PendingWork>();
    _callController = std::make_unique<LiveCallController>(api, clock);
    _callController->peerNameResolver = [this](const QString& accountId) -> std::optional<QString> {
        for (const ContactSummary& contact : _contacts) {
            if (contact.accountId() == accountId && !contact.displayName().trimmed().isEmpty()) {
                return contact.displayName().trimmed();
            }
        }
        return std::nullopt;
    };
    _supportMessages.append(_greetingEntry());
    // connectWallet waits for the stored retention period before it loads any history.
    _retentionPromise.start();
    _retentionLoaded = _retentionPromise.future();
    detach(_loadMessageRetention());
}

HomeViewModel::~HomeViewModel() {
    // Downloads still running end here and report to whoever still waits for them.
    _attachmentHttp->close();
}

void HomeViewModel::dispose() {
    _disposed = true;
    _stopBackgroundPolling();
    if (_retentionTimer) {
        _retentionTimer->stop();
        _retentionTimer->deleteLater();
        _retentionTimer = nullptr;
    }
    // After the own timers, before the listeners go: screens still hear the call end.
    _callController->dispose();
    disconnect(this, &ChangeNotifier::changed, nullptr, nullptr);
}

void HomeViewModel::setNotificationService(SystemNotificationService* service) {
    _notificationService = service;
    _callController->setNotificationService(service);
}

bool HomeViewModel::isPolling() const {
    return _visitorPollTimer || _messagePollTimer || _contactPollTimer;
}

QCoro::Task<RegistrationCaptcha> HomeViewModel::registrationCaptcha() {
    return _api.registrationCaptcha();
}

} // namespace tav
