/*
 * Talks to the desktop's notification service over D-Bus. initialize() subscribes to the service's
 * two signals and stores its capabilities, which decide how show() builds a request. show() sends
 * the request and records the answered id in two hashes: our id to the service's id, so a later
 * post can replace the notification, and the service's id to the click target. The signal slots
 * read and clean up those hashes. Both awaiting methods guard against the object being destroyed
 * before the reply comes.
 */
#include "platform/freedesktop_notifier.hpp"

#include "build_settings.hpp"
#include "core/errors.hpp"

#include <QCoroDBusPendingCall>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QPointer>
#include <QVariantMap>

namespace tav {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kApplicationName = QStringLiteral("Tavelin");
// A hung service must not hold a message's arrival for the bus's default 25 s.
constexpr int kCallTimeoutMs = 5000;
constexpr uchar kNormalUrgency = 1;
const QString kDefaultAction = QStringLiteral("default");

} // namespace

FreedesktopNotifier::FreedesktopNotifier(QDBusConnection connection, QObject* parent)
    : QObject(parent), _connection(std::move(connection)) {}

FreedesktopNotifier::~FreedesktopNotifier() {
    // The flag is set when both subscriptions succeeded, so there is a matching pair to remove
    // here.
    if (_listening) {
        _connection.disconnect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"),
                               this, SLOT(onNotificationClosed(uint, uint)));
        _connection.disconnect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                               SLOT(onActionInvoked(uint, QString)));
    }
}

QCoro::Task<bool> FreedesktopNotifier::initialize() {
    if (!_connection.isConnected()) {
        co_return false;
    }
    // initialize() may be called again after the service failed to answer. A second subscription
    // would deliver every signal twice, so an existing one is kept.
    if (!_listening) {
        _listening =
            _connection.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"),
                                this, SLOT(onNotificationClosed(uint, uint))) &&
            _connection.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                                SLOT(onActionInvoked(uint, QString)));
    }
    // The object may be destroyed while the reply is awaited, so this pointer is tested before a
    // member is touched again.
    QPointer<FreedesktopNotifier> self(this);
    const QDBusMessage request = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                                QStringLiteral("GetCapabilities"));
    const QDBusPendingCall call = _connection.asyncCall(request, kCallTimeoutMs);
    const QDBusMessage reply = co_await call;
    if (!self || reply.type() != QDBusMessage::ReplyMessage) {
        co_return false;
    }
    // value(0) gives an invalid variant for a reply without arguments, which ends up as an empty
    // capability list.
    _capabilities = qdbus_cast<QStringList>(reply.arguments().value(0));
    co_return true;
}

QCoro::Task<std::optional<bool>> FreedesktopNotifier::requestPermission() {
    co_return std::nullopt;
}

QCoro::Task<void> FreedesktopNotifier::show(DesktopNotification notification) {
    if (!_connection.isConnected()) {
        throw AppError(QStringLiteral("通知服务不可用"));
    }
    QVariantMap hints;
    // The hint has to travel as a D-Bus byte, which is why the constant is a uchar and not an int.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(kNormalUrgency));
    hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
    hints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(settings::kAppId));
    if (notification.playSound) {
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    } else {
        hints.insert(QStringLiteral("suppress-sound"), true);
    }
    // A service that reads markup would otherwise take a peer's "<…>" and "&…;" as markup.
    const QString body = _capabilities.contains(QStringLiteral("body-markup"))
                             ? notification.body.toHtmlEscaped()
                             : notification.body;

    QDBusMessage request =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The default action is what a click on the notification does.
    QStringList actions;
    if (_capabilities.contains(QStringLiteral("actions"))) {
        // Actions are a flat list of key and label pairs. The key is what comes back in
        // onActionInvoked(), the label is what the user may see.
        actions << kDefaultAction << QStringLiteral("打开");
    }
    // The second argument is the id to replace, and 0 asks for a new notification. Posting id 7
    // twice thus sends 0 first and then whatever id the service answered for 7. The closing -1
    // leaves the expiry time to the service.
    request << kApplicationName << _serviceIds.value(notification.id, 0u)
            << QString::fromLatin1(settings::kAppId) << notification.title << body << actions
            << hints << -1;
    const QString target = notification.target;
    QPointer<FreedesktopNotifier> self(this);
    const QDBusPendingCall call = _connection.asyncCall(request, kCallTimeoutMs);
    const QDBusMessage reply = co_await call;
    // An error reply, a timeout included, is raised even if the notifier is gone by now; just the
    // bookkeeping below needs the object.
    if (reply.type() != QDBusMessage::ReplyMessage) {
        throw AppError(reply.errorMessage());
    }
    if (self) {
        const uint serviceId = qdbus_cast<uint>(reply.arguments().value(0));
        _serviceIds.insert(notification.id, serviceId);
        _targets.insert(serviceId, target);
    }
}

std::optional<uint> FreedesktopNotifier::serviceId(int id) const {
    const auto it = _serviceIds.constFind(id);
    if (it == _serviceIds.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

void FreedesktopNotifier::onNotificationClosed(uint serviceId, uint /*reason*/) {
    // The hash is keyed by our id, so the service's id has to be searched among the values. Once
    // the entry is gone, posting the same id starts a new notification instead of replacing a
    // closed one.
    _serviceIds.removeIf(
        [serviceId](const QHash<int, uint>::iterator& it) { return it.value() == serviceId; });
    _targets.remove(serviceId);
}

void FreedesktopNotifier::onActionInvoked(uint serviceId, const QString& action) {
    // The service tells every client about every action: only ours count.
    const auto it = _targets.constFind(serviceId);
    if (action != kDefaultAction || it == _targets.constEnd()) {
        return;
    }
    // Copied out of the hash, because the callback takes a reference and the entry could be
    // removed while the callback runs.
    const QString target = *it;
    if (onActivated) {
        onActivated(target);
    }
}

std::unique_ptr<DesktopNotifier> createDesktopNotifier() {
    return std::make_unique<FreedesktopNotifier>(QDBusConnection::sessionBus());
}

} // namespace tav
