/*
 * Drives the GStreamer engine through its public interface with fake capture devices in place of
 * hardware. Each test sets the device list, makes an engine, then enumerates, captures or
 * negotiates, with waitTask running the coroutines to their end. The fake device elements and open
 * pipelines are counted across the whole process, so a stream or connection left open in a test
 * would upset later counts. That is why the tests release what they captured and check that the
 * counts return to zero.
 */
#include "core/errors.hpp"
#include "platform/media/gst_webrtc_engine.hpp"
#include "support/async_test.hpp"
#include "support/fake_media_devices.hpp"
#include "support/widget_wait.hpp"

#include <QImage>
#include <QSet>
#include <gtest/gtest.h>

namespace tav {
namespace {

using test::FakeMediaDevice;
using test::waitTask;

// Sound goes to a fakesink, which discards it, so no audio output is needed, and loopback is the
// one local address the engine is given.
std::unique_ptr<WebRtcEngine> quietEngine() {
    GstWebRtcEngineOptions options;
    options.audioOutput = QStringLiteral("fakesink");
    options.localAddresses = {QStringLiteral("127.0.0.1")};
    return createGstWebRtcEngine(options);
}

const FakeMediaDevice kMicrophone{QStringLiteral("audioinput"), QStringLiteral("USB 麦克风")};
const FakeMediaDevice kVirtual{QStringLiteral("audioinput"), QStringLiteral("Virtual Loopback")};
const FakeMediaDevice kCamera{QStringLiteral("videoinput"), QStringLiteral("Integrated Camera")};
const FakeMediaDevice kSpeaker{QStringLiteral("audiooutput"), QStringLiteral("Speakers")};

// The device monitor's listing comes through with the platform's kinds and labels, and an
// identifier that stays put while the device does.
TEST(GstMediaDevices, ListsEveryDeviceWithAStableIdentifier) {
    test::useFakeMediaDevices({kVirtual, kMicrophone, kCamera, kSpeaker});
    auto engine = quietEngine();
    const QList<MediaDeviceInfo> first = waitTask(engine->enumerateDevices());
    const QList<MediaDeviceInfo> second = waitTask(engine->enumerateDevices());
    QStringList seen;
    QSet<QString> ids;
    for (const MediaDeviceInfo& device : first) {
        seen.append(device.kind + QLatin1Char(':') + device.label);
        ids.insert(device.deviceId);
    }
    // The labels are sorted because the order in which devices are listed is not part of what is
    // checked here.
    seen.sort();
    EXPECT_EQ(seen, QStringList({QStringLiteral("audioinput:USB 麦克风"),
                                 QStringLiteral("audioinput:Virtual Loopback"),
                                 QStringLiteral("audiooutput:Speakers"),
                                 QStringLiteral("videoinput:Integrated Camera")}));
    // The set drops duplicates, so two devices sharing an identifier, such as the two microphones,
    // would leave fewer than four.
    EXPECT_EQ(ids.size(), 4);
    ASSERT_EQ(second.size(), first.size());
    for (int i = 0; i < first.size(); ++i) {
        // Compared position by position, so two listings of unchanged devices must also agree in
        // their order.
        EXPECT_EQ(second.at(i).deviceId, first.at(i).deviceId);
    }
}

// A capture opens the asked microphone and the camera; the camera's frames reach the display
// function; stopping and releasing gives every device back.
TEST(GstWebRtcEngine, CapturesTheChosenDevicesAndReleasesThem) {
    test::useFakeMediaDevices({kVirtual, kMicrophone, kCamera});
    auto engine = quietEngine();
    QString microphoneId;
    // Identifiers are made by the engine, so the wanted microphone is found by its label and then
    // asked for by the identifier listed with it.
    for (const MediaDeviceInfo& device : waitTask(engine->enumerateDevices())) {
        if (device.label == kMicrophone.label) {
            microphoneId = device.deviceId;
        }
    }
    std::shared_ptr<MediaStream> stream =
        waitTask(engine->getUserMedia({microphoneId, QStringLiteral("user")}));
    ASSERT_EQ(stream->audioTracks().size(), 1);
    ASSERT_EQ(stream->videoTracks().size(), 1);
    // The microphone and the camera together account for two device elements and two pipelines.
    EXPECT_EQ(test::liveFakeDeviceElements(), 2);
    EXPECT_EQ(openMediaPipelines(), 2);

    QImage frame;
    stream->setVideoSink([&](const QImage& image) { frame = image; });
    EXPECT_TRUE(test::waitUntil([&] { return !frame.isNull(); }, 60000));
    EXPECT_EQ(frame.size(), QSize(640, 480));
    // The sink writes into the local frame, which is destroyed before the stream is. Clearing it
    // here keeps a late frame from being written into a dead image.
    stream->setVideoSink({});

    auto audio = stream->audioTracks().first();
    EXPECT_TRUE(audio->enabled());
    audio->setEnabled(false);
    EXPECT_FALSE(audio->enabled());
    // The device list holds a single camera, so there is no other one to switch to.
    EXPECT_THROW(waitTask(stream->videoTracks().first()->switchCamera()), StateError);

    // The tracks are stopped before the stream is released, and the counts are read after both
    // steps; neither step alone is shown to give the devices back.
    for (const auto& track : stream->audioTracks() + stream->videoTracks()) {
        track->stop();
    }
    stream->release();
    EXPECT_EQ(test::liveFakeDeviceElements(), 0);
    EXPECT_EQ(openMediaPipelines(), 0);
}

// What cannot be captured is refused with the text the call shows.
TEST(GstWebRtcEngine, RefusesACaptureItCannotMake) {
    struct Case {
        const char* name;
        QList<FakeMediaDevice> devices;
        CaptureConstraints constraints;
        QString error;
    };
    // The constraints name the microphone first and the camera second; nullopt leaves that kind
    // out. In the second case the microphone is present, yet the missing camera refuses the whole
    // capture.
    const QList<Case> cases = {
        {"no microphone", {kCamera}, {QStringLiteral("any"), std::nullopt}, "麦克风不可用"},
        {"no camera",
         {kMicrophone},
         {QStringLiteral("any"), QStringLiteral("user")},
         "摄像头不可用"},
        {"nothing asked", {kMicrophone, kCamera}, {std::nullopt, std::nullopt}, "没有要采集的媒体"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        test::useFakeMediaDevices(item.devices);
        auto engine = quietEngine();
        try {
            waitTask(engine->getUserMedia(item.constraints));
            ADD_FAILURE() << "captured";
        } catch (const StateError& error) {
            EXPECT_EQ(error.message(), item.error);
        }
        // A refused capture must leave nothing open, including a microphone that was available
        // when the camera was not.
        EXPECT_EQ(test::liveFakeDeviceElements(), 0);
    }
}

// A named microphone that has gone is only a preference: the first one present is taken.
TEST(GstWebRtcEngine, FallsBackToThePresentMicrophone) {
    test::useFakeMediaDevices({kMicrophone});
    auto engine = quietEngine();
    auto stream = waitTask(engine->getUserMedia({QStringLiteral("gone"), std::nullopt}));
    EXPECT_EQ(stream->audioTracks().size(), 1);
    stream->release();
    EXPECT_EQ(test::liveFakeDeviceElements(), 0);
}

// Before an offer there is nothing to answer or to attach candidates to; bad input is refused;
// a closed connection refuses everything and holds no pipeline.
TEST(GstPeerConnection, RefusesWhatItsStateDoesNotAllow) {
    test::useFakeMediaDevices({kMicrophone});
    auto engine = quietEngine();
    auto connection = waitTask(engine->createPeerConnection({}));
    // A connection holds a pipeline from its creation, before any description or track is set.
    EXPECT_EQ(openMediaPipelines(), 1);
    // The candidate is well formed, so its refusal comes from the missing remote description and
    // not from its text.
    const IceCandidate candidate{
        QStringLiteral("candidate:1 1 UDP 2122252543 127.0.0.1 40000 typ host"),
        QStringLiteral("0"), 0};
    EXPECT_THROW(waitTask(connection->addIceCandidate(candidate)), StateError);
    EXPECT_THROW(waitTask(connection->createAnswer()), StateError);
    EXPECT_THROW(waitTask(connection->setRemoteDescription(
                     {QStringLiteral("offer"), QStringLiteral("not sdp")})),
                 FormatError);
    // An answer needs a local offer to reply to. None was made, so this is a StateError, while the
    // unreadable offer above is a FormatError.
    EXPECT_THROW(waitTask(connection->setRemoteDescription(
                     {QStringLiteral("answer"), QStringLiteral("v=0\r\n")})),
                 StateError);
    EXPECT_THROW(connection->addTransceiver(QStringLiteral("data"), TransceiverDirection::sendRecv),
                 StateError);

    auto sender =
        connection->addTransceiver(QStringLiteral("audio"), TransceiverDirection::sendRecv);
    // The lambda is a coroutine that captures by reference, and its captures live in the temporary
    // lambda object. That object lasts until the end of this full expression, so waitTask must
    // finish the coroutine here; a task kept for later would use dead captures.
    auto camera = waitTask([&]() -> QCoro::Task<std::shared_ptr<MediaStream>> {
        test::useFakeMediaDevices({kCamera});
        co_return co_await engine->getUserMedia({std::nullopt, QStringLiteral("user")});
    }());
    // A camera track does not fit an audio sender, but a null track is accepted and leaves the
    // sender without one.
    EXPECT_THROW(waitTask(sender->replaceTrack(camera->videoTracks().first())), StateError);
    waitTask(sender->replaceTrack(nullptr));
    // The camera's pipeline is in the same count as the connection's, so it has to go before the
    // check for zero below.
    camera->release();

    connection->close();
    EXPECT_EQ(openMediaPipelines(), 0);
    EXPECT_THROW(waitTask(connection->setRemoteDescription(
                     {QStringLiteral("offer"), QStringLiteral("v=0\r\n")})),
                 StateError);
    EXPECT_THROW(waitTask(connection->addIceCandidate(candidate)), StateError);
}

} // namespace
} // namespace tav
