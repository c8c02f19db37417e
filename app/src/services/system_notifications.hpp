#pragma once

#include "platform/desktop_notifier.hpp"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <coroutine>
#include <memory>
#include <vector>

namespace tav {

class MethodChannels;

// Tells the user about incoming messages, new friends and calls while the window may be in
// the background: asks the host to play the message sound and posts a desktop notification.
class SystemNotificationService : public QObject {
    Q_OBJECT
public:
    // `channels` may be null: then no host sound is ever played.
    SystemNotificationService(std::unique_ptr<DesktopNotifier> notifier,
                              const MethodChannels* channels, QObject* parent = nullptr);
    ~SystemNotificationService() override;

    // The process-wide service that the library's entry point created, or null.
    static SystemNotificationService* instance();
    static void setInstance(SystemNotificationService* service);

    // Completes when initialisation has ended, successfully or not; never fails. Concurrent
    // callers share one attempt; a failed attempt is tried again by the next call.
    QCoro::Task<void> initialize();
    // True when a notification was posted; otherwise whether the host's sound played.
    // `target` is what a click on the notification opens (see DesktopNotification). Without
    // `sound` neither the host's sound nor the desktop's plays (another notice of the same
    // moment already sounded).
    QCoro::Task<bool> showIncomingMessage(QString body, QString title, QString target = {},
                                          bool sound = true);

    bool initialized() const { return _initialized; }
    bool permitted() const { return _permitted; }
    int nextId() const { return _nextId; }

signals:
    // The user clicked a notification posted here; `target` as it was posted.
    void activated(const QString& target);

private:
    // One initialisation attempt and the callers waiting for it.
    struct Attempt {
        bool ended = false;
        std::vector<std::coroutine_handle<>> waiters;
    };
    struct AttemptAwaiter {
        Attempt* attempt;
        bool await_ready() const noexcept { return attempt->ended; }
        void await_suspend(std::coroutine_handle<> handle) { attempt->waiters.push_back(handle); }
        void await_resume() const noexcept {}
    };

    QCoro::Task<void> runAttempt(std::shared_ptr<Attempt> attempt);
    QCoro::Task<void> _initialize();
    bool playMessageSound() const;

    std::unique_ptr<DesktopNotifier> _notifier;
    const MethodChannels* _channels;
    bool _initialized = false;
    std::shared_ptr<Attempt> _pending;
    bool _permitted = true;
    int _nextId = 1000;
};

} // namespace tav
