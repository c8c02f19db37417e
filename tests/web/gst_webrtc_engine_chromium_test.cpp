/*
 * Plays one call between the GStreamer engine and the browser's WebRTC stack for each row of the
 * case table. The browser side makes the offer, the engine's connection applies it and answers,
 * and ICE candidates are then passed by hand until both ends report connected. Callbacks on the
 * connection write into the test's local variables, and the later checks poll those variables and
 * the media counters. The test ends by stopping tracks, releasing the stream and closing the
 * connection, after which no pipeline or fake device element may remain.
 */
#include "core/errors.hpp"
#include "platform/media/gst_webrtc_engine.hpp"
#include "support/async_test.hpp"
#include "support/fake_media_devices.hpp"
#include "support/widget_wait.hpp"
#include "web/chromium_call_peer.hpp"

#include <QImage>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace tav {
namespace {

using test::ChromiumCallPeer;
using test::waitTask;
using test::waitUntil;

// Rows are filled by position, so the order of the fields matters: {"VideoInH264", true, false,
// true} means video on, trackAfterAnswer off, h264Only on. The defaulted flags let shorter rows
// leave them out.
struct CallCase {
    // Ends up in the gtest name, so it must be unique among the rows and hold only letters, digits
    // or underscores.
    const char* name;
    bool video;
    // The microphone reaches the sender after the answer went out, as it does when the
    // answer is not held up by the capture.
    bool trackAfterAnswer;
    // The browser offers its picture in H.264 only: we show it and send none.
    bool h264Only = false;
    // The offer names no stream for its tracks (no msid lines at all).
    bool withoutStreamIds = false;
};

// The offer without any stream id, as some clients send it.
QString withoutStreamIds(const QString& sdp) {
    // Splitting and joining on the same CRLF keeps the empty piece after the last line, so the SDP
    // still ends with a line break.
    QStringList kept;
    for (const QString& line : sdp.split(QStringLiteral("\r\n"))) {
        // A stream id can stand in a line of its own or as an attribute of an a=ssrc line. The
        // first prefix also takes a=msid-semantic. Other a=ssrc lines, such as those with a cname,
        // are kept.
        if (line.startsWith(QLatin1String("a=msid")) ||
            (line.startsWith(QLatin1String("a=ssrc:")) && line.contains(QLatin1String(" msid:")))) {
            continue;
        }
        kept.append(line);
    }
    return kept.join(QStringLiteral("\r\n"));
}

class EngineAgainstBrowser : public ::testing::TestWithParam<CallCase> {};

// The browser's WebRTC stack offers; our engine answers over loopback. Both sides must hear
// each other (and see each other on video calls), and closing must give back every pipeline
// and device.
TEST_P(EngineAgainstBrowser, AnswersTheOfferAndMediaFlowsBothWaysUntilClosed) {
    const CallCase call = GetParam();
    // Voice cases get the camera too, so two devices are expected in every case and a voice call
    // without a video track is down to its constraints, not to a lack of hardware.
    test::useFakeMediaDevices({{QStringLiteral("audioinput"), QStringLiteral("Test microphone")},
                               {QStringLiteral("videoinput"), QStringLiteral("Test camera")}});
    GstWebRtcEngineOptions options;
    // GStreamer's fakesink discards what it gets, so no sound card is needed and hearing is judged
    // by the decoder's counters.
    options.audioOutput = QStringLiteral("fakesink");
    options.localAddresses = {QStringLiteral("127.0.0.1")};
    auto engine = createGstWebRtcEngine(options);
    ChromiumCallPeer peer;
    QString offer = peer.makeOffer(call.video, call.h264Only);
    if (call.withoutStreamIds) {
        offer = withoutStreamIds(offer);
        // Guards the case itself: an id left in some other form would let the test pass without
        // trying an offer that has none.
        ASSERT_FALSE(offer.contains(QLatin1String("msid")));
    }
    if (call.video) {
        // Checked in both directions. If VP8 were still offered in the H.264 case, the engine
        // could pick it and the case would prove nothing.
        ASSERT_EQ(offer.contains(QLatin1String("VP8")), !call.h264Only);
    }

    std::unique_ptr<PeerConnection> connection = waitTask(engine->createPeerConnection({}));
    QList<IceCandidate> ours;
    bool gatheringEnded = false;
    // Holds the whole history, not only the latest state, so a failure that was later recovered
    // from is still found once the call is connected.
    QList<PeerConnectionState> states;
    QList<std::shared_ptr<MediaTrack>> remoteTracks;
    std::shared_ptr<MediaStream> remoteStream;
    connection->onIceCandidate = [&](std::optional<IceCandidate> candidate) {
        // An empty value marks the end of gathering and is no candidate to pass on.
        if (candidate) {
            ours.append(*candidate);
        } else {
            gatheringEnded = true;
        }
    };
    connection->onConnectionState = [&](PeerConnectionState state) {
        states.append(state);
    };
    connection->onTrack = [&](std::shared_ptr<MediaTrack> track,
                              QList<std::shared_ptr<MediaStream>> streams) {
        remoteTracks.append(track);
        // A track may come with no stream, and then the stream seen earlier stays. The track
        // counts checked further down show whether audio and video share one stream.
        if (!streams.isEmpty()) {
            remoteStream = streams.first();
        }
    };
    // The senders exist, without a track, before the offer is applied. This lets replaceTrack fill
    // them before or after the answer with no second round of offer and answer.
    auto audioSender =
        connection->addTransceiver(QStringLiteral("audio"), TransceiverDirection::sendRecv);
    std::shared_ptr<RtpSender> videoSender;
    if (call.video) {
        videoSender =
            connection->addTransceiver(QStringLiteral("video"), TransceiverDirection::sendRecv);
    }

    const QList<MediaDeviceInfo> devices = waitTask(engine->enumerateDevices());
    ASSERT_EQ(devices.size(), 2);
    // Relies on the microphone being listed first, as in the fake list above. With no facing mode
    // set, getUserMedia must return no video track.
    CaptureConstraints constraints{devices.at(0).deviceId, std::nullopt};
    if (call.video) {
        constraints.videoFacingMode = QStringLiteral("user");
    }
    std::shared_ptr<MediaStream> local = waitTask(engine->getUserMedia(constraints));
    ASSERT_EQ(local->audioTracks().size(), 1);
    ASSERT_EQ(local->videoTracks().size(), call.video ? 1 : 0);
    // Runs once per case, either before the offer is applied or after the browser has the answer,
    // depending on trackAfterAnswer.
    auto attach = [&] {
        waitTask(audioSender->replaceTrack(local->audioTracks().first()));
        if (call.video) {
            waitTask(videoSender->replaceTrack(local->videoTracks().first()));
        }
    };
    if (!call.trackAfterAnswer) {
        attach();
    }

    // The order is fixed for the answering side: the remote offer first, then an answer made from
    // it, then that answer as local description.
    waitTask(connection->setRemoteDescription({QStringLiteral("offer"), offer}));
    const SessionDescription answer = waitTask(connection->createAnswer());
    EXPECT_EQ(answer.type, QStringLiteral("answer"));
    if (call.h264Only) {
        // The camera track is already attached in this case, so a receive-only section comes from
        // the codec and not from a missing track.
        EXPECT_TRUE(answer.sdp.contains(QLatin1String("H264/90000")));
        EXPECT_TRUE(answer.sdp.contains(QLatin1String("a=recvonly")));
    }
    waitTask(connection->setLocalDescription(answer));
    peer.acceptAnswer(answer.sdp);
    if (call.trackAfterAnswer) {
        attach();
    }

    // Candidates go both ways until both sides are connected.
    int added = 0;
    // The predicate does the relaying itself, so candidates move only while this wait is polling.
    const bool connected = waitUntil(
        [&] {
            for (const IceCandidate& candidate : peer.takeCandidates()) {
                waitTask(connection->addIceCandidate(candidate));
                ++added;
            }
            // The list is emptied before the walk, so each candidate is passed on once and one
            // that arrives later waits for the next poll.
            for (const IceCandidate& candidate : std::exchange(ours, {})) {
                peer.addCandidate(candidate);
            }
            return states.contains(PeerConnectionState::connected) &&
                   peer.connectionState() == QLatin1String("connected");
        },
        60000);
    ASSERT_TRUE(connected) << "browser state " << peer.connectionState().toStdString();
    EXPECT_GT(added, 0);
    EXPECT_FALSE(states.contains(PeerConnectionState::failed));

    // The browser hears our microphone's tone; we decode the browser's.
    EXPECT_TRUE(waitUntil(
        [&] {
            // Packets alone could carry silence, so the energy has to rise as well. A value not
            // reported yet reads as 0 and the wait goes on.
            const QJsonObject audio = peer.inbound(QStringLiteral("audio"));
            return audio.value(QStringLiteral("packetsReceived")).toDouble() > 50 &&
                   audio.value(QStringLiteral("totalAudioEnergy")).toDouble() > 0;
        },
        60000))
        << QJsonDocument(peer.inbound(QStringLiteral("audio"))).toJson().toStdString();
    EXPECT_TRUE(
        waitUntil([&] { return mediaFlowOf(*connection).audibleSamplesDecoded > 0; }, 60000));
    EXPECT_GT(mediaFlowOf(*connection).audioBuffersSent, 0);

    EXPECT_TRUE(waitUntil([&] { return remoteTracks.size() == (call.video ? 2 : 1); }, 60000));
    QStringList kinds;
    for (const auto& track : remoteTracks) {
        kinds.append(track->kind());
    }
    // Tracks may be announced in either order, so the kinds are sorted before they are compared.
    kinds.sort();
    EXPECT_EQ(kinds, call.video ? QStringList({QStringLiteral("audio"), QStringLiteral("video")})
                                : QStringList({QStringLiteral("audio")}));
    ASSERT_TRUE(remoteStream);
    if (call.withoutStreamIds) {
        // With no id in the offer the engine has to supply one of its own.
        EXPECT_FALSE(remoteStream->id().isEmpty());
    } else {
        EXPECT_EQ(remoteStream->id(), peer.localStreamId());
    }
    // Every track of the call is in the stream, named or not.
    EXPECT_EQ(remoteStream->audioTracks().size(), 1);
    EXPECT_EQ(remoteStream->videoTracks().size(), call.video ? 1 : 0);

    if (call.video) {
        QImage remoteFrame;
        QImage localFrame;
        remoteStream->setVideoSink([&](const QImage& frame) { remoteFrame = frame; });
        local->setVideoSink([&](const QImage& frame) { localFrame = frame; });
        EXPECT_TRUE(
            waitUntil([&] { return !remoteFrame.isNull() && !localFrame.isNull(); }, 60000));
        EXPECT_GT(remoteFrame.width(), 0);
        // Our own preview must have the exact capture size, while for the browser's picture any
        // non-empty size will do.
        EXPECT_EQ(localFrame.size(), QSize(640, 480));
        EXPECT_GT(mediaFlowOf(*connection).videoFramesDecoded, 0);
        // In the H.264 case we send no picture, so the browser's count would stay at 0 and this
        // wait would run out.
        if (!call.h264Only) {
            EXPECT_TRUE(waitUntil(
                [&] {
                    return peer.inbound(QStringLiteral("video"))
                               .value(QStringLiteral("framesDecoded"))
                               .toDouble() > 0;
                },
                60000));
        }
        // The sinks write to images local to this block, so they are taken off before those images
        // go out of scope.
        remoteStream->setVideoSink({});
        local->setVideoSink({});
    }

    // Closing: tracks stop, the stream and the connection are released.
    for (const auto& track : local->audioTracks() + local->videoTracks()) {
        track->stop();
    }
    local->release();
    connection->close();
    // The second call checks that closing twice does no harm.
    connection->close();
    // Read without waiting: everything has to be given back by the time close returns.
    EXPECT_EQ(openMediaPipelines(), 0);
    EXPECT_EQ(test::liveFakeDeviceElements(), 0);
    EXPECT_THROW(waitTask(connection->addIceCandidate(IceCandidate{})), StateError);
    peer.hangUp();
}

// Voice is the only row that attaches its track after the answer; the three video rows attach it
// before. The lambda turns the row's name into the last part of the test name.
INSTANTIATE_TEST_SUITE_P(
    Calls, EngineAgainstBrowser,
    ::testing::Values(CallCase{"Voice", false, true}, CallCase{"Video", true, false},
                      CallCase{"VideoInH264", true, false, true},
                      CallCase{"VideoWithoutStreamIds", true, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tav
