/*
 * Runs the notification service against a fake desktop server on a private session bus. A message
 * passes through SystemNotificationService, which also asks the host's sound channel, and
 * FreedesktopNotifier, which turns it into a D-Bus Notify call; the fake records the arguments and
 * answers with an id. Our ids start at 1000 and the fake's at 41, and serviceId() maps one to the
 * other. Closing and clicking travel back as signals the fake emits. Tests that never call
 * startServer() act as a desktop without the service.
 */
#include "build_settings.hpp"
#include "platform/freedesktop_notifier.hpp"
#include "platform/method_channels.hpp"
#include "services/system_notifications.hpp"
#include "support/async_test.hpp"
#include "support/private_session_bus.hpp"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QVariantMap>
#include <gtest/gtest.h>
#include <optional>

using namespace tav;

namespace {

// The desktop's notification service as far as we use it: answers GetCapabilities and
// records every Notify.
class FakeNotificationServer : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // Filled by position in Notify(), so the order of the fields has to match the braces there.
    // The id is the fake's answer; the rest comes from the call.
    struct Posted {
        QString appName;
        uint replacesId;
        QString summary;
        QString body;
        QVariantMap hints;
        int expireTimeout;
        uint id;
        QString appIcon;
        QStringList actions;
    };

    // A client asks for these when it initialises and not again, so a test has to extend the list
    // before its client's first call.
    QStringList capabilities{QStringLiteral("body"), QStringLiteral("sound")};
    bool refuse = false;
    int capabilityQueries = 0;
    QList<Posted> posted;

public slots:
    QStringList GetCapabilities() {
        ++capabilityQueries;
        return capabilities;
    }
    // The types and order of the parameters make up the D-Bus signature susssasa{sv}i of the
    // desktop notification standard. A change here would keep the client's call from finding the
    // method.
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int expireTimeout) {
        if (refuse) {
            // The error takes the place of the normal reply, so the 0 returned after it is not
            // delivered. A refused call also leaves no entry in posted.
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("refused"));
            return 0;
        }
        // A call that replaces keeps its id, and a new one takes the next: two new notifications
        // get 41 and 42, and replacing 41 answers 41 again.
        const uint id = replacesId != 0 ? replacesId : _nextId++;
        posted << Posted{appName,       replacesId, summary, body,   hints,
                         expireTimeout, id,         appIcon, actions};
        return id;
    }

signals:
    void NotificationClosed(uint id, uint reason);
    void ActionInvoked(uint id, const QString& actionKey);

private:
    uint _nextId = 41;
};

// Returns the condition as evaluated once more after the loop, so callers can put the call
// straight into an expectation. It gives up after timeoutMs.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < timeoutMs) {
        test::spin(10);
    }
    return condition();
}

struct SystemNotificationFixture : ::testing::Test {
    // Comes first so that it exists before the connection below is opened and goes away after it.
    test::PrivateSessionBus bus;
    QDBusConnection serverConnection = bus.connect();
    FakeNotificationServer server;
    MethodChannels channels;
    void SetUp() override { answerSound(true); }

    // What the host's sound channel answers; none: the host registered no channel.
    void answerSound(std::optional<bool> played) {
        // An empty handler stands for a missing channel, which is a different case from a channel
        // that answers false.
        if (!played) {
            channels.setHandler("vorn/notification_sound", {});
            return;
        }
        channels.setHandler("vorn/notification_sound",
                            [played](const QString& method, const QVariant&) {
                                // Another method name gets "not implemented", so the set answer is
                                // given only if the service asks for exactly this one.
                                return method == "playMessage" ? MethodResult::value(*played)
                                                               : MethodResult::notImplemented();
                            });
    }

    void startServer() {
        // The object is exported before the name is taken, so a client that sees the name also
        // finds the object behind it.
        ASSERT_TRUE(serverConnection.registerObject("/org/freedesktop/Notifications", &server,
                                                    QDBusConnection::ExportAllSlots |
                                                        QDBusConnection::ExportAllSignals));
        ASSERT_TRUE(serverConnection.registerService("org.freedesktop.Notifications"));
    }

    // A service over its own client connection; `notifier` is the platform side it uses.
    struct Client {
        // Not owned: the service holds the notifier, so this pointer dangles once service is
        // reset.
        FreedesktopNotifier* notifier;
        std::unique_ptr<SystemNotificationService> service;
    };
    Client client() {
        auto notifier = std::make_unique<FreedesktopNotifier>(bus.connect());
        // Taken before the move below, which leaves the local unique_ptr empty.
        FreedesktopNotifier* raw = notifier.get();
        return {raw, std::make_unique<SystemNotificationService>(std::move(notifier), &channels)};
    }
};

