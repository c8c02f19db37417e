#include "services/system_notifications.hpp"

#include "core/async.hpp"
#include "platform/method_channels.hpp"

#include <QPointer>

namespace tav {

namespace {

const QString kSoundChannel = QStringLiteral("vorn/notification_sound");
const QString kPlayMessage = QStringLiteral("playMessage");

QPointer<SystemNotificationService>& processInstance() {
    static QPointer<SystemNotificationService> service;
    return service;
}

} // namespace

SystemNotificationService::SystemNotificationService(std::unique_ptr<DesktopNotifier> notifier,
                                                     const MethodChannels* channels,
                                                     QObject* parent)
    : QObject(parent), _notifier(std::move(notifier)), _channels(channels) {
    // The notifier belongs to this service, so it never calls after the service is gone.
    if (_notifier) {
        _notifier->onActivated = [this](const QString& target) {
            emit activated(target);
        };
    }
}

SystemNotificationService::~SystemNotificationService() = default;

SystemNotificationService* SystemNotificationService::instance() {
    return processInstance().data();
}

void SystemNotificationService::setInstance(SystemNotificationService* service) {
    processInstance() = service;
}

QCoro::Task<void> SystemNotificationService::initialize() {
    if (_initialized) {
        co_return;
    }
    std::shared_ptr<Attempt> attempt = _pending;
    if (!attempt) {
        attempt = std::make_shared<Attempt>();
        _pending = attempt;
        detach(runAttempt(attempt));
    }
    co_await AttemptAwaiter{attempt.get()};
}

QCoro::Task<void> SystemNotificationService::runAttempt(std::shared_ptr<Attempt> attempt) {
    QPointer<SystemNotificationService> self(this);
    auto initializing = _initialize();
    co_await std::move(initializing);
    attempt->ended = true;
    if (self && _pending == attempt) {
        _pending.reset();
    }
    // Waiters continue at once, in the order they came, before any later call can run: the
    // notification ids are taken in call order. Nothing here touches the service afterwards.
    for (const std::coroutine_handle<> waiter : std::exchange(attempt->waiters, {})) {
        waiter.resume();
    }
}

QCoro::Task<void> SystemNotificationService::_initialize() {
    QPointer<SystemNotificationService> self(this);
    try {
        auto connecting = _notifier->initialize();
        const bool ready = co_await std::move(connecting);
        if (!self || !ready) {
            co_return;
        }
        auto asking = _notifier->requestPermission();
        const std::optional<bool> granted = co_await std::move(asking);
        if (!self) {
            co_return;
        }
        // Only an explicit refusal counts; no answer leaves notifications permitted.
        if (granted == false) {
            _permitted = false;
        }
        _initialized = true;
    } catch (...) {
        // Still uninitialised: the next call tries again.
    }
}

bool SystemNotificationService::playMessageSound() const {
    if (!_channels) {
        return false;
    }
    try {
        const MethodResult result = _channels->invoke(kSoundChannel, kPlayMessage);
        return result.isImplemented() && result.value().typeId() == QMetaType::Bool &&
               result.value().toBool();
    } catch (...) {
        return false;
    }
}

QCoro::Task<bool> SystemNotificationService::showIncomingMessage(QString body, QString title,
                                                                 QString target, bool sound) {
    const bool played = sound && playMessageSound();
    QPointer<SystemNotificationService> self(this);
    if (!_initialized) {
        auto initializing = initialize();
        co_await std::move(initializing);
        if (!self) {
            co_return played;
        }
    }
    if (!_initialized || !_permitted) {
        co_return played;
    }
    DesktopNotification notification;
    notification.id = _nextId++;
    notification.title = std::move(title);
    notification.body = std::move(body);
    notification.target = std::move(target);
    // The desktop's own sound only when the host's did not play: never two sounds at once.
    notification.playSound = sound && !played;
    bool posted = true;
    try {
        auto posting = _notifier->show(std::move(notification));
        co_await std::move(posting);
    } catch (...) {
        posted = false;
    }
    co_return posted || played;
}

} // namespace tav
