/*
 * Runs the monitor against a fake settings portal on a private session bus, so the desktop's real
 * setting plays no part. Portal and monitor hold separate connections and meet through D-Bus
 * traffic: one initial read, then change announcements. Readiness and scheme are polled because
 * replies arrive through the event loop. A second test leaves out the portal, then the bus.
 */
#include "platform/color_scheme_monitor.hpp"
#include "support/async_test.hpp"
#include "support/fake_settings_portal.hpp"
#include "support/private_session_bus.hpp"
#include "support/widget_wait.hpp"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace tav {
namespace {

using Scheme = ColorSchemeMonitor::Scheme;

TEST(ColorSchemeMonitor, ReadsThePortalOnceAndFollowsItsChanges) {
    struct Case {
        const char* name;
        QVariant value;
        Scheme expected;
    };
    // Unknown numbers such as 7 and values of another type fall back to no preference; the text
    // "1" is not converted to the number 1, so it does not mean dark.
    const Case cases[] = {
        {"no preference", QVariant::fromValue(0u), Scheme::NoPreference},
        {"dark", QVariant::fromValue(1u), Scheme::Dark},
        {"light", QVariant::fromValue(2u), Scheme::Light},
        {"a value from a newer portal", QVariant::fromValue(7u), Scheme::NoPreference},
        {"a text", QVariant(QStringLiteral("1")), Scheme::NoPreference},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::PrivateSessionBus bus;
        QDBusConnection portalConnection = bus.connect();
        test::FakeSettingsPortal portal;
        portal.value = c.value;
        // The object is exported before the name is claimed, so whoever finds the name can already
        // call it. Both must be in place before the monitor makes its one read.
        ASSERT_TRUE(
            portalConnection.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"),
                                            &portal, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(
            portalConnection.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

        ColorSchemeMonitor monitor(bus.connect());
        QSignalSpy changes(&monitor, &ColorSchemeMonitor::changed);
        ASSERT_TRUE(test::waitUntil([&] { return monitor.ready(); }));
        EXPECT_EQ(monitor.scheme(), c.expected);
        EXPECT_EQ(portal.reads, 1);
        // One change is reported by the time the monitor is ready, even when the value read means
        // no preference.
        EXPECT_EQ(changes.count(), 1);

        // The desktop switches: dark, then a setting of another key (ignored), then light.
        ASSERT_TRUE(test::announceSetting(portalConnection, QStringLiteral("color-scheme"),
                                          QVariant::fromValue(1u)));
        ASSERT_TRUE(test::waitUntil([&] { return monitor.scheme() == Scheme::Dark; }));
        ASSERT_TRUE(test::announceSetting(portalConnection, QStringLiteral("accent-color"),
                                          QVariant::fromValue(2u)));
        ASSERT_TRUE(test::announceSetting(portalConnection, QStringLiteral("color-scheme"),
                                          QVariant::fromValue(2u)));
        ASSERT_TRUE(test::waitUntil([&] { return monitor.scheme() == Scheme::Light; }));
        EXPECT_EQ(portal.reads, 1);
    }
}

TEST(ColorSchemeMonitor, WithoutAPortalThereIsNoPreference) {
    test::PrivateSessionBus bus;
    ColorSchemeMonitor monitor(bus.connect());
    ASSERT_TRUE(test::waitUntil([&] { return monitor.ready(); }));
    EXPECT_EQ(monitor.scheme(), Scheme::NoPreference);

    // Nor without a bus at all.
    ColorSchemeMonitor disconnected(QDBusConnection(QStringLiteral("no-such-connection")));
    // Checked without waiting: with no connection there is no reply to come, so the monitor is
    // ready as soon as it is constructed.
    EXPECT_TRUE(disconnected.ready());
    EXPECT_EQ(disconnected.scheme(), Scheme::NoPreference);
}

} // namespace
} // namespace tav
