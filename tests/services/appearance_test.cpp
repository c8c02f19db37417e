/*
 * Exercises Appearance, which decides between the user's stored choice and the colour scheme the
 * desktop reports over D-Bus. PortalRig runs a private session bus with a fake settings portal
 * that answers dark, and Appearance talks to it over a connection from the same bus. Answers and
 * signals arrive through the event loop, so the tests wait for the theme to change instead of
 * checking it at once. Choices live in the data folder, where another Appearance or SettingsStore
 * on that folder finds them.
 */
#include "core/theme.hpp"
#include "platform/settings_store.hpp"
#include "services/appearance.hpp"
#include "support/fake_settings_portal.hpp"
#include "support/private_session_bus.hpp"
#include "support/widget_wait.hpp"

#include <QApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tav {
namespace {

using Choice = Appearance::Choice;

// The order of the members matters: the bus must exist before the connection opened on it, and
// both outlive the portal, which is destroyed first. The value is set before serving, so the first
// read already gets dark.
struct PortalRig {
    PortalRig() : portalConnection(bus.connect()) {
        portal.value = QVariant::fromValue(1u); // dark
        EXPECT_TRUE(portal.serve(portalConnection));
    }
    test::PrivateSessionBus bus;
    QDBusConnection portalConnection;
    test::FakeSettingsPortal portal;
};

TEST(Appearance, FollowsTheDesktopUntilTheUserChoosesAndKeepsTheChoice) {
    QTemporaryDir data;
    PortalRig rig;
    {
        Appearance appearance(data.path(), rig.bus.connect());
        EXPECT_EQ(appearance.choice(), Choice::System);
        QSignalSpy changes(&appearance, &Appearance::changed);
        // Light until the desktop's answer arrives; then the desktop's dark scheme.
        ASSERT_TRUE(test::waitUntil([&] { return appearance.theme().isDark; }));
        EXPECT_EQ(changes.count(), 1);

        // The desktop turns light: so does the program.
        ASSERT_TRUE(test::announceSetting(rig.portalConnection, QStringLiteral("color-scheme"),
                                          QVariant::fromValue(2u)));
        ASSERT_TRUE(test::waitUntil([&] { return !appearance.theme().isDark; }));
        EXPECT_EQ(changes.count(), 2);

        // The user's choice holds over the desktop's.
        EXPECT_TRUE(appearance.setChoice(Choice::Dark));
        // Addresses are compared because theme() hands out the shared VornTheme object itself, not
        // a copy.
        EXPECT_EQ(&appearance.theme(), &VornTheme::dark());
        EXPECT_EQ(changes.count(), 3);
        ASSERT_TRUE(test::announceSetting(rig.portalConnection, QStringLiteral("color-scheme"),
                                          QVariant::fromValue(1u)));
        // The absence of a signal cannot be waited for, so the loop runs for 100 ms to give an
        // unwanted change time to show up.
        test::spin(100);
        EXPECT_EQ(changes.count(), 3);
        EXPECT_TRUE(appearance.setChoice(Choice::Light));
        EXPECT_EQ(&appearance.theme(), &VornTheme::light());
    }
    // The next start reads the choice from the settings.
    Appearance again(data.path(), rig.bus.connect());
    EXPECT_EQ(again.choice(), Choice::Light);
    EXPECT_FALSE(again.theme().isDark);
}

TEST(Appearance, ADamagedSettingsFileFollowsTheDesktopAndIsReplacedByTheNextChoice) {
    QTemporaryDir data;
    SettingsStore store(data.path());
    QFile damaged(store.path(AppearanceSettings::fileName()));
    store.replace(AppearanceSettings{}); // makes the folder
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("{not json");
    damaged.close();
    PortalRig rig;
    Appearance appearance(data.path(), rig.bus.connect());
    // An unreadable file counts as no choice, and the constructor lets no exception out.
    EXPECT_EQ(appearance.choice(), Choice::System);
    ASSERT_TRUE(test::waitUntil([&] { return appearance.theme().isDark; }));
    EXPECT_TRUE(appearance.setChoice(Choice::Light));
    // Reading through a separate store shows that the choice reached the disk; a file that was
    // still damaged would make this read throw.
    EXPECT_EQ(store.read<AppearanceSettings>().choice, Choice::Light);
}

// Applying makes the theme the one screens paint with, and the application's style.
TEST(Appearance, ApplyingSetsTheCurrentThemeAndTheApplicationsStyle) {
    QTemporaryDir data;
    test::PrivateSessionBus bus;
    // No portal is served on this bus; the choice set next decides the theme without one.
    Appearance appearance(data.path(), bus.connect());
    appearance.setChoice(Choice::Dark);
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(application, nullptr);
    // Taken before apply changes the program-wide current theme, which later tests in the same
    // process would otherwise inherit.
    const VornTheme& before = VornTheme::current();
    appearance.apply(*application);
    EXPECT_EQ(&VornTheme::current(), &VornTheme::dark());
    EXPECT_EQ(application->styleSheet(), VornTheme::dark().styleSheet());
    EXPECT_EQ(application->palette().color(QPalette::Window), VornTheme::dark().pageBackground);
    // Back as the other tests expect it.
    VornTheme::setCurrent(before);
    before.apply(*application);
}

} // namespace
} // namespace tav
