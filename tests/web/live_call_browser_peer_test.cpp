// A one-to-one call that another client places with an SDP offer, played by the browser
// engine's own WebRTC stack. Its invite, answer and candidates travel through the development
// node as media signals sealed with our direct-chat envelope and sent with our node client;
// the home view model's call controller answers on the GStreamer engine.

#include "core/async.hpp"
#include "data/direct_chat_crypto.hpp"
#include "data/vorn_api.hpp"
#include "data/wallet_identity.hpp"
#include "features/calls/live_call_controller.hpp"
#include "features/home/home_test_support.hpp"
#include "features/home/home_view_model.hpp"
#include "platform/media/gst_webrtc_engine.hpp"
#include "screens/calls/desktop_live_call_dialog.hpp"
#include "screens/calls/video_frame_view.hpp"
#include "support/async_test.hpp"
#include "support/devnode_fixture.hpp"
#include "support/fake_media_devices.hpp"
#include "support/memory_secure_store.hpp"
#include "support/widget_wait.hpp"
#include "web/chromium_call_peer.hpp"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace tav::test {
namespace {

// Alice is our side, run through the home view model. Bob is the caller, made of a plain node
// client and the browser's WebRTC stack. A test calls connectWithDevices, then ring, then ringing
// or answerAndConnect. Whatever depends on a signal must be awaited with relayUntil, because only
// its polling carries messages between the node and the browser.
class BrowserCallsUs : public DevnodeTest {
protected:
    void SetUp() override {
        DevnodeTest::SetUp();
        // A fatal assertion in the base SetUp leaves only that function, so its outcome is checked
        // here before the node is used.
        ASSERT_FALSE(HasFatalFailure());
        aliceApi = std::make_unique<VornApiClient>(node().baseUrl());
        bobApi = std::make_unique<VornApiClient>(node().baseUrl());
        // Each wallet gets a captcha of its own, whose token and target go into the registration
        // together with the identity's proof.
        for (auto [api, identity] : {std::pair{aliceApi.get(), &alice}, {bobApi.get(), &bob}}) {
            const RegistrationCaptcha captcha = waitTask(api->registrationCaptcha());
            waitTask(api->registerWallet(identity->createRegistrationProof(), captcha.token(),
                                         captcha.target()));
        }
        waitTask(bobApi->createFriendRequest({}, alice.vornId()));
        model = std::make_unique<HomeViewModel>(*aliceApi, keychain, Clock::system(), files.path());
    }
    void TearDown() override {
        // Taken down in reverse: the model was built on aliceApi and goes first, then the clients,
        // and the node they talk to last.
        model.reset();
        aliceApi.reset();
        bobApi.reset();
        DevnodeTest::TearDown();
    }

    // Must run before ring, because it connects Alice's wallet and finds the device id that every
    // signal is addressed to.
    void connectWithDevices(QList<FakeMediaDevice> devices, QList<MediaDeviceInfo> outputs = {}) {
        useFakeMediaDevices(std::move(devices));
        GstWebRtcEngineOptions options;
        options.audioOutput = QStringLiteral("fakesink");
        options.localAddresses = {QStringLiteral("127.0.0.1")};
        if (!outputs.isEmpty()) {
            // The list is captured by value, since the engine may ask for it after this function
            // has returned.
            options.audioOutputs = [outputs] {
                return outputs;
            };
        }
        // Set before the wallet connects, so the engine is in place when the first invite can
        // arrive.
        model->callController().setMediaEngine(createGstWebRtcEngine(options));
        ASSERT_TRUE(waitTask(model->connectWallet(alice)));
        // Read through Bob's client, as a real caller would learn it. The first id is taken, so
        // the list must not be empty.
        aliceDevice = waitTask(bobApi->contactIdentity(alice.vornId())).deviceIds().first();
    }

