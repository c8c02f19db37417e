#include "support/friends_rig.hpp"

#include "features/onboarding/registration_captcha_internal.hpp"
#include "support/widget_wait.hpp"

#include <QLineEdit>
#include <QSlider>

namespace tav::test {

::testing::AssertionResult befriend(HomeViewModel& asker, HomeViewModel& target,
                                    const QString& targetId) {
    const std::optional<bool> pending = waitTask(asker.addFriend(targetId));
    // Only a present `false` passes: `true` means the target has yet to approve, and an empty
    // optional means the request failed, so the error text is reported instead.
    if (pending != std::optional<bool>(false)) {
        return ::testing::AssertionFailure()
               << "no contact at once: "
               << (pending ? "the request waits for approval"
                           : asker.errorMessage().value_or(QString()).toStdString());
    }
    waitTask(target.refreshContacts());
    waitTask(asker.refreshContacts());
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult befriend(HomeAccount& asker, HomeAccount& target) {
    return befriend(*asker.model, *target.model, target.id());
}

::testing::AssertionResult connectFriends(HomeAccount& first,
                                          std::initializer_list<HomeAccount*> others) {
    if (!first.connect()) {
        return ::testing::AssertionFailure()
               << "account " << first.id().toStdString() << " did not connect";
    }
    for (HomeAccount* other : others) {
        if (!other->connect()) {
            return ::testing::AssertionFailure()
                   << "account " << other->id().toStdString() << " did not connect";
        }
    }
    // Everyone is connected before the first request goes out. With others {b, c}, b and c each
    // befriend `first` but not each other, and the first failure ends the loop.
    for (HomeAccount* other : others) {
        if (auto made = befriend(*other, first); !made) {
            return made;
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult createAccountByOnboarding(VornDesktopApp& app, const QString& password) {
    if (!waitUntil([&] { return app.currentScreen() == "onboarding"; })) {
        return ::testing::AssertionFailure()
               << "no onboarding: " << app.currentScreen().toStdString();
    }
    app.findChild<QPushButton*>("onboarding-create")->click();
    auto* puzzle = qobject_cast<RegistrationCaptchaDialog*>(
        waitForVisible<QDialog>(&app, "registration-captcha"));
    // The cast gives null both when no dialog appeared and when the dialog is of another type, so
    // this check covers both.
    if (!puzzle) {
        return ::testing::AssertionFailure() << "no puzzle";
    }
    // The answer is read from the dialog's own puzzle and cast to int, since a QSlider holds whole
    // numbers.
    puzzle->findChild<QSlider*>("captcha-slider")->setValue(int(puzzle->captcha().target()));
    puzzle->findChild<QPushButton*>("captcha-verify")->click();
    QDialog* backup = waitForVisible<QDialog>(&app, "backup-dialog");
    if (!backup) {
        return ::testing::AssertionFailure() << "no backup dialog";
    }
    backup->findChild<QPushButton*>("backup-continue")->click();
    QDialog* dialog = waitForVisible<QDialog>(&app, "wallet-password-dialog");
    if (!dialog) {
        return ::testing::AssertionFailure() << "no password dialog";
    }
    dialog->findChild<QLineEdit*>("wallet-password-field")->setText(password);
    dialog->findChild<QLineEdit*>("wallet-password-repeat")->setText(password);
    dialog->findChild<QPushButton*>("wallet-password-submit")->click();
    if (!waitUntil([&] { return app.currentScreen() == "workspace"; })) {
        return ::testing::AssertionFailure() << "no workspace";
    }
    if (!waitUntil([&] { return app.viewModel().isRegistered(); })) {
        return ::testing::AssertionFailure() << "not registered";
    }
    return ::testing::AssertionSuccess();
}

std::function<std::unique_ptr<LiveCallTone>()> silentTones(const QTemporaryDir& dir) {
    // The path is copied, so the factory does not refer to `dir` itself.
    return [path = dir.path()] {
        return std::make_unique<LiveCallTone>(std::make_unique<SilentPlayer>(), path, [] {});
    };
}

// The page factory and each page's script sink capture `this`, so this object must stay in place
// while they are in use. A second page overwrites `url`, `authorization` and `report`, while
// `made` and `scripts` go on growing.
ConferencePageFactory ConferencePages::factory() {
    return [this](QWidget* parent, const QUrl& pageUrl, const QString& header,
                  JitsiMediaController& controller,
                  std::function<void(const JitsiMediaEvent&)> onEvent) {
        ++made;
        url = pageUrl;
        authorization = header;
        report = std::move(onEvent);
        auto* page = new QWidget(parent);
        page->setObjectName(QStringLiteral("conference-page"));
        controller.attach(page, [this](const QString& script) { scripts.append(script); });
        return page;
    };
}

LiveCallDialogServices standInServices(ConferencePages& pages, const QTemporaryDir& toneDir,
                                       ManualTimers& timers) {
    LiveCallDialogServices services;
    services.conferencePage = pages.factory();
    services.makeTone = silentTones(toneDir);
    services.timers = &timers;
    return services;
}

// Deferred deletes normally wait for an event loop, so they are delivered by hand; the null
// receiver covers every object awaiting deletion, not just this dialog.
bool gone(const QPointer<QDialog>& dialog) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return dialog.isNull();
}

QString statusOf(QWidget* dialog) {
    return dialog->findChild<QLabel*>(QStringLiteral("desktop-call-status"))->text();
}

void press(QWidget* dialog, const char* name) {
    auto* button = dialog->findChild<QPushButton*>(QString::fromLatin1(name));
    // A failed ASSERT leaves only this function, so the calling test runs on unless it checks for
    // the failure.
    ASSERT_TRUE(button && button->isVisibleTo(dialog)) << name;
    QTest::mouseClick(button, Qt::LeftButton);
}

// `account` must be set before this. The dialog and the call controller get the same timers, so
// one advance moves both.
void CallingSide::openWith(DesktopHomeOptions options) {
    LiveCallDialogServices& services = options.chatPane.callDialog;
    services.makeTone = silentTones(toneDir);
    services.timers = &timers;
    calls().setTimerSource(timers);
    rig = std::make_unique<HomeScreenRig>(*account, std::move(options));
    rig->screen->show();
}

std::pair<QPointer<QDialog>, QPointer<QDialog>> ringFrom(CallingSide& caller, CallingSide& callee,
                                                         bool video) {
    caller.rig->screen->selectConversation(
        Conversation::contact(caller.account->model->contacts().first()));
    DesktopChatPane* pane = nullptr;
    waitUntil([&] {
        pane = caller.rig->screen->findChild<DesktopChatPane*>();
        return pane != nullptr;
    });
    auto* button = pane ? pane->findChild<QToolButton*>(video ? QStringLiteral("chat-video-call")
                                                              : QStringLiteral("chat-voice-call"))
                        : nullptr;
    // EXPECT is used because ASSERT cannot return from a function that gives a value; the caller
    // gets two null pointers instead.
    EXPECT_TRUE(button);
    if (!button)
        return {};
    QTest::mouseClick(button, Qt::LeftButton);
    QPointer<QDialog> dialing = pane->liveCallDialog();
    EXPECT_TRUE(dialing);
    QPointer<QDialog> ringing;
    // The callee's dialog is polled for, and each poll stores what it found, so after a time-out
    // the pointer may be null or name a hidden dialog.
    EXPECT_TRUE(waitUntil([&] {
        ringing = callee.rig->screen->callDialog().data();
        return ringing && ringing->isVisible();
    }));
    return {dialing, ringing};
}

} // namespace tav::test
