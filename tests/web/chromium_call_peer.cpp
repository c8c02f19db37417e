/*
 * Drives a WebRTC peer that lives in a web page: C++ sends script text to the page and reads plain
 * values or JSON back. Quick reads go through evaluate, which waits in a nested event loop for the
 * value the script returns at once. Promise-based work goes through run, which starts it under a
 * number and polls the page's results table for that number. The call's state stays on the page's
 * window object, so makeOffer has to come before acceptAnswer, addCandidate and inbound, which use
 * its pc. A page that fails or stays silent surfaces as std::runtime_error.
 */
#include "web/chromium_call_peer.hpp"

#include "support/async_test.hpp"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <stdexcept>

namespace tav::test {

namespace {

// The page keeps one connection; results of asynchronous calls wait in `results` until the
// test reads them.
const char* const kPage = R"html(<!doctype html>
<html><body><script>
window.results = {};
window.gathered = [];
window.state = 'none';
window.call = (id, job) => {
  Promise.resolve().then(job).then(
    value => { results[id] = {ok: true, value: value === undefined ? null : value}; },
    error => { results[id] = {ok: false, error: String(error && error.message || error)}; });
};
window.makeOffer = async (video, h264Only) => {
  window.stream = await navigator.mediaDevices.getUserMedia({audio: true, video: video});
  window.pc = new RTCPeerConnection({iceServers: []});
  pc.onicecandidate = event => {
    if (event.candidate && event.candidate.candidate) {
      gathered.push({candidate: event.candidate.candidate, sdpMid: event.candidate.sdpMid,
                     sdpMLineIndex: event.candidate.sdpMLineIndex});
    }
  };
  // Received audio is decoded only while something plays it.
  pc.ontrack = event => {
    if (event.track.kind !== 'audio' || window.player) return;
    window.player = new Audio();
    player.srcObject = event.streams.length ? event.streams[0] : new MediaStream([event.track]);
    player.play();
  };
  pc.onconnectionstatechange = () => { window.state = pc.connectionState; };
  window.state = pc.connectionState;
  stream.getTracks().forEach(track => pc.addTrack(track, stream));
  if (h264Only) {
    const h264 = RTCRtpReceiver.getCapabilities('video').codecs
        .filter(codec => /h264/i.test(codec.mimeType));
    pc.getTransceivers().forEach(transceiver => {
      if (transceiver.sender.track && transceiver.sender.track.kind === 'video') {
        transceiver.setCodecPreferences(h264);
      }
    });
  }
  const offer = await pc.createOffer();
  await pc.setLocalDescription(offer);
  return pc.localDescription.sdp;
};
window.inbound = async (kind) => {
  const totals = {packetsReceived: 0, totalAudioEnergy: 0, totalSamplesReceived: 0,
                  framesDecoded: 0};
  const stats = await pc.getStats();
  stats.forEach(report => {
    if (report.type === 'inbound-rtp' && report.kind === kind) {
      for (const key of Object.keys(totals)) totals[key] += report[key] || 0;
    }
  });
  return totals;
};
window.hangUp = () => {
  if (window.player) player.srcObject = null;
  if (window.pc) pc.close();
  if (window.stream) stream.getTracks().forEach(track => track.stop());
  window.state = 'closed';
};
</script></body></html>)html";

// Turns text into a JavaScript string literal by writing a one-element JSON array and cutting off
// its brackets: ab becomes ["ab"], then "ab". Quotes and the line breaks of an SDP come out
// escaped, so they cannot end the literal early.
QString quoted(const QString& text) {
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact))
        .mid(1)
        .chopped(1);
}

} // namespace

ChromiumCallPeer::ChromiumCallPeer()
    : _profile(new QWebEngineProfile()), _page(new QWebEnginePage(_profile)) {
    // The page starts the received audio by script, with no click; otherwise play() would be
    // refused.
    _page->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    // getUserMedia in makeOffer waits for this answer, and nobody is there to click a prompt.
    QObject::connect(_page, &QWebEnginePage::featurePermissionRequested, _page,
                     [page = _page](const QUrl& origin, QWebEnginePage::Feature feature) {
                         page->setFeaturePermission(origin, feature,
                                                    QWebEnginePage::PermissionGrantedByUser);
                     });
    // The loop is the handler's context object, so the connection to these locals ends together
    // with them.
    QEventLoop loop;
    bool loaded = false;
    QObject::connect(_page, &QWebEnginePage::loadFinished, &loop, [&](bool ok) {
        loaded = ok;
        loop.quit();
    });
    // On a time-out the loop quits with loaded still false, which leads to the same exception as a
    // failed load.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    // A localhost origin is a secure context, which capture needs.
    _page->setHtml(QString::fromUtf8(kPage), QUrl(QStringLiteral("http://localhost/")));
    loop.exec();
    if (!loaded) {
        throw std::runtime_error("the test peer's page did not load");
    }
}

ChromiumCallPeer::~ChromiumCallPeer() {
    delete _page; // the page goes before its profile
    delete _profile;
}

