#pragma once

// What the probes of the real application share: running it, finding its widgets, answering
// its unlock screen, and the process's CPU time.

#include "app_entry.hpp"
#include "main_window.hpp"
#include "platform/client_options.hpp"
#include "platform/method_channels.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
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

// Runs the application with `options` in its main window until the event loop ends, with the
// probe that `makeProbe` makes for the window installed as an application event filter.
// Nothing of an earlier run is read: settings and the default data directory are fresh.
inline int
runProbedApplication(int& argc, char** argv, const ClientOptions& options,
                     const std::function<std::unique_ptr<QObject>(QWidget&)>& makeProbe) {
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    // As the application's main does (no OpenGL attribute).
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TavelinProbe"));
    MethodChannels channels;
    MainWindow window(channels);
    const std::unique_ptr<QObject> probe = makeProbe(window);
    application.installEventFilter(probe.get());
    startApplication(&window, &channels, options);
    window.show();
    const int code = QApplication::exec();
    QThreadPool::globalInstance()->waitForDone();
    return code;
}

} // namespace tav::bench
