/*
 * Keeps one current light/dark scheme in step with the desktop's settings portal over D-Bus. The
 * constructor subscribes to the portal's change signal and sends one asynchronous read. Both
 * answers go through schemeOf(), which turns a raw value into a scheme, and then _take(), which
 * stores it and tells listeners. Whichever arrives first makes the monitor ready, and a read
 * answer that comes after a signal is dropped.
 */
#include "platform/color_scheme_monitor.hpp"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace tav {

namespace {
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kGroup = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");
} // namespace

ColorSchemeMonitor::ColorSchemeMonitor(QDBusConnection bus, QObject* parent)
    : QObject(parent), _bus(std::move(bus)) {
    // Without a bus the answer is settled inside the constructor, before a caller can connect to
    // changed(); callers therefore have to look at ready() as well.
    if (!_bus.isConnected()) {
        _take(Scheme::NoPreference);
        return;
    }
    // Subscribed before the read is sent, so that a change made between the two is not missed.
    _bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                 SLOT(_settingChanged(QDBusMessage)));
    // "Read" is the portal's older method and the one every version answers.
    QDBusMessage read =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    read << kGroup << kKey;
    auto* watcher = new QDBusPendingCallWatcher(_bus.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusMessage reply = call->reply();
                if (_ready) {
                    // A change signalled meanwhile is newer than this answer.
                    return;
                }
                _take(reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                          ? schemeOf(reply.arguments().constFirst())
                          : Scheme::NoPreference);
            });
}

ColorSchemeMonitor::Scheme ColorSchemeMonitor::schemeOf(const QVariant& value) {
    // A Read answer holding 1 takes two rounds to unwrap and a signal's value one; the bound stops
    // at three layers.
    QVariant inner = value;
    // Read answers a variant holding the value's variant; the signal carries one variant.
    for (int depth = 0; depth < 3 && inner.canConvert<QDBusVariant>() &&
                        inner.metaType() == QMetaType::fromType<QDBusVariant>();
         ++depth) {
        inner = qvariant_cast<QDBusVariant>(inner).variant();
    }
    if (inner.metaType() == QMetaType::fromType<QDBusArgument>()) {
        // A variant the bus could not unpack further is no scheme.
        return Scheme::NoPreference;
    }
    // The type is checked first because toLongLong() would also convert strings and booleans, so
    // the text "1" would pass for dark.
    switch (inner.typeId()) {
    case QMetaType::UInt:
    case QMetaType::Int:
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::Short:
    case QMetaType::ULongLong:
    case QMetaType::LongLong:
        break;
    default:
        return Scheme::NoPreference;
    }
    switch (inner.toLongLong()) {
    case 1:
        return Scheme::Dark;
    case 2:
        return Scheme::Light;
    default:
        return Scheme::NoPreference;
    }
}

void ColorSchemeMonitor::_settingChanged(const QDBusMessage& signal) {
    const QVariantList arguments = signal.arguments();
    if (arguments.size() == 3 && arguments[0].toString() == kGroup &&
        arguments[1].toString() == kKey) {
        _take(schemeOf(arguments[2]));
    }
}

void ColorSchemeMonitor::_take(Scheme scheme) {
    const bool changedScheme = !_ready || scheme != _scheme;
    // Both fields are set before the signal goes out, so a slot that calls scheme() or ready()
    // sees the new state.
    _ready = true;
    _scheme = scheme;
    if (changedScheme) {
        emit changed();
    }
}

} // namespace tav
