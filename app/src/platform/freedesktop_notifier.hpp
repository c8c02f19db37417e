#pragma once

#include "platform/desktop_notifier.hpp"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QStringList>

namespace tav {

// Notifications through the freedesktop notification service
// (org.freedesktop.Notifications on the session bus).
//
// The service assigns its own notification ids, so every id we choose maps to the id the
// service answered; an id posted again replaces that notification. Presentation maps as
// follows: alert, banner and list entry are the service's ordinary notification (normal
// urgency, default expiry, kept in its history); the notification sound is the sound-name
// hint "message-new-instant", and a notification without sound carries "suppress-sound" so
// the service adds none of its own. The service has no badge and no permission to ask for.
// Every notification names the program (its name, its icon in the icon theme and its desktop
// entry) and, where the service has actions, carries the default action: a click on it calls
// onActivated with the notification's target.
class FreedesktopNotifier : public QObject, public DesktopNotifier {
    Q_OBJECT
public:
    explicit FreedesktopNotifier(QDBusConnection connection, QObject* parent = nullptr);
    ~FreedesktopNotifier() override;

    QCoro::Task<bool> initialize() override;
    QCoro::Task<std::optional<bool>> requestPermission() override;
    QCoro::Task<void> show(DesktopNotification notification) override;

    // The service's id of a notification we posted and it has not closed yet.
    std::optional<uint> serviceId(int id) const;
    // What the service said it supports ("body-markup", "sound", …) when it was initialised.
    const QStringList& capabilities() const { return _capabilities; }

private slots:
    void onNotificationClosed(uint serviceId, uint reason);
    void onActionInvoked(uint serviceId, const QString& action);

private:
    QDBusConnection _connection;
    bool _listening = false;
    QStringList _capabilities;
    QHash<int, uint> _serviceIds;
    QHash<uint, QString> _targets;
};

} // namespace tav
