#include "platform/freedesktop_notifier.hpp"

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

} // namespace

FreedesktopNotifier::FreedesktopNotifier(QDBusConnection connection, QObject* parent)
    : QObject(parent), _connection(std::move(connection)) {}

FreedesktopNotifier::~FreedesktopNotifier() {
    if (_listening) {
        _connection.disconnect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"),
                               this, SLOT(onNotificationClosed(uint, uint)));
    }
}

QCoro::Task<bool> FreedesktopNotifier::initialize() {
    if (!_connection.isConnected()) {
        co_return false;
    }
    if (!_listening) {
        _listening =
            _connection.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"),
                                this, SLOT(onNotificationClosed(uint, uint)));
    }
    QPointer<FreedesktopNotifier> self(this);
    const QDBusMessage request = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                                QStringLiteral("GetCapabilities"));
    const QDBusPendingCall call = _connection.asyncCall(request, kCallTimeoutMs);
    const QDBusMessage reply = co_await call;
    if (!self || reply.type() != QDBusMessage::ReplyMessage) {
        co_return false;
    }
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
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(kNormalUrgency));
    hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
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
    request << kApplicationName << _serviceIds.value(notification.id, 0u) << QString()
            << notification.title << body << QStringList() << hints << -1;
    QPointer<FreedesktopNotifier> self(this);
    const QDBusPendingCall call = _connection.asyncCall(request, kCallTimeoutMs);
    const QDBusMessage reply = co_await call;
    if (reply.type() != QDBusMessage::ReplyMessage) {
        throw AppError(reply.errorMessage());
    }
    if (self) {
        _serviceIds.insert(notification.id, qdbus_cast<uint>(reply.arguments().value(0)));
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
    _serviceIds.removeIf(
        [serviceId](const QHash<int, uint>::iterator& it) { return it.value() == serviceId; });
}

std::unique_ptr<DesktopNotifier> createDesktopNotifier() {
    return std::make_unique<FreedesktopNotifier>(QDBusConnection::sessionBus());
}

} // namespace tav