// A desktop that asks for permission and is refused.
class RefusingNotifier : public DesktopNotifier {
public:
    int shown = 0;
    QCoro::Task<bool> initialize() override { co_return true; }
    // Refuses after initialize() has succeeded, which keeps "ready" and "permitted" apart as two
    // separate states.
    QCoro::Task<std::optional<bool>> requestPermission() override { co_return false; }
    QCoro::Task<void> show(DesktopNotification) override {
        ++shown;
        co_return;
    }
};

} // namespace

TEST_F(SystemNotificationFixture, CallsBeforeInitialisationShareItAndTakeIdsInCallOrder) {
    startServer();
    Client c = client();
    auto first = c.service->showIncomingMessage("你好", "Alice");
    // Issued while the first call is still initialising. Both wait for the same initialisation,
    // which the single capability query below confirms.
    auto second = c.service->showIncomingMessage("在吗", "Bob");
    EXPECT_TRUE(test::waitTask(std::move(first)));
    EXPECT_TRUE(test::waitTask(std::move(second)));

    EXPECT_EQ(server.capabilityQueries, 1);
    ASSERT_EQ(server.posted.size(), 2);
    EXPECT_EQ(server.posted[0].summary, "Alice");
    EXPECT_EQ(server.posted[0].body, "你好");
    EXPECT_EQ(server.posted[1].summary, "Bob");
    EXPECT_EQ(c.notifier->serviceId(1000), server.posted[0].id);
    EXPECT_EQ(c.notifier->serviceId(1001), server.posted[1].id);
    // Two messages have used 1000 and 1001.
    EXPECT_EQ(c.service->nextId(), 1002);
    for (const auto& p : server.posted) {
        // New notifications: our ids are never handed to the service as ids of its own.
        EXPECT_EQ(p.replacesId, 0U);
        EXPECT_EQ(p.appName, "Tavelin");
        // In the notification standard, -1 leaves the display time to the desktop.
        EXPECT_EQ(p.expireTimeout, -1);
        EXPECT_EQ(p.hints.value("category"), "im.received");
        // The standard defines urgency as a byte, and 1 is normal.
        EXPECT_EQ(p.hints.value("urgency"), QVariant::fromValue<uchar>(1));
    }

    // Once initialised, a call goes straight to posting.
    EXPECT_TRUE(test::waitTask(c.service->showIncomingMessage("x", "Carol")));
    EXPECT_EQ(server.capabilityQueries, 1);
    EXPECT_EQ(c.notifier->serviceId(1002), server.posted.at(2).id);
}

TEST_F(SystemNotificationFixture, WithoutTheServiceTheResultIsWhetherTheHostPlayed) {
    Client c = client();
    // No server is registered yet, so nothing can be posted and the host's answer alone decides
    // the result.
    for (const std::optional<bool> played :
         {std::optional(true), std::optional(false), std::optional<bool>()}) {
        answerSound(played);
        // Comparing the optional with true gives false both for a host that did not play and for a
        // missing channel.
        EXPECT_EQ(test::waitTask(c.service->showIncomingMessage("b", "t")), played == true);
        EXPECT_FALSE(c.service->initialized());
    }
    // Without a channel object there is neither a desktop nor a host, so the call has to cope with
    // null and report false.
    SystemNotificationService noHost(std::make_unique<FreedesktopNotifier>(bus.connect()), nullptr);
    EXPECT_FALSE(test::waitTask(noHost.showIncomingMessage("b", "t")));

    // A failed initialisation is tried again by the next call, and used no id.
    startServer();
    answerSound(false);
    // The host now answers that it did not play, so the true can only come from the post.
    EXPECT_TRUE(test::waitTask(c.service->showIncomingMessage("b", "t")));
    EXPECT_TRUE(c.service->initialized());
    ASSERT_EQ(server.posted.size(), 1);
    // Still the first id, although three earlier calls on this service failed to post.
    EXPECT_EQ(c.notifier->serviceId(1000), server.posted[0].id);
}