    void send(const QString& type, const QJsonObject& payload) {
        // The kind follows the last ring, so candidates are sent under the same kind as the invite
        // they belong to.
        send(type, payload, video ? QStringLiteral("video") : QStringLiteral("audio"));
    }
    void send(const QString& type, const QJsonObject& payload, const QString& kind) {
        const QString text =
            QString::fromUtf8(QJsonDocument(payload).toJson(QJsonDocument::Compact));
        // Sealed for Alice with Bob's private key. Signals coming back are opened in relayUntil
        // with Alice's id as sender and the same private key of Bob.
        const QByteArray sealed = DirectChatCrypto::encrypt(alice.vornId(), alice.publicKey(),
                                                            bob.vornId(), bob.privateKey(), text);
        // The counter gives every signal its own id: the invite is browser-1, the first candidate
        // browser-2. The call id stays the same throughout.
        waitTask(bobApi->sendMediaSignal(sealed, kind, kCall,
                                         QStringLiteral("browser-%1").arg(++sent), type,
                                         alice.vornId(), aliceDevice));
    }

    // The browser rings with its offer.
    void ring(bool withVideo = false) {
        // Stored first, because send reads it to choose the kind.
        video = withVideo;
        const QString offer = browser.makeOffer(video);
        send(QStringLiteral("invite"), {{"type", "ring"}, {"sdp", offer}});
    }

    // Relays signals both ways until `done` holds; gives the signal types Bob received.
    bool relayUntil(const std::function<bool()>& done) {
        // Returns true once `done` holds and false if the wait runs out; the signal types are
        // collected in `received`. One poll sends the browser's new candidates, then handles all
        // signals waiting for Bob, then asks `done`.
        return waitUntil(
            [&] {
                for (const IceCandidate& candidate : browser.takeCandidates()) {
                    // The payload has all three keys every time: a missing mid is sent as an empty
                    // string and a missing line index as 0.
                    send(QStringLiteral("ice"),
                         {{"candidate", candidate.candidate},
                          {"sdpMid", candidate.sdpMid.value_or(QString())},
                          {"sdpMLineIndex", candidate.sdpMLineIndex.value_or(0)}});
                }
                for (const MediaSignal& signal : waitTask(bobApi->mediaSignals())) {
                    waitTask(bobApi->ackMediaSignal(signal.signalId()));
                    // Noted for every signal, also for types with no branch below. The tests find
                    // the hangup here.
                    received.append(signal.signalType());
                    const QJsonObject payload =
                        QJsonDocument::fromJson(
                            DirectChatCrypto::decrypt(alice.vornId(), signal.encryptedPayload(),
                                                      bob.vornId(), bob.privateKey())
                                .toUtf8())
                            .object();
                    // A session signal is used only if it carries an answer; other session
                    // payloads are noted and passed over.
                    if (signal.signalType() == QLatin1String("session") &&
                        payload.value("type").toString() == QLatin1String("answer")) {
                        browser.acceptAnswer(payload.value("sdp").toString());
                    } else if (signal.signalType() == QLatin1String("ice")) {
                        IceCandidate candidate{payload.value("candidate").toString(), std::nullopt,
                                               std::nullopt};
                        // A field that is absent stays unset. Index 0 names the first media
                        // section, so a default of 0 would claim something the signal did not say.
                        if (payload.value("sdpMid").isString()) {
                            candidate.sdpMid = payload.value("sdpMid").toString();
                        }
                        if (payload.value("sdpMLineIndex").isDouble()) {
                            candidate.sdpMLineIndex = payload.value("sdpMLineIndex").toInt();
                        }
                        browser.addCandidate(candidate);
                    }
                }
                // Asked after the relaying, so it sees what this pass brought about. Even a
                // condition that already holds costs one full pass.
                return done();
            },
            90000);
    }

    // Waits for the session that has our call id. If the wait runs out, the last session seen is
    // returned, which may be null, so callers check it before use.
    LiveCallController::Session ringing() {
        LiveCallController::Session call;
        // EXPECT and not ASSERT, because gtest's fatal assertions can be used only in functions
        // returning void.
        EXPECT_TRUE(relayUntil([&] {
            call = model->callController().session();
            return call && call->mediaSessionId == kCall;
        }));
        return call;
    }

