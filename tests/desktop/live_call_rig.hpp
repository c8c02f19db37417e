#pragma once

// Two friends' workspaces that call each other through the development node, for the call
// tests. Each side's ring, connection and close timers move only when the test says, and its
// tones play nothing (the tests read which tone would sound).

#include "desktop/home_screen_rig.hpp"
#include "features/calls/live_call_controller.hpp"
#include "features/calls/live_call_tone.hpp"
#include "platform/looping_audio_player.hpp"
#include "screens/calls/desktop_live_call_dialog.hpp"
#include "screens/chat/desktop_chat_pane.hpp"
#include "support/devnode_fixture.hpp"
#include "support/manual_timers.hpp"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace tav::test {

class SilentPlayer : public LoopingAudioPlayer {
public:
    void load(const QString&, double) override {}
    void play() override {}
    void stop() override {}
};

inline QString statusOf(QWidget* dialog) {
    return dialog->findChild<QLabel*>(QStringLiteral("desktop-call-status"))->text();
}

inline void press(QWidget* dialog, const char* name) {
    auto* button = dialog->findChild<QPushButton*>(QString::fromLatin1(name));
    ASSERT_TRUE(button && button->isVisibleTo(dialog)) << name;
    QTest::mouseClick(button, Qt::LeftButton);
}

// One side of a call: its account and workspace, with silent tones and manual timers.
struct CallingSide {
    std::unique_ptr<HomeAccount> account;
    std::unique_ptr<HomeScreenRig> rig;
    ManualTimers timers;
    QTemporaryDir toneDir;

    LiveCallController& calls() { return account->model->callController(); }

    // Shows the workspace with `options` (its conference page given by the test).
    void openWith(DesktopHomeOptions options) {
        LiveCallDialogServices& services = options.chatPane.callDialog;
        services.makeTone = [this] {
            return std::make_unique<LiveCallTone>(std::make_unique<SilentPlayer>(), toneDir.path(),
                                                  [] {});
        };
        services.timers = &timers;
        calls().setTimerSource(timers);
        rig = std::make_unique<HomeScreenRig>(*account, std::move(options));
        rig->screen->show();
    }
};

// Alice and Bob, friends, each in an open workspace. `Side` is a CallingSide with `open()`.
template <typename Side> class TwoCallingDesktops : public DevnodeTest {
protected:
    void openBoth(int aliceNumber, int bobNumber) {
        alice.account = std::make_unique<HomeAccount>(node().baseUrl(), aliceNumber);
        bob.account = std::make_unique<HomeAccount>(node().baseUrl(), bobNumber);
        ASSERT_TRUE(alice.account->connect());
        ASSERT_TRUE(bob.account->connect());
        ASSERT_EQ(waitTask(bob.account->model->addFriend(alice.account->id())),
                  std::optional<bool>(false));
        waitTask(alice.account->model->refreshContacts());
        waitTask(bob.account->model->refreshContacts());
        alice.open();
        bob.open();
    }
    void TearDown() override {
        for (Side* side : {&alice, &bob}) {
            side->rig.reset();
            side->account.reset();
        }
        DevnodeTest::TearDown();
    }

    // Alice calls Bob from their conversation; gives Alice's dialog and Bob's ringing one.
    std::pair<QPointer<QDialog>, QPointer<QDialog>> ring(bool video = false) {
        alice.rig->screen->selectConversation(
            Conversation::contact(alice.account->model->contacts().first()));
        DesktopChatPane* pane = nullptr;
        waitUntil([&] {
            pane = alice.rig->screen->template findChild<DesktopChatPane*>();
            return pane != nullptr;
        });
        auto* button = pane->findChild<QToolButton*>(video ? QStringLiteral("chat-video-call")
                                                           : QStringLiteral("chat-voice-call"));
        EXPECT_TRUE(button);
        if (!button)
            return {};
        QTest::mouseClick(button, Qt::LeftButton);
        QPointer<QDialog> caller = pane->liveCallDialog();
        EXPECT_TRUE(caller);
        QPointer<QDialog> callee;
        EXPECT_TRUE(waitUntil([&] {
            callee = bob.rig->screen->callDialog().data();
            return callee && callee->isVisible();
        }));
        return {caller, callee};
    }

    Side alice;
    Side bob;
};

} // namespace tav::test
