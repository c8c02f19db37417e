#pragma once

// The rig of the tests that need people on one development node: accounts that become friends
// through the node as people do (one adds the other, who takes anyone without asking), their
// workspaces calling each other, and what call tests put in place of a call window's tones and
// conference page. The one-to-one, visitor and group call tests and the workspace tests share
// it.

#include "desktop/home_screen_rig.hpp"
#include "desktop_app.hpp"
#include "features/calls/jitsi_media.hpp"
#include "features/calls/live_call_controller.hpp"
#include "features/calls/live_call_tone.hpp"
#include "platform/looping_audio_player.hpp"
#include "screens/calls/desktop_live_call_dialog.hpp"
#include "screens/chat/desktop_chat_pane.hpp"
#include "support/devnode_fixture.hpp"
#include "support/manual_timers.hpp"

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>

namespace tav::test {

// ---- Friends ----

// `asker` adds `target`, who takes anyone without asking, so that they are contacts at once;
// then both refresh their contact lists.
::testing::AssertionResult befriend(HomeAccount& asker, HomeAccount& target);
// The same for view models of other set-ups: `target` is the account `targetId`.
::testing::AssertionResult befriend(HomeViewModel& asker, HomeViewModel& target,
                                    const QString& targetId);

// Connects `first` and each of `others` to the node, then has each of `others` befriend
// `first`.
::testing::AssertionResult connectFriends(HomeAccount& first,
                                          std::initializer_list<HomeAccount*> others);

// Makes a new account in `app`'s onboarding, as a person does: "创建账号", the puzzle solved,
// the phrase's backup passed by, and `password` as the security password; gives success once
// the workspace shows and the account is registered.
::testing::AssertionResult createAccountByOnboarding(VornDesktopApp& app, const QString& password);

// ---- Call windows ----

class SilentPlayer : public LoopingAudioPlayer {
public:
    void load(const QString&, double) override {}
    void play() override {}
    void stop() override {}
};

// Call tones that play nothing (the tests read which tone would sound); their sound files go
// to `dir`.
std::function<std::unique_ptr<LiveCallTone>()> silentTones(const QTemporaryDir& dir);

// Conference pages that are plain widgets the test speaks for: each records how it was made,
// hands its event sink to the test and keeps the scripts the call ran in it.
struct ConferencePages {
    int made = 0;
    QUrl url;
    QString authorization;
    std::function<void(const JitsiMediaEvent&)> report;
    QStringList scripts;

    ConferencePageFactory factory();
};

// A call window's services with `pages`, silent tones of `toneDir` and `timers`.
LiveCallDialogServices standInServices(ConferencePages& pages, const QTemporaryDir& toneDir,
                                       ManualTimers& timers);

// A window closed outside an event loop is deleted here.
bool gone(const QPointer<QDialog>& dialog);

// The status line of a one-to-one call dialog.
QString statusOf(QWidget* dialog);
// Clicks the dialog's button `name`, which must be shown.
void press(QWidget* dialog, const char* name);

// ---- Two workspaces calling each other ----

// One side of a call: its account and workspace, with silent tones and manual timers.
struct CallingSide {
    std::unique_ptr<HomeAccount> account;
    std::unique_ptr<HomeScreenRig> rig;
    ManualTimers timers;
    QTemporaryDir toneDir;

    LiveCallController& calls() { return account->model->callController(); }

    // Shows the workspace with `options` (its conference page given by the test).
    void openWith(DesktopHomeOptions options);
};

// Alice and Bob, friends, each in an open workspace. `Side` is a CallingSide with `open()`.
template <typename Side> class TwoCallingDesktops : public DevnodeTest {
protected:
    void openBoth(int aliceNumber, int bobNumber) {
        alice.account = std::make_unique<HomeAccount>(node().baseUrl(), aliceNumber);
        bob.account = std::make_unique<HomeAccount>(node().baseUrl(), bobNumber);
        ASSERT_TRUE(connectFriends(*alice.account, {bob.account.get()}));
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
        return ringFrom(alice, bob, video);
    }

    Side alice;
    Side bob;
};

// `caller` calls `callee` from their conversation; gives the caller's dialog and the callee's
// ringing one.
std::pair<QPointer<QDialog>, QPointer<QDialog>> ringFrom(CallingSide& caller, CallingSide& callee,
                                                         bool video);

} // namespace tav::test
