#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace tav {

// One notification as the product asks for it. Each desktop shows it as its own kind of
// alert, banner and notification-list entry.
struct DesktopNotification {
    // Chosen by the caller. Posting an id again replaces the earlier notification of that id.
    int id = 0;
    QString title;
    QString body;
    // Ask the desktop to play its own notification sound with the notification.
    bool playSound = true;
    // What clicking the notification opens ("direct:<account>", "group:<group>"); empty: the
    // window only.
    QString target{};
};

// The desktop's local notification service.
class DesktopNotifier {
public:
    virtual ~DesktopNotifier() = default;

    // Connects to the service. False when it does not answer; a later call may try again.
    virtual QCoro::Task<bool> initialize() = 0;
    // Asks the user for permission to show notifications: false for an explicit refusal,
    // nothing when there was no answer or the desktop has no such permission.
    virtual QCoro::Task<std::optional<bool>> requestPermission() = 0;
    // Posts a notification; throws when the service refuses it or does not answer.
    virtual QCoro::Task<void> show(DesktopNotification notification) = 0;

    // Called with the notification's target when the user clicks a notification posted here.
    std::function<void(const QString& target)> onActivated;
};

// The notifier of this desktop, on the user's session.
std::unique_ptr<DesktopNotifier> createDesktopNotifier();

} // namespace tav