    // Waits for the call; answers it with `answer`, or straight through the controller.
    LiveCallController::Session answerAndConnect(std::function<void()> answer = {}) {
        // A test that has already called ringing gets the same session again after one more relay
        // pass.
        const LiveCallController::Session call = ringing();
        // A null session goes back to the test, whose own assertion then stops it before anything
        // is dereferenced.
        if (!call) {
            return call;
        }
        EXPECT_TRUE(call->offer.has_value());
        if (answer) {
            // A click handler passed in only has to start the answer. The relaying below carries
            // the signals that complete it.
            answer();
        } else {
            waitTask(model->callController().accept(call));
        }
        // Both ends are awaited, as one may report connected before the other. The session is
        // shared with the controller, so its status changes while this loop polls.
        EXPECT_TRUE(relayUntil([&] {
            return call->status == LiveCallStatus::connected &&
                   browser.connectionState() == QLatin1String("connected");
        })) << "status "
            << int(call->status) << " " << call->message.value_or("").toStdString();
        return call;
    }

    // The energy adds up over the call, so any value above 0 means that some sound other than
    // silence has arrived. It reads 0 as long as the browser has no figures for audio.
    double browserHeard() {
        return browser.inbound(QStringLiteral("audio")).value("totalAudioEnergy").toDouble();
    }

