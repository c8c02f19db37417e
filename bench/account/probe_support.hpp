#pragma once

// What the big-account and soak probes share: finding widgets of the real application,
// answering its unlock screen, and the process's CPU time.

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <sys/resource.h>

namespace tav::bench {

inline constexpr const char* kProbePassword = "probe password 1";

// True for `object` and every object inside a widget of class `className`.
inline bool within(QObject* object, const char* className) {
    for (QObject* at = object; at; at = at->parent()) {
        if (at->inherits(className)) {
            return true;
        }
    }
    return false;
}

// The first visible widget of type T inside `root`, or null.
template <typename T> T* findVisible(QWidget* root) {
    for (T* widget : root->findChildren<T*>()) {
        if (widget->isVisible()) {
            return widget;
        }
    }
    return nullptr;
}

// CPU time (user and system) of this process so far, in seconds.
inline double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Presses `key` in `widget` as a keyboard would.
inline void pressKey(QWidget* widget, Qt::Key key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &release);
}

// Waits for the unlock screen's password field in `window`, lets the screen settle for half a
// second, calls `beforeEnter` and then types the probes' password and presses Enter.
class UnlockAnswer : public QObject {
public:
    UnlockAnswer(QWidget& window, std::function<void()> beforeEnter)
        : _window(window), _beforeEnter(std::move(beforeEnter)) {
        _look.setInterval(20);
        connect(&_look, &QTimer::timeout, this, &UnlockAnswer::_find);
        _look.start();
    }

private:
    void _find() {
        for (QLineEdit* field : _window.findChildren<QLineEdit*>()) {
            if (field->isVisible() && field->accessibleName() == QStringLiteral("安全密码") &&
                within(field, "tav::DesktopUnlockScreen")) {
                _look.stop();
                QTimer::singleShot(500, this, [this, field] {
                    field->setText(QString::fromLatin1(kProbePassword));
                    _beforeEnter();
                    pressKey(field, Qt::Key_Return);
                });
                return;
            }
        }
    }

    QWidget& _window;
    std::function<void()> _beforeEnter;
    QTimer _look;
};

} // namespace tav::bench