// Returns the value the script ends with; a promise is not awaited here, which is why run exists.
QVariant ChromiumCallPeer::evaluate(const QString& script) {
    QEventLoop loop;
    QVariant result;
    bool done = false;
    _page->runJavaScript(script, [&](const QVariant& value) {
        result = value;
        done = true;
        loop.quit();
    });
    // A quit() before exec() has no effect, so an answer that is already there must skip the loop
    // or it would wait the full 30 seconds.
    if (!done) {
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!done) {
        throw std::runtime_error("the test peer's page did not answer");
    }
    return result;
}

QVariant ChromiumCallPeer::run(const QString& script) {
    const int id = ++_nextCall;
    // The job runs inside a then(), so an error it throws at once is recorded like a rejected
    // promise. The number is filled in first, so that a percent sign in the script is not taken
    // for a placeholder.
    evaluate(QStringLiteral("call(%1, () => (%2)); true").arg(id).arg(script));
    // An unsettled call reads as null, while a settled one is an object even without a value, such
    // as {"ok":true,"value":null}.
    const QString read = QStringLiteral("JSON.stringify(results[%1] || null)").arg(id);
    // Counts only the pauses, 3000 of 20 ms, so slow answers from the page can stretch the wait
    // beyond a minute.
    for (int waited = 0; waited < 60000; waited += 20) {
        const QString text = evaluate(read).toString();
        if (text != QLatin1String("null")) {
            const QJsonObject outcome = QJsonDocument::fromJson(text.toUtf8()).object();
            if (!outcome.value(QStringLiteral("ok")).toBool()) {
                throw std::runtime_error(
                    outcome.value(QStringLiteral("error")).toString().toStdString());
            }
            return outcome.value(QStringLiteral("value")).toVariant();
        }
        spin(20);
    }
    throw std::runtime_error("the test peer's script did not finish");
}

// The SDP is read right after setLocalDescription, without waiting for gathering to end;
// candidates found later come through takeCandidates.
QString ChromiumCallPeer::makeOffer(bool video, bool h264Only) {
    return run(QStringLiteral("makeOffer(%1, %2)")
                   .arg(video ? "true" : "false", h264Only ? "true" : "false"))
        .toString();
}

void ChromiumCallPeer::acceptAnswer(const QString& sdp) {
    run(QStringLiteral("pc.setRemoteDescription({type: 'answer', sdp: %1})").arg(quoted(sdp)));
}

void ChromiumCallPeer::addCandidate(const IceCandidate& candidate) {
    QJsonObject init{{QStringLiteral("candidate"), candidate.candidate}};
    // An unset field is left out of the object instead of being sent as an empty string or 0,
    // which would name a real media section.
    if (candidate.sdpMid) {
        init.insert(QStringLiteral("sdpMid"), *candidate.sdpMid);
    }
    if (candidate.sdpMLineIndex) {
        init.insert(QStringLiteral("sdpMLineIndex"), *candidate.sdpMLineIndex);
    }
    run(QStringLiteral("pc.addIceCandidate(%1)")
            .arg(QString::fromUtf8(QJsonDocument(init).toJson(QJsonDocument::Compact))));
}

// splice empties the list and returns its contents in one step, so no candidate can slip in
// between reading and clearing.
QList<IceCandidate> ChromiumCallPeer::takeCandidates() {
    const QString text =
        evaluate(QStringLiteral("JSON.stringify(gathered.splice(0, gathered.length))")).toString();
    QList<IceCandidate> result;
    for (const QJsonValue& value : QJsonDocument::fromJson(text.toUtf8()).array()) {
        const QJsonObject object = value.toObject();
        IceCandidate candidate{object.value(QStringLiteral("candidate")).toString(), std::nullopt,
                               std::nullopt};
        if (object.value(QStringLiteral("sdpMid")).isString()) {
            candidate.sdpMid = object.value(QStringLiteral("sdpMid")).toString();
        }
        if (object.value(QStringLiteral("sdpMLineIndex")).isDouble()) {
            candidate.sdpMLineIndex = object.value(QStringLiteral("sdpMLineIndex")).toInt();
        }
        result.append(candidate);
    }
    return result;
}

// Reads the page's own copy, which is 'none' before makeOffer; hangUp sets it to 'closed' itself
// because pc.close() fires no state event.
QString ChromiumCallPeer::connectionState() {
    return evaluate(QStringLiteral("state")).toString();
}

QString ChromiumCallPeer::localStreamId() {
    return evaluate(QStringLiteral("window.stream ? stream.id : ''")).toString();
}

// Getting the statistics is asynchronous, hence run. Reports of one kind are added up: two video
// reports with 10 and 5 decoded frames give 15.
QJsonObject ChromiumCallPeer::inbound(const QString& kind) {
    return QJsonObject::fromVariantMap(
        run(QStringLiteral("inbound(%1)").arg(quoted(kind))).toMap());
}

// Each step in the page is guarded, so this also works when no offer was made.
void ChromiumCallPeer::hangUp() {
    evaluate(QStringLiteral("hangUp(); true"));
}

} // namespace tav::test