    const QString kCall = QStringLiteral("browser-call-1");
    const WalletIdentity alice = identityNumber(1);
    const WalletIdentity bob = identityNumber(2);
    std::unique_ptr<VornApiClient> aliceApi;
    std::unique_ptr<VornApiClient> bobApi;
    // Empty until connectWithDevices has run.
    QString aliceDevice;
    MemorySecureStore keychain;
    QTemporaryDir files;
    // Declared after the store and the directory it was given, so it is destroyed before them even
    // if TearDown did not reset it.
    std::unique_ptr<HomeViewModel> model;
    ChromiumCallPeer browser;
    // Grows through the whole test and is not cleared between waits, so a hangup that arrived
    // during an earlier wait is found as well.
    QStringList received;
    int sent = 0;
    bool video = false;
};

TEST_F(BrowserCallsUs, TheCallIsAnsweredMediaFlowsAndHangingUpReleasesEverything) {
    connectWithDevices({{QStringLiteral("audioinput"), QStringLiteral("USB Microphone")}});
    ring();
    const auto call = answerAndConnect();
    ASSERT_TRUE(call && call->status == LiveCallStatus::connected);
    EXPECT_FALSE(call->microphoneUnavailable);

    // Both sides hear each other.
    EXPECT_TRUE(relayUntil([&] { return browserHeard() > 0; }));
    const auto connection = model->callController().peerConnection();
    ASSERT_TRUE(connection);
    EXPECT_TRUE(relayUntil([&] { return mediaFlowOf(*connection).audibleSamplesDecoded > 0; }));

    waitTask(model->callController().hangUp(call));
    // The controller must have let go of connection, stream and devices by the time hangUp
    // completes, so these checks do not wait.
    EXPECT_FALSE(model->callController().peerConnection());
    EXPECT_FALSE(model->callController().localStream());
    EXPECT_EQ(openMediaPipelines(), 0);
    EXPECT_EQ(liveFakeDeviceElements(), 0);
    // The hangup signal still has to be fetched from the node, which takes a relay pass.
    EXPECT_TRUE(relayUntil([&] { return received.contains(QStringLiteral("hangup")); }));
    browser.hangUp();
}

// A computer whose only inputs are virtual loop-back devices answers at once without any
// capture; the call connects and listens.
TEST_F(BrowserCallsUs, WithOnlyVirtualMicrophonesAVoiceCallAnswersReceiveOnly) {
    // All three names have to be recognised as virtual. If one were taken for a real microphone, a
    // local stream would exist and the checks below would fail.
    connectWithDevices({{QStringLiteral("audioinput"), QStringLiteral("Virtual Mic")},
                        {QStringLiteral("audioinput"), QStringLiteral("BlackHole 2ch")},
                        {QStringLiteral("audioinput"), QStringLiteral("Oray Audio")}});
    ring();
    const auto call = answerAndConnect();
    ASSERT_TRUE(call && call->status == LiveCallStatus::connected);
    EXPECT_TRUE(call->microphoneUnavailable);
    EXPECT_FALSE(model->callController().localStream());
    EXPECT_EQ(liveFakeDeviceElements(), 0) << "nothing was captured";
    const auto connection = model->callController().peerConnection();
    ASSERT_TRUE(connection);
    EXPECT_TRUE(relayUntil([&] { return mediaFlowOf(*connection).audibleSamplesDecoded > 0; }));

    // The call dialog says why nothing is sent.
    auto dialog = std::make_unique<DesktopLiveCallDialog>(model->callController(), call,
                                                          LiveCallDialogConfig{});
    // The dialog is opened on a call that is already connected, so it has to build the warning
    // from the session's present state.
    dialog->show();
    QLabel* warning =
        waitForVisible<QLabel>(dialog.get(), QStringLiteral("desktop-call-mic-warning"));
    ASSERT_TRUE(warning);
    // The text says that the microphone is unavailable and that the user can only listen.
    EXPECT_EQ(warning->text(), QStringLiteral("麦克风不可用，当前仅可收听"));

    waitTask(model->callController().hangUp(call));
    dialog.reset();
    EXPECT_EQ(openMediaPipelines(), 0);
    browser.hangUp();
}

// The sound of a running call moves to the output the user chose, and keeps coming.
TEST_F(BrowserCallsUs, TheCallPlaysOnTheChosenOutput) {
    // The first list holds the fake devices, the second what the engine reports as outputs. The
    // headset is in both, so it can be chosen by its id and also seen as a fake element.
    connectWithDevices(
        {{QStringLiteral("audioinput"), QStringLiteral("USB Microphone")},
         {QStringLiteral("audiooutput"), QStringLiteral("USB Headset")}},
        {{QStringLiteral("audiooutput"), QStringLiteral("Built-in Speakers"),
          QStringLiteral("builtin")},
         {QStringLiteral("audiooutput"), QStringLiteral("USB Headset"), QStringLiteral("usb")}});
    ring();
    const auto call = answerAndConnect();
    ASSERT_TRUE(call && call->status == LiveCallStatus::connected);
    const auto connection = model->callController().peerConnection();
    ASSERT_TRUE(connection);
    EXPECT_TRUE(relayUntil([&] { return mediaFlowOf(*connection).audibleSamplesDecoded > 0; }));
    EXPECT_EQ(model->callController().audioOutputs().size(), 2);
    // Taken while the microphone is already running, so the one extra element expected below is
    // the headset alone.
    const int before = liveFakeDeviceElements();

    model->callController().setAudioOutput(call, QStringLiteral("usb"));
    EXPECT_EQ(call->audioOutputId, QStringLiteral("usb"));
    EXPECT_TRUE(waitUntil([&] { return liveFakeDeviceElements() == before + 1; }))
        << "the headset plays the call";
    // The count only adds up, so being above 0 would prove nothing about the new output. Sound has
    // to continue beyond the value read after the switch.
    const qint64 heard = mediaFlowOf(*connection).audibleSamplesDecoded;
    EXPECT_TRUE(
        relayUntil([&] { return mediaFlowOf(*connection).audibleSamplesDecoded > heard + 4800; }));
    // An output that is not listed changes nothing.
    model->callController().setAudioOutput(call, QStringLiteral("gone"));
    // The id chosen before must survive a request for an unknown one.
    EXPECT_EQ(call->audioOutputId, QStringLiteral("usb"));

    waitTask(model->callController().hangUp(call));
    EXPECT_EQ(openMediaPipelines(), 0);
    EXPECT_EQ(liveFakeDeviceElements(), 0);
    browser.hangUp();
}

// A video call on the whole path: the dialog answers, the controller signals through the node,
// the engine decodes the browser's picture into the dialog and sends our camera's to the
// browser.
TEST_F(BrowserCallsUs, AVideoCallAnsweredInTheDialogShowsPicturesBothWays) {
    connectWithDevices({{QStringLiteral("audioinput"), QStringLiteral("USB Microphone")},
                        {QStringLiteral("videoinput"), QStringLiteral("USB Camera")}});
    ring(true);
    // The dialog needs a session to show, so the call must be ringing before it can be built and
    // its button clicked.
    const auto incoming = ringing();
    ASSERT_TRUE(incoming && incoming->video);
    auto dialog = std::make_unique<DesktopLiveCallDialog>(model->callController(), incoming,
                                                          LiveCallDialogConfig{});
    dialog->show();
    // Answers through the accept button and not through the controller, so the dialog's own wiring
    // is part of the test.
    const auto call = answerAndConnect([&] {
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("desktop-call-accept")),
                          Qt::LeftButton);
    });
    ASSERT_TRUE(call && call->status == LiveCallStatus::connected);
    EXPECT_FALSE(call->cameraUnavailable);

    auto* remote = dialog->findChild<VideoFrameView*>(QStringLiteral("desktop-call-remote-video"));
    auto* local = dialog->findChild<VideoFrameView*>(QStringLiteral("desktop-call-local-video"));
    ASSERT_TRUE(remote && local);
    // Frames alone do not show that the views can be seen, so visibility is checked separately
    // afterwards.
    EXPECT_TRUE(relayUntil([&] { return !remote->frame().isNull() && !local->frame().isNull(); }));
    EXPECT_TRUE(remote->isVisible());
    EXPECT_TRUE(local->isVisible());
    EXPECT_TRUE(relayUntil([&] {
        return browser.inbound(QStringLiteral("video")).value("framesDecoded").toDouble() > 0 &&
               browserHeard() > 0;
    }));
    EXPECT_FALSE(
        dialog->findChild<QLabel*>(QStringLiteral("desktop-call-camera-warning"))->isVisible());

    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("desktop-call-hangup")),
                      Qt::LeftButton);
    // The status changes with the click itself, before Bob has been told. His hangup signal is
    // awaited next.
    EXPECT_EQ(call->status, LiveCallStatus::ended);
    EXPECT_TRUE(relayUntil([&] { return received.contains(QStringLiteral("hangup")); }));
    dialog.reset();
    EXPECT_EQ(openMediaPipelines(), 0);
    EXPECT_EQ(liveFakeDeviceElements(), 0);
    browser.hangUp();
}