TEST_F(SystemNotificationFixture, TheDesktopSoundOnlyWhenTheHostDidNotPlay) {
    startServer();
    Client c = client();
    // The result is true if the host played or the desktop took the post. In the last row neither
    // happened, so it is false. desktopSound is not looked at in rows that refuse, as they post
    // nothing.
    const struct {
        std::optional<bool> hostPlayed;
        bool refuse;
        bool result;
        bool desktopSound;
    } cases[] = {
        {true, false, true, false},
        {false, false, true, true},
        {std::nullopt, false, true, true},
        // A post that fails reports whether the host played, never success.
        {true, true, true, false},
        {false, true, false, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message()
                     << "host " << k.hostPlayed.value_or(-1) << " refuse " << k.refuse);
        answerSound(k.hostPlayed);
        server.refuse = k.refuse;
        // One client and one server serve all rows, so the list keeps growing and each row is
        // measured against its length beforehand.
        const auto before = server.posted.size();
        EXPECT_EQ(test::waitTask(c.service->showIncomingMessage("b", "t")), k.result);
        if (k.refuse) {
            EXPECT_EQ(server.posted.size(), before);
            continue;
        }
        ASSERT_EQ(server.posted.size(), before + 1);
        const QVariantMap& hints = server.posted.back().hints;
        if (k.desktopSound) {
            EXPECT_EQ(hints.value("sound-name"), "message-new-instant");
            EXPECT_FALSE(hints.contains("suppress-sound"));
        } else {
            // The host has already played, so the desktop is told to stay silent; otherwise one
            // message would sound twice.
            EXPECT_FALSE(hints.contains("sound-name"));
            EXPECT_EQ(hints.value("suppress-sound"), true);
        }
    }
}

TEST_F(SystemNotificationFixture, BodyIsEscapedOnlyForServicesThatReadMarkup) {
    startServer();
    const QString text = QStringLiteral("<b>a</b> & <img src=\"file:///x\">");
    Client plain = client();
    EXPECT_TRUE(test::waitTask(plain.service->showIncomingMessage(text, "<i>t</i>")));

    // Affects only the client created after it: the plain one has already read the list without
    // this entry.
    server.capabilities << QStringLiteral("body-markup");
    Client markup = client();
    EXPECT_TRUE(test::waitTask(markup.service->showIncomingMessage(text, "<i>t</i>")));

    ASSERT_EQ(server.posted.size(), 2);
    EXPECT_EQ(server.posted[0].body, text);
    // Quotes are escaped as well as the angle brackets and the ampersand, so the service displays
    // the tags as text.
    EXPECT_EQ(server.posted[1].body,
              "&lt;b&gt;a&lt;/b&gt; &amp; &lt;img src=&quot;file:///x&quot;&gt;");
    // The summary is plain text for every service.
    EXPECT_EQ(server.posted[1].summary, "<i>t</i>");
}

TEST_F(SystemNotificationFixture, AnIdPostedAgainReplacesUntilTheServiceClosesIt) {
    startServer();
    // Used directly, without the service on top, so that the test can choose the id and post 7
    // repeatedly.
    FreedesktopNotifier notifier(bus.connect());
    ASSERT_TRUE(test::waitTask(notifier.initialize()));
    test::waitTask(notifier.show({7, "t", "one", true}));
    const uint serviceId = server.posted.at(0).id;
    EXPECT_EQ(notifier.serviceId(7), serviceId);
    test::waitTask(notifier.show({7, "t", "two", true}));
    // The second post carries the id the server gave out, 41, and not our 7.
    EXPECT_EQ(server.posted.at(1).replacesId, serviceId);

    // Reason 2 means dismissed by the user in the notification standard. The signal crosses the
    // bus, so its effect has to be waited for.
    emit server.NotificationClosed(serviceId, 2);
    EXPECT_TRUE(waitUntil([&] { return !notifier.serviceId(7).has_value(); }));
    test::waitTask(notifier.show({7, "t", "three", true}));
    // The mapping is gone, so 7 is posted as a new notification; naming the closed id would refer
    // to something no longer there.
    EXPECT_EQ(server.posted.at(2).replacesId, 0U);
}

