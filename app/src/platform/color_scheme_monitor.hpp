#pragma once

#include <QDBusConnection>
#include <QObject>

class QDBusMessage;

namespace tav {

// The desktop's colour scheme, from the settings portal ("org.freedesktop.appearance"
// "color-scheme": 0 no preference, 1 dark, 2 light), read once and followed as it changes.
// Without a portal (or with an answer of another shape) there is no preference.
class ColorSchemeMonitor : public QObject {
    Q_OBJECT
public:
    enum class Scheme { NoPreference, Dark, Light };

    explicit ColorSchemeMonitor(QDBusConnection bus, QObject* parent = nullptr);

    Scheme scheme() const { return _scheme; }
    // Whether the portal's first answer (or its absence) has arrived.
    bool ready() const { return _ready; }

    // The scheme a portal value stands for: a number, possibly wrapped in one or two variants.
    static Scheme schemeOf(const QVariant& value);

signals:
    // The scheme changed, or the first answer arrived.
    void changed();

private slots:
    void _settingChanged(const QDBusMessage& signal);

private:
    void _take(Scheme scheme);

    QDBusConnection _bus;
    Scheme _scheme = Scheme::NoPreference;
    bool _ready = false;
};

} // namespace tav