// Without a camera a video call is still answered: our sound reaches the browser, its picture
// reaches us, and the dialog says that ours cannot be seen.
TEST_F(BrowserCallsUs, AVideoCallWithoutACameraSendsSoundAndShowsThePeersPicture) {
    // With no video input in the list, the capture for a video call can only deliver sound.
    connectWithDevices({{QStringLiteral("audioinput"), QStringLiteral("USB Microphone")}});
    ring(true);
    const auto incoming = ringing();
    ASSERT_TRUE(incoming);
    auto dialog = std::make_unique<DesktopLiveCallDialog>(model->callController(), incoming,
                                                          LiveCallDialogConfig{});
    dialog->show();
    const auto call = answerAndConnect([&] {
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("desktop-call-accept")),
                          Qt::LeftButton);
    });
    // The session's message is printed on failure, as a missing camera could also have ended the
    // call with an error.
    ASSERT_TRUE(call && call->status == LiveCallStatus::connected)
        << call->message.value_or("").toStdString();
    EXPECT_TRUE(call->cameraUnavailable);
    EXPECT_FALSE(call->microphoneUnavailable);

    auto* remote = dialog->findChild<VideoFrameView*>(QStringLiteral("desktop-call-remote-video"));
    ASSERT_TRUE(remote);
    EXPECT_TRUE(relayUntil([&] { return !remote->frame().isNull(); }));
    EXPECT_TRUE(relayUntil([&] { return browserHeard() > 0; }));
    // Read only after our sound has got through, so the zero is not merely due to the call having
    // just begun.
    EXPECT_EQ(browser.inbound(QStringLiteral("video")).value("framesDecoded").toDouble(), 0);
    QLabel* warning =
        waitForVisible<QLabel>(dialog.get(), QStringLiteral("desktop-call-camera-warning"));
    ASSERT_TRUE(warning);
    // The text says that the camera is unavailable and that the other side cannot see the user's
    // picture.
    EXPECT_EQ(warning->text(), QStringLiteral("摄像头不可用，对方看不到你的画面"));
    // There is no camera to switch, so its button must be disabled too.
    EXPECT_FALSE(
        dialog->findChild<QToolButton*>(QStringLiteral("desktop-call-camera"))->isEnabled());

    waitTask(model->callController().hangUp(call));
    dialog.reset();
    EXPECT_EQ(openMediaPipelines(), 0);
    browser.hangUp();
}

} // namespace
} // namespace tav::test