TEST_F(SystemNotificationFixture, NotificationsNameTheProgramAndAClickReportsWhatTheyOpen) {
    const QString appId = QString::fromLatin1(settings::kAppId);
    // Added before the client exists, since actions are sent only to a server that lists them.
    server.capabilities << QStringLiteral("actions");
    startServer();
    Client c = client();
    QSignalSpy clicked(c.service.get(), &SystemNotificationService::activated);
    // The third argument names what the message belongs to; activated() has to report the same
    // text when its notification is clicked.
    ASSERT_TRUE(test::waitTask(c.service->showIncomingMessage("在吗", "Alice", "direct:0xa1")));
    ASSERT_TRUE(test::waitTask(c.service->showIncomingMessage("开会", "项目组", "group:g7")));
    ASSERT_EQ(server.posted.size(), 2);
    for (const auto& p : server.posted) {
        EXPECT_EQ(p.appName, "Tavelin");
        EXPECT_EQ(p.appIcon, appId);
        EXPECT_EQ(p.hints.value("desktop-entry"), appId);
        // The list alternates keys and labels, and "default" is the standard's key for a click on
        // the notification itself.
        EXPECT_EQ(p.actions, (QStringList{"default", "打开"}));
    }
    const uint alice = server.posted[0].id;
    const uint group = server.posted[1].id;

    // Only the default action of a notification of ours counts: the service tells every
    // client about every click.
    const struct {
        uint id;
        QString action;
        QString opened; // empty: nothing reported
    } clicks[] = {
        {group, "default", "group:g7"},
        {alice, "default", "direct:0xa1"},
        {alice, "other", ""},
        {group + 100, "default", ""},
    };
    for (const auto& k : clicks) {
        SCOPED_TRACE(testing::Message() << k.id << " " << k.action.toStdString());
        clicked.clear();
        emit server.ActionInvoked(k.id, k.action);
        if (k.opened.isEmpty()) {
            // A click that counts after it shows that the one before was passed over.
            emit server.ActionInvoked(group, "default");
            // A count of exactly one shows that the click before it was ignored: signals from one
            // connection arrive in the order they were sent.
            ASSERT_TRUE(waitUntil([&] { return clicked.size() == 1; }));
            EXPECT_EQ(clicked[0][0].toString(), "group:g7");
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return clicked.size() == 1; }));
        EXPECT_EQ(clicked[0][0].toString(), k.opened);
    }

    // A closed notification opens nothing any more.
    emit server.NotificationClosed(alice, 2);
    // 1000 was Alice's message, the first one posted. Waiting here makes sure the closing has been
    // handled before the click below.
    EXPECT_TRUE(waitUntil([&] { return !c.notifier->serviceId(1000).has_value(); }));
    clicked.clear();
    emit server.ActionInvoked(alice, "default");
    emit server.ActionInvoked(group, "default");
    ASSERT_TRUE(waitUntil([&] { return clicked.size() == 1; }));
    EXPECT_EQ(clicked[0][0].toString(), "group:g7");
}

// The notification does carry a target, but the default capabilities do not list "actions", so
// none may be sent.
TEST_F(SystemNotificationFixture, AServiceWithoutActionsGetsNone) {
    startServer();
    FreedesktopNotifier notifier(bus.connect());
    ASSERT_TRUE(test::waitTask(notifier.initialize()));
    test::waitTask(notifier.show({7, "t", "one", true, "direct:0xa1"}));
    ASSERT_EQ(server.posted.size(), 1);
    EXPECT_TRUE(server.posted[0].actions.isEmpty());
}

TEST_F(SystemNotificationFixture, AServiceDeletedWhileInitialisingEndsItsCallers) {
    startServer();
    Client c = client();
    auto waiting = c.service->showIncomingMessage("b", "t");
    // Deletes the service, and the notifier with it, while the call above is still pending; the
    // caller's task still has to finish.
    c.service.reset();
    // Nothing reaches the desktop, so the true is the host's answer, which SetUp() has set to
    // played.
    EXPECT_TRUE(test::waitTask(std::move(waiting)));
    // Gives a late Notify time to arrive, without which the empty list would prove little.
    test::spin(50);
    EXPECT_TRUE(server.posted.isEmpty());
}

TEST(SystemNotificationService, RefusedPermissionStillPlaysTheHostSound) {
    MethodChannels channels;
    bool played = true;
    // Captures by reference, so changing played below changes the host's next answer.
    channels.setHandler("vorn/notification_sound", [&](const QString&, const QVariant&) {
        return MethodResult::value(played);
    });
    auto notifier = std::make_unique<RefusingNotifier>();
    RefusingNotifier* desktop = notifier.get();
    SystemNotificationService service(std::move(notifier), &channels);

    EXPECT_TRUE(test::waitTask(service.showIncomingMessage("b", "t")));
    played = false;
    EXPECT_FALSE(test::waitTask(service.showIncomingMessage("b", "t")));
    // Refusal does not count as a failed initialisation: the service is ready, not permitted, and
    // never calls show().
    EXPECT_TRUE(service.initialized());
    EXPECT_FALSE(service.permitted());
    EXPECT_EQ(desktop->shown, 0);
}

#include "system_notifications_test.moc"
