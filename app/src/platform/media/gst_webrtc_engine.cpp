/*
 * Implements calls on GStreamer: capture tracks, remote tracks, peer connections around webrtcbin,
 * and the engine that creates them. A capture pipeline hands samples to a TrackHub, which copies
 * them to the app sources of the connections that carry the track; received pads get a decoding
 * branch that ends in an audio output or a display outlet. GStreamer calls back on its own
 * threads, so results are posted to the GUI thread, where weak pointers reveal a connection that
 * is gone. An offer must be applied before an answer or a candidate, and transceivers must be
 * added before that offer to take part in it.
 */
#include "platform/media/gst_webrtc_engine.hpp"

#include "core/errors.hpp"
#include "platform/media/media_devices.hpp"

#include <QAudioDevice>
#include <QCoreApplication>
#include <QHash>
#include <QImage>
#include <QMediaDevices>
#include <QMetaObject>
#include <QUuid>
#include <atomic>
#include <coroutine>
#include <exception>
#include <mutex>
#include <optional>

#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

namespace tav {

namespace {

// Raised where a capture track or a connection creates its pipeline and lowered where stop() or
// close() gives it up, so a value above zero when idle points to something left open.
std::atomic<int> openPipelineCount{0};

// One text for both cases: a call on a closed connection, and a coroutine that close() wakes while
// it waits for webrtcbin.
const QString kClosed = QStringLiteral("连接已关闭");

// The stream of remote tracks that the offer names no stream for.
constexpr const char* kUnnamedStream = "unnamed";

// The element that decodes H.264 here, if GStreamer has one: a software decoder when one is
// installed, else the best-ranked decoder of the registry. Empty when none can.
QByteArray h264DecoderName() {
    // Looked up once per process. The static also makes the first call safe to race, which matters
    // because receiveH264 asks on the GUI thread and buildReceiveBranch on a streaming thread.
    static const QByteArray name = [] {
        // The order is the preference: with both installed, avdec_h264 is returned. The lookup
        // hands out a reference to the factory, which is dropped at once since just the name is
        // needed.
        for (const char* known : {"avdec_h264", "openh264dec"}) {
            if (GstElementFactory* factory = gst_element_factory_find(known)) {
                gst_object_unref(factory);
                return QByteArray(known);
            }
        }
        QByteArray found;
        // The fallback starts from video decoders of at least marginal rank and keeps those whose
        // sink pad can take H.264 as a byte stream in whole access units.
        GList* decoders = gst_element_factory_list_get_elements(
            GST_ELEMENT_FACTORY_TYPE_DECODER | GST_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO,
            GST_RANK_MARGINAL);
        GstCaps* caps = gst_caps_from_string("video/x-h264,stream-format=byte-stream,alignment=au");
        GList* usable = gst_element_factory_list_filter(decoders, caps, GST_PAD_SINK, FALSE);
        // This comparison puts the highest rank first, so the head of the list is the best
        // decoder. Its name is copied before the lists, which hold the references to the
        // factories, are freed.
        usable = g_list_sort(usable, gst_plugin_feature_rank_compare_func);
        if (usable) {
            found = GST_OBJECT_NAME(usable->data);
        }
        gst_plugin_feature_list_free(usable);
        gst_plugin_feature_list_free(decoders);
        gst_caps_unref(caps);
        return found;
    }();
    return name;
}

// GStreamer calls back on its own threads; state of ours is only touched on the GUI thread.
void onGuiThread(std::function<void()> job) {
    // Queued even when called on the GUI thread, so a job does not run inside the code that posted
    // it. The object it acts on may be gone by then; jobs about connections and frames therefore
    // carry weak pointers.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(job), Qt::QueuedConnection);
}

GstElement* makeElement(const char* factory) {
    // The new element has a floating reference, which the bin takes over when the element is
    // added. Code that makes an element and does not add it has to sink and release that reference
    // itself.
    GstElement* element = gst_element_factory_make(factory, nullptr);
    if (!element) {
        throw StateError(QStringLiteral("缺少媒体组件 %1").arg(QString::fromUtf8(factory)));
    }
    return element;
}

GstElement* makeCapsFilter(const char* caps) {
    GstElement* filter = makeElement("capsfilter");
    GstCaps* parsed = gst_caps_from_string(caps);
    // The property keeps its own reference to the caps, so the parsed ones are released right
    // after.
    g_object_set(filter, "caps", parsed, nullptr);
    gst_caps_unref(parsed);
    return filter;
}

// Adds the elements to the bin and links them in order; a failed link is a state error.
QList<GstElement*> addChain(GstBin* bin, std::initializer_list<GstElement*> chain) {
    // Elements join the bin before the first link, because linking needs them under a common
    // parent. It also means that after a failed link the bin already owns them and frees them with
    // itself.
    for (GstElement* element : chain) {
        gst_bin_add(bin, element);
    }
    GstElement* previous = nullptr;
    for (GstElement* element : chain) {
        // The first element has no predecessor, so a chain of five elements makes four links.
        if (previous && !gst_element_link(previous, element)) {
            throw StateError(QStringLiteral("媒体管线无法连接"));
        }
        previous = element;
    }
    return QList<GstElement*>(chain);
}

// Brings elements added to a running pipeline to its state, sinks first. Only these: the
// rest of the pipeline may be busy on other threads.
void startAdded(const QList<GstElement*>& elements) {
    // The chain is listed from source to sink, so walking it backwards has the receiving element
    // ready before the one that feeds it starts to push.
    for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
        gst_element_sync_state_with_parent(*it);
    }
}

QString errorMessage(GError* error, const QString& fallback) {
    return error && error->message ? QString::fromUtf8(error->message) : fallback;
}

// A result that arrives later on the GUI thread, awaited by one coroutine.
class PendingBase {
public:
    virtual ~PendingBase() = default;
    void fail(std::exception_ptr error) {
        // The first outcome stands. When close() has already failed a wait, a reply from webrtcbin
        // that was still queued for the GUI thread finds it done and changes nothing.
        if (_done) {
            return;
        }
        _error = error;
        finish();
    }
    bool done() const { return _done; }

protected:
    void finish() {
        _done = true;
        if (_waiter) {
            // The handle is taken out before the resume, because the coroutine runs on inside that
            // call, possibly to its end. Nothing of this object is touched afterwards.
            auto waiter = std::exchange(_waiter, {});
            waiter.resume();
        }
    }
    void rethrow() const {
        if (_error) {
            std::rethrow_exception(_error);
        }
    }

private:
    friend struct PendingAwaiter;
    bool _done = false;
    std::exception_ptr _error;
    // Room for one coroutine, set by PendingAwaiter and not owned. It stays empty when the result
    // came before anyone waited.
    std::coroutine_handle<> _waiter;
};

struct PendingAwaiter {
    // A plain pointer: the awaiting coroutine has to keep the shared pointer in its own frame, as
    // createAnswer and applyDescription do with their local variable.
    PendingBase* pending;
    // A result that is already there means no suspension. Checking and then storing the handle
    // needs no lock, since both the outcome and the waiting coroutine are handled on the GUI
    // thread.
    bool await_ready() const noexcept { return pending->done(); }
    void await_suspend(std::coroutine_handle<> handle) noexcept { pending->_waiter = handle; }
    // Hands over no value and no error; the coroutine must call take() next, which is where a
    // failure is thrown.
    void await_resume() const noexcept {}
};

class PendingText : public PendingBase {
public:
    void resolve(QString text) {
        if (done()) {
            return;
        }
        _text = std::move(text);
        finish();
    }
    QString take() {
        // A failure comes out here as the exception given to fail(). Without one the text is
        // returned, which is empty when a description was merely applied.
        rethrow();
        return _text;
    }

private:
    QString _text;
};

// --- frames for display ---------------------------------------------------------------------

// Delivers video frames from a streaming thread to the display function on the GUI thread,
// one frame in flight at a time so a slow screen never queues a backlog.
struct FrameOutlet {
    std::function<void(const QImage&)> sink; // GUI thread only
    // Mirrors whether a sink is set, in a form the streaming thread may read. It spares mapping
    // and copying pictures that nobody shows.
    std::atomic<bool> wanted{false};
    // True from the moment a frame is accepted until the GUI thread takes it up; frames that come
    // in between are dropped.
    std::atomic<bool> inFlight{false};
};

void offerFrame(const std::shared_ptr<FrameOutlet>& outlet, GstSample* sample) {
    // The order of the two tests matters: without a sink the right side is not evaluated, so the
    // in-flight mark is not set by a frame that will not be delivered.
    if (!outlet->wanted.load() || outlet->inFlight.exchange(true)) {
        return;
    }
    GstVideoInfo info;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) ||
        !gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        // The mark was set above and no job will clear it on this path. Left standing, it would
        // make the outlet drop all later frames.
        outlet->inFlight = false;
        return;
    }
    // The first QImage merely points into the mapped buffer, which is unmapped below and reused by
    // GStreamer, hence the deep copy. The row length comes from the caps; a 640 pixel wide BGRx
    // row takes 640 × 4 = 2560 bytes.
    QImage frame = QImage(map.data, GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info),
                          GST_VIDEO_INFO_PLANE_STRIDE(&info, 0), QImage::Format_RGB32)
                       .copy();
    gst_buffer_unmap(buffer, &map);
    std::weak_ptr<FrameOutlet> weak = outlet;
    onGuiThread([weak, frame = std::move(frame)] {
        auto outlet = weak.lock();
        if (!outlet) {
            return;
        }
        // Cleared before the sink draws, so the streaming thread can prepare the next picture
        // meanwhile. The sink is tested again because it may have been removed while this job
        // waited in the queue.
        outlet->inFlight = false;
        if (outlet->sink) {
            outlet->sink(frame);
        }
    });
}

void setOutletSink(const std::shared_ptr<FrameOutlet>& outlet,
                   std::function<void(const QImage&)> sink) {
    // GUI thread, like the job in offerFrame that calls the sink; that is why the function itself
    // needs no lock and just this flag is atomic.
    outlet->wanted = static_cast<bool>(sink);
    outlet->sink = std::move(sink);
}

// --- captured tracks ------------------------------------------------------------------------

// What a captured track hands out: its samples go to every connection sender that carries it.
struct TrackHub {
    // Guards consumers and caps, which the GUI thread changes through attach and detach while the
    // capture thread walks them for each sample.
    std::mutex mutex;
    QList<GstElement*> consumers; // app sources of senders, each with a reference
    // The format of the latest samples, with a reference of its own, kept for consumers that join
    // later. Null until the first sample has arrived.
    GstCaps* caps = nullptr;
    // Read once per sample by the capture thread, so switching the track off takes effect with the
    // next sample and needs no lock.
    std::atomic<bool> enabled{true};
    bool video = false;
    std::shared_ptr<FrameOutlet> outlet = std::make_shared<FrameOutlet>();

    ~TrackHub() {
        for (GstElement* consumer : std::as_const(consumers)) {
            gst_object_unref(consumer);
        }
        if (caps) {
            gst_caps_unref(caps);
        }
    }

    void attach(GstElement* source) {
        std::lock_guard lock(mutex);
        // A source that joins a running track needs the format before its first buffer. If no
        // sample has come yet, onCapturedSample sets it on all consumers together with the first
        // one.
        if (caps) {
            gst_app_src_set_caps(GST_APP_SRC(source), caps);
        }
        consumers.append(GST_ELEMENT(gst_object_ref(source)));
    }

    void detach(GstElement* source) {
        std::lock_guard lock(mutex);
        // The reference is released just when the source was in the list, so detaching one that
        // was not attached is harmless. Pushes happen under the same lock: once this returns, the
        // capture thread sends nothing more to the source.
        if (consumers.removeOne(source)) {
            gst_object_unref(source);
        }
    }
};

struct HubHandle {
    // Owned by the app sink's callbacks, which delete it when they are dropped. Until then it
    // keeps the hub alive, whatever happens to the track object.
    std::shared_ptr<TrackHub> hub;
};

GstFlowReturn onCapturedSample(GstAppSink* sink, gpointer data) {
    const auto& hub = static_cast<HubHandle*>(data)->hub;
    GstSample* sample = gst_app_sink_pull_sample(sink);
    // No sample means that the stream ended or the sink is being stopped.
    if (!sample) {
        return GST_FLOW_EOS;
    }
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstCaps* caps = gst_sample_get_caps(sample);
    const bool enabled = hub->enabled.load();
    {
        // The lock spans the format change and the pushes, so a consumer cannot join between them
        // and get a buffer without its format.
        std::lock_guard lock(hub->mutex);
        // Caps are compared by content, since samples may carry equal caps in different objects.
        // Consumers are told just when the format really differs.
        if (caps && (!hub->caps || !gst_caps_is_equal(caps, hub->caps))) {
            gst_caps_replace(&hub->caps, caps);
            for (GstElement* consumer : std::as_const(hub->consumers)) {
                gst_app_src_set_caps(GST_APP_SRC(consumer), caps);
            }
        }
        for (GstElement* consumer : std::as_const(hub->consumers)) {
            GstBuffer* copy = nullptr;
            if (enabled) {
                // Each consumer needs a buffer object of its own: its timestamps are rewritten
                // below, and the push gives it away.
                copy = gst_buffer_copy(buffer);
            } else {
                // A disabled track keeps sending, silent or black, as browsers do.
                copy = gst_buffer_new_allocate(nullptr, gst_buffer_get_size(buffer), nullptr);
                // Zero bytes are silence in S16LE and black in BGRx. Size and duration stay those
                // of the real buffer, so 10 ms of mono sound at 48000 Hz remain 960 bytes.
                gst_buffer_memset(copy, 0, 0, gst_buffer_get_size(buffer));
                GST_BUFFER_DURATION(copy) = GST_BUFFER_DURATION(buffer);
            }
            // The connection's pipeline runs on its own clock: it stamps the buffer on arrival.
            GST_BUFFER_PTS(copy) = GST_CLOCK_TIME_NONE;
            GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
            // The app source takes over the reference to the copy, so it is not released here.
            gst_app_src_push_buffer(GST_APP_SRC(consumer), copy);
        }
    }
    // The user's own preview follows the switch differently from the peer: while the track is
    // disabled it gets no new frames, whereas the peer receives black ones.
    if (hub->video && enabled) {
        offerFrame(hub->outlet, sample);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

class GstCaptureTrack final : public MediaTrack {
public:
    GstCaptureTrack(QString kind, GstElement* source) : _kind(std::move(kind)) {
        _hub->video = _kind == QLatin1String("video");
        _pipeline = gst_pipeline_new(nullptr);
        // Turns the floating reference into one that this track owns and stop() releases.
        gst_object_ref_sink(_pipeline);
        ++openPipelineCount;
        try {
            GstElement* sink = makeElement("appsink");
            // Both branches convert whatever the device delivers into one fixed format: 640 × 480
            // BGRx pictures, which offerFrame can wrap directly, or 48000 Hz mono S16LE sound.
            // Senders can thus change tracks of a kind without a new format.
            if (_hub->video) {
                addChain(GST_BIN(_pipeline),
                         {source, makeElement("queue"), makeElement("videoconvert"),
                          makeElement("videoscale"),
                          makeCapsFilter("video/x-raw,format=BGRx,width=640,height=480,"
                                         "pixel-aspect-ratio=1/1"),
                          sink});
                // At most two pictures wait in the sink and older ones give way, so a busy
                // consumer gets recent pictures instead of a growing delay.
                g_object_set(sink, "max-buffers", 2, "drop", TRUE, nullptr);
            } else {
                addChain(GST_BIN(_pipeline),
                         {source, makeElement("queue"), makeElement("audioconvert"),
                          makeElement("audioresample"),
                          makeCapsFilter("audio/x-raw,format=S16LE,layout=interleaved,rate=48000,"
                                         "channels=1"),
                          sink});
            }
            // Samples are passed on as soon as they arrive. Waiting for the clock, as a player
            // would, would add delay for nothing, since the timestamps are removed before sending.
            g_object_set(sink, "sync", FALSE, nullptr);
            GstAppSinkCallbacks callbacks{};
            callbacks.new_sample = &onCapturedSample;
            gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new HubHandle{_hub},
                                       [](gpointer data) { delete static_cast<HubHandle*>(data); });
            // Catches a device that refuses at once. The constructor then throws, and getUserMedia
            // passes the error on to its caller.
            if (gst_element_set_state(_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
                throw StateError(_hub->video ? QStringLiteral("无法打开摄像头")
                                             : QStringLiteral("无法打开麦克风"));
            }
        } catch (...) {
            // The destructor does not run for an object whose constructor throws, so the pipeline
            // is closed and the counter lowered here.
            stop();
            throw;
        }
    }
    ~GstCaptureTrack() override { stop(); }

    QString kind() const override { return _kind; }
    bool enabled() const override { return _hub->enabled.load(); }
    void setEnabled(bool enabled) override { _hub->enabled = enabled; }
    void stop() override {
        // The null pipeline marks a stopped track, so the stream's release, the destructor and the
        // constructor's error path can all call this without counting the pipeline down twice.
        if (!_pipeline) {
            return;
        }
        // An element must be in the NULL state before its last reference goes. The change also
        // ends the capture thread, so no sample arrives afterwards. The hub stays, and senders can
        // still detach from it.
        gst_element_set_state(_pipeline, GST_STATE_NULL);
        gst_object_unref(_pipeline);
        _pipeline = nullptr;
        --openPipelineCount;
    }
    QCoro::Task<void> switchCamera() override {
        // Desktop cameras do not come in front and back pairs.
        throw StateError(QStringLiteral("没有可切换的摄像头"));
        // Not reached, but it makes the function a coroutine, so the error appears when the task
        // is awaited and not out of the call itself.
        co_return;
    }

    const std::shared_ptr<TrackHub>& hub() const { return _hub; }

private:
    QString _kind;
    GstElement* _pipeline = nullptr;
    std::shared_ptr<TrackHub> _hub = std::make_shared<TrackHub>();
};

class GstLocalStream final : public MediaStream {
public:
    explicit GstLocalStream(QList<std::shared_ptr<GstCaptureTrack>> tracks)
        : _tracks(std::move(tracks)) {}
    ~GstLocalStream() override { release(); }

    QString id() const override { return _id; }
    QList<std::shared_ptr<MediaTrack>> audioTracks() const override {
        return tracksOf(QStringLiteral("audio"));
    }
    QList<std::shared_ptr<MediaTrack>> videoTracks() const override {
        return tracksOf(QStringLiteral("video"));
    }
    void setVideoSink(std::function<void(const QImage&)> sink) override {
        for (const auto& track : _tracks) {
            if (track->kind() == QLatin1String("video")) {
                setOutletSink(track->hub()->outlet, std::move(sink));
                // The first video track takes the sink. It was moved away, so the loop must not go
                // on to another track.
                return;
            }
        }
    }
    void release() override {
        for (const auto& track : std::as_const(_tracks)) {
            // The display is cut off before the track stops, so a frame that is already queued for
            // the GUI thread finds no sink. The capture ends even if someone else still holds the
            // track.
            setOutletSink(track->hub()->outlet, {});
            track->stop();
        }
    }

private:
    QList<std::shared_ptr<MediaTrack>> tracksOf(const QString& kind) const {
        QList<std::shared_ptr<MediaTrack>> result;
        for (const auto& track : _tracks) {
            if (track->kind() == kind) {
                result.append(track);
            }
        }
        return result;
    }

    QString _id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QList<std::shared_ptr<GstCaptureTrack>> _tracks;
};

// --- remote tracks --------------------------------------------------------------------------

struct FlowCounters {
    // The counters are raised on streaming threads and read by flow() on the GUI side. Sound is
    // counted in single samples over all channels, pictures in decoded frames.
    std::atomic<qint64> audioSamples{0};
    std::atomic<qint64> audibleSamples{0};
    std::atomic<qint64> videoFrames{0};
    // The two sent counters count buffers that leave the app source, before encoding, so audioSent
    // is not comparable with audioSamples.
    std::atomic<qint64> audioSent{0};
    std::atomic<qint64> videoSent{0};
};

// Shared between a remote track and the streaming thread that decodes it.
struct RemoteTrackState {
    // Gates the picture in onRemoteFrame. For sound the mute property of the volume element does
    // the work.
    std::atomic<bool> enabled{true};
    GstElement* volume = nullptr; // audio: mutes playback; holds a reference
    GstElement* output = nullptr; // audio: the element that plays it; holds a reference
    std::shared_ptr<FrameOutlet> outlet = std::make_shared<FrameOutlet>();
    ~RemoteTrackState() {
        if (volume) {
            gst_object_unref(volume);
        }
        if (output) {
            gst_object_unref(output);
        }
    }
};

// One change of the element that plays a remote audio track, made while nothing flows.
struct OutputSwap {
    // Each of the four pointers owns a reference, so the elements survive until the probe has run,
    // even if the connection closes first.
    GstElement* pipeline;
    GstElement* volume;
    GstElement* old;
    GstElement* next;
    ~OutputSwap() {
        for (GstElement* element : {pipeline, volume, old, next}) {
            gst_object_unref(element);
        }
    }
};

GstPadProbeReturn swapOutput(GstPad*, GstPadProbeInfo*, gpointer data) {
    auto* swap = static_cast<OutputSwap*>(data);
    gst_element_unlink(swap->volume, swap->old);
    // The old output is stopped before it leaves the bin, since the bin's reference goes with the
    // removal and an element must not be freed while it runs. The swap's own reference lasts until
    // the destructor.
    gst_element_set_state(swap->old, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(swap->pipeline), swap->old);
    gst_bin_add(GST_BIN(swap->pipeline), swap->next);
    if (gst_element_link(swap->volume, swap->next)) {
        gst_element_sync_state_with_parent(swap->next);
    }
    // The probe does its work once. Removing it also runs the destroy function, which deletes the
    // swap and its references.
    return GST_PAD_PROBE_REMOVE;
}

// Plays the track on `next` (a new element) from now on. GUI thread.
void replaceOutput(RemoteTrackState& state, GstElement* pipeline, GstElement* next) {
    // A video track has no such elements, and a closed connection has no pipeline. The new element
    // then belongs to nobody: sinking its floating reference and dropping it frees it.
    if (!state.volume || !state.output || !pipeline) {
        gst_object_unref(gst_object_ref_sink(next));
        return;
    }
    // The reference in state.output moves into the swap without being raised; the line after gives
    // the state a new one to the next element. Two quick changes therefore chain properly: the
    // second swap's old element is the first one's next.
    auto* swap = new OutputSwap{GST_ELEMENT(gst_object_ref(pipeline)),
                                GST_ELEMENT(gst_object_ref(state.volume)), state.output,
                                GST_ELEMENT(gst_object_ref_sink(next))};
    state.output = GST_ELEMENT(gst_object_ref(next));
    GstPad* pad = gst_element_get_static_pad(state.volume, "src");
    // An idle probe runs when no buffer is passing the pad: at once on this thread if the pad is
    // idle, otherwise on the streaming thread after the current buffer. Relinking in the middle of
    // a push would break the stream.
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_IDLE, &swapOutput, swap,
                      [](gpointer data) { delete static_cast<OutputSwap*>(data); });
    gst_object_unref(pad);
}

struct ConnectionCore;

// The output the user chose for calls, shared by the engine and its connections. GUI thread.
struct AudioRoute {
    QString deviceId; // empty: the engine's default output
    QString label;
    // A new element that plays on the chosen output; null when it cannot be made.
    std::function<GstElement*()> make;
    // Connections enter themselves when they are made. The list is weak, so it keeps none alive,
    // and setAudioOutput drops the entries that are gone or closed.
    QList<std::weak_ptr<ConnectionCore>> connections;
};

class GstRemoteTrack final : public MediaTrack {
public:
    GstRemoteTrack(QString kind, std::shared_ptr<RemoteTrackState> state)
        : _kind(std::move(kind)), _state(std::move(state)) {}

    QString kind() const override { return _kind; }
    bool enabled() const override { return _state->enabled.load(); }
    void setEnabled(bool enabled) override {
        _state->enabled = enabled;
        if (_state->volume) {
            // Muting happens behind the decoder, so a muted track still decodes, and
            // countDecodedAudio still counts its samples.
            g_object_set(_state->volume, "mute", enabled ? FALSE : TRUE, nullptr);
        }
    }
    void stop() override {
        // Silences or hides the track without taking its branch apart: the connection owns those
        // elements and keeps receiving into them.
        setEnabled(false);
        setOutletSink(_state->outlet, {});
    }
    QCoro::Task<void> switchCamera() override {
        throw StateError(QStringLiteral("远端画面不能切换摄像头"));
        co_return;
    }
    const std::shared_ptr<RemoteTrackState>& state() const { return _state; }

private:
    QString _kind;
    std::shared_ptr<RemoteTrackState> _state;
};

class GstRemoteStream final : public MediaStream {
public:
    explicit GstRemoteStream(QString id) : _id(std::move(id)) {}

    QString id() const override { return _id; }
    QList<std::shared_ptr<MediaTrack>> audioTracks() const override {
        return tracksOf(QStringLiteral("audio"));
    }
    QList<std::shared_ptr<MediaTrack>> videoTracks() const override {
        return tracksOf(QStringLiteral("video"));
    }
    void setVideoSink(std::function<void(const QImage&)> sink) override {
        // Kept as well as passed on, because the sink may be set before a video track has arrived;
        // add() then applies it.
        _sink = sink;
        for (const auto& track : std::as_const(_tracks)) {
            if (track->kind() == QLatin1String("video")) {
                setOutletSink(track->state()->outlet, std::move(sink));
                return;
            }
        }
    }
    // The stream belongs to its connection; releasing it only stops the frames.
    void release() override { setVideoSink({}); }

    void add(std::shared_ptr<GstRemoteTrack> track) {
        _tracks.append(track);
        // The track is already in the list, so a count of one means that it is the first video
        // track. A second one does not take the display away from it.
        if (_sink && track->kind() == QLatin1String("video") && videoTracks().size() == 1) {
            setOutletSink(track->state()->outlet, _sink);
        }
    }

private:
    QList<std::shared_ptr<MediaTrack>> tracksOf(const QString& kind) const {
        QList<std::shared_ptr<MediaTrack>> result;
        for (const auto& track : _tracks) {
            if (track->kind() == kind) {
                result.append(track);
            }
        }
        return result;
    }

    QString _id;
    QList<std::shared_ptr<GstRemoteTrack>> _tracks;
    std::function<void(const QImage&)> _sink;
};

// Decoded remote audio: counted, and louder samples counted apart.
GstPadProbeReturn countDecodedAudio(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* counters = static_cast<FlowCounters*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstMapInfo map;
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        // The caps filter behind the decoder forces S16LE, which makes this cast valid.
        // Interleaved channels count one by one: 20 ms of stereo at 48000 Hz are 960 × 2 = 1920
        // samples.
        const auto* samples = reinterpret_cast<const qint16*>(map.data);
        const qint64 count = static_cast<qint64>(map.size / sizeof(qint16));
        qint64 audible = 0;
        for (qint64 i = 0; i < count; ++i) {
            // A sample counts as audible above 300 of a possible 32767, roughly one percent of
            // full scale. So 300 is still quiet and 301 is audible, which keeps faint noise out of
            // the count.
            if (samples[i] > 300 || samples[i] < -300) {
                ++audible;
            }
        }
        gst_buffer_unmap(buffer, &map);
        counters->audioSamples += count;
        counters->audibleSamples += audible;
    }
    return GST_PAD_PROBE_OK;
}

struct RemoteVideoHandle {
    std::shared_ptr<RemoteTrackState> state;
    std::shared_ptr<FlowCounters> counters;
};

GstFlowReturn onRemoteFrame(GstAppSink* sink, gpointer data) {
    auto* handle = static_cast<RemoteVideoHandle*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) {
        return GST_FLOW_EOS;
    }
    // Counted before the enabled test, so the flow shows that pictures arrive even while the track
    // is switched off.
    ++handle->counters->videoFrames;
    if (handle->state->enabled.load()) {
        offerFrame(handle->state->outlet, sample);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

// --- the connection -------------------------------------------------------------------------

struct SenderSlot {
    QString kind;
    TransceiverDirection direction = TransceiverDirection::sendRecv;
    // Kept apart from source, since a track can be set before the offer has led to a sender chain;
    // buildSenders then attaches it.
    std::shared_ptr<MediaTrack> track;
    GstElement* source = nullptr; // the app source feeding the encoder, once built
};

GstWebRTCRTPTransceiverDirection toGst(TransceiverDirection direction) {
    // There is no default branch, so a compiler can warn when a direction is added to the enum.
    // sendRecv leaves the switch for the return below.
    switch (direction) {
    case TransceiverDirection::sendOnly:
        return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY;
    case TransceiverDirection::recvOnly:
        return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY;
    case TransceiverDirection::inactive:
        return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE;
    case TransceiverDirection::sendRecv:
        break;
    }
    return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV;
}

PeerConnectionState fromGst(GstWebRTCPeerConnectionState state) {
    switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
        return PeerConnectionState::connecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
        return PeerConnectionState::connected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
        return PeerConnectionState::disconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
        return PeerConnectionState::failed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
        return PeerConnectionState::closed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW:
        break;
    }
    return PeerConnectionState::newState;
}

class GstPeerConnection;

// The GUI-side state of a connection. GStreamer's callbacks hold it weakly, so a callback
// that arrives after the connection is gone finds nothing to act on.
struct ConnectionCore {
    // Cleared when the connection object is destroyed. A queued job may still lock the core after
    // that, so it tests this pointer before it calls a handler.
    GstPeerConnection* owner = nullptr;
    GstElement* pipeline = nullptr;
    // Borrowed: the pipeline owns webrtcbin, so both pointers are reset together in close().
    GstElement* webrtc = nullptr;
    QString audioOutput;
    QList<std::shared_ptr<SenderSlot>> senders;
    // Indexed by m-line, like remoteStreamIds; readOffer fills both in step.
    QStringList remoteMids;
    QList<QStringList> remoteStreamIds; // per m-line, from the offer's msid attributes
    bool remoteDescriptionSet = false;
    bool closed = false;
    // One breakdown can show up both as a bus error and as a connection state; with this flag the
    // owner hears of the failure once.
    bool failedReported = false;
    QHash<QString, std::shared_ptr<GstRemoteStream>> remoteStreams;
    QList<std::shared_ptr<RemoteTrackState>> audioStates;
    std::shared_ptr<AudioRoute> route;
    // Waits for replies of webrtcbin. The coroutines own them, and close() fails those that are
    // still there, as no reply may come from a stopped pipeline.
    QList<std::weak_ptr<PendingBase>> pending;
    std::shared_ptr<FlowCounters> counters = std::make_shared<FlowCounters>();

    void remember(const std::shared_ptr<PendingBase>& waiting) {
        // Finished waits are cleared out with each new one, so the list does not grow over a long
        // connection.
        pending.erase(std::remove_if(pending.begin(), pending.end(),
                                     [](const auto& weak) { return weak.expired(); }),
                      pending.end());
        pending.append(waiting);
    }
};

struct CoreHandle {
    std::weak_ptr<ConnectionCore> core;
    // The counters and the output's name are copied into the handle, because the streaming thread
    // that reads them must not touch the core.
    std::shared_ptr<FlowCounters> counters;
    QString audioOutput;
};

void buildReceiveBranch(GstElement* webrtc, GstPad* pad, CoreHandle* handle);

class GstRtpSenderImpl final : public RtpSender {
public:
    GstRtpSenderImpl(std::weak_ptr<ConnectionCore> core, std::shared_ptr<SenderSlot> slot)
        : _core(std::move(core)), _slot(std::move(slot)) {}

    QCoro::Task<void> replaceTrack(std::shared_ptr<MediaTrack> track) override {
        auto core = _core.lock();
        if (!core || core->closed) {
            throw StateError(kClosed);
        }
        auto* capture = dynamic_cast<GstCaptureTrack*>(track.get());
        // Null is allowed and leaves the sender without a source of samples. A track has to be one
        // captured by this engine and of the sender's kind, because the encoder chain is built for
        // one format.
        if (track && (!capture || track->kind() != _slot->kind)) {
            throw StateError(QStringLiteral("轨道不能用于此发送端"));
        }
        // The encoder chain and its app source stay as they are and just the feeding hub changes,
        // so no new offer is needed. Before the chain exists the track is merely stored.
        if (_slot->source) {
            if (auto* old = dynamic_cast<GstCaptureTrack*>(_slot->track.get())) {
                old->hub()->detach(_slot->source);
            }
            if (capture) {
                capture->hub()->attach(_slot->source);
            }
        }
        _slot->track = std::move(track);
        co_return;
    }

private:
    std::weak_ptr<ConnectionCore> _core;
    std::shared_ptr<SenderSlot> _slot;
};

struct SentCounter {
    std::shared_ptr<FlowCounters> counters;
    bool video;
};

GstPadProbeReturn countSent(GstPad*, GstPadProbeInfo*, gpointer data) {
    // Sits on the app source's output, so it shows that captured media enters the chain, not that
    // the peer got it.
    auto* sent = static_cast<SentCounter*>(data);
    ++(sent->video ? sent->counters->videoSent : sent->counters->audioSent);
    return GST_PAD_PROBE_OK;
}

struct OfferedCodec {
    int payload = -1;
    int mline = -1;
};

// The first payload of the offer's m-line that we can send: Opus for audio, VP8 for video.
OfferedCodec findCodec(const GstSDPMessage* offer, const QString& kind, QList<int>& claimed) {
    // The comparison below ignores case, since offers usually spell the name in lower case,
    // "opus".
    const char* wanted = kind == QLatin1String("video") ? "VP8" : "OPUS";
    for (guint index = 0; index < gst_sdp_message_medias_len(offer); ++index) {
        const GstSDPMedia* media = gst_sdp_message_get_media(offer, index);
        // An m-line serves one transceiver. With two audio senders, the second skips the line that
        // the first has claimed and takes the next one.
        if (claimed.contains(int(index)) ||
            kind != QString::fromUtf8(gst_sdp_media_get_media(media))) {
            continue;
        }
        for (guint format = 0; format < gst_sdp_media_formats_len(media); ++format) {
            const int payload = atoi(gst_sdp_media_get_format(media, format));
            // The caps join the payload number with its codec description from the offer. The name
            // read from them points into the caps, so the comparison has to come before the
            // release.
            GstCaps* caps = gst_sdp_media_get_caps_from_media(media, payload);
            if (!caps) {
                continue;
            }
            const gchar* name =
                gst_structure_get_string(gst_caps_get_structure(caps, 0), "encoding-name");
            const bool match = name && g_ascii_strcasecmp(name, wanted) == 0;
            gst_caps_unref(caps);
            if (match) {
                claimed.append(int(index));
                return {payload, int(index)};
            }
        }
    }
    return {};
}

class GstPeerConnection final : public PeerConnection {
public:
    GstPeerConnection(const PeerConnectionConfiguration& configuration,
                      const GstWebRtcEngineOptions& options, std::shared_ptr<AudioRoute> route) {
        _core->owner = this;
        _core->route = std::move(route);
        if (_core->route) {
            // Lets a later change of output reach the tracks of this connection.
            _core->route->connections.append(_core);
        }
        _core->audioOutput = options.audioOutput;
        _core->pipeline = gst_pipeline_new(nullptr);
        gst_object_ref_sink(_core->pipeline);
        ++openPipelineCount;
        _core->webrtc = makeElement("webrtcbin");
        gst_bin_add(GST_BIN(_core->pipeline), _core->webrtc);
        // All media share one transport, so there is a single set of candidates to negotiate.
        g_object_set(_core->webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
        for (const QString& server : configuration.iceServers) {
            if (server.startsWith(QLatin1String("stun:"))) {
                const QByteArray url = "stun://" + server.mid(5).toUtf8();
                g_object_set(_core->webrtc, "stun-server", url.constData(), nullptr);
            }
        }
        // Addresses given here replace the agent's own search for local interfaces. With an empty
        // list the agent finds them itself.
        if (!options.localAddresses.isEmpty()) {
            GObject* agent = nullptr;
            g_object_get(_core->webrtc, "ice-agent", &agent, nullptr);
            for (const QString& address : options.localAddresses) {
                gboolean added = FALSE;
                g_signal_emit_by_name(agent, "add-local-ip-address", address.toUtf8().constData(),
                                      &added);
            }
            g_object_unref(agent);
        }

        // Each handler owns its copy of the handle: GLib frees it only once the handler is
        // disconnected and no longer running, which may be after close() on another thread.
        auto connect = [this, &options](const char* signal, GCallback callback) {
            // The handler ids are kept so that close() can disconnect them. The handle holds the
            // core weakly, so a registered handler does not keep a dropped connection alive.
            _handlers.append(g_signal_connect_data(
                _core->webrtc, signal, callback,
                new CoreHandle{_core, _core->counters, options.audioOutput},
                [](gpointer data, GClosure*) { delete static_cast<CoreHandle*>(data); },
                GConnectFlags(0)));
        };
        // The handlers are in place before the pipeline starts below, so no early state change or
        // pad is missed.
        connect("on-ice-candidate", G_CALLBACK(&GstPeerConnection::onIceCandidateGst));
        connect("notify::ice-gathering-state", G_CALLBACK(&GstPeerConnection::onGatheringState));
        connect("notify::connection-state", G_CALLBACK(&GstPeerConnection::onConnectionStateGst));
        connect("pad-added", G_CALLBACK(&GstPeerConnection::onPadAdded));

        GstBus* bus = gst_element_get_bus(_core->pipeline);
        // A sync handler is called on the thread that posts the message. No loop reads this bus,
        // so messages must be dealt with there or they would pile up.
        gst_bus_set_sync_handler(
            bus, &GstPeerConnection::onBusMessage, new std::weak_ptr<ConnectionCore>(_core),
            [](gpointer data) { delete static_cast<std::weak_ptr<ConnectionCore>*>(data); });
        gst_object_unref(bus);
        if (gst_element_set_state(_core->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            // The destructor will not run once the constructor throws, so the pipeline and the
            // handlers are taken down here.
            close();
            throw StateError(QStringLiteral("无法建立媒体连接"));
        }
    }

    ~GstPeerConnection() override {
        close();
        // Other holders, such as a job on its way, may keep the core a little longer; from here on
        // they find it closed and without an owner.
        _core->owner = nullptr;
    }

    std::shared_ptr<RtpSender> addTransceiver(const QString& kind,
                                              TransceiverDirection direction) override {
        if (_core->closed) {
            throw StateError(kClosed);
        }
        if (kind != QLatin1String("audio") && kind != QLatin1String("video")) {
            throw StateError(QStringLiteral("不支持的媒体类型 %1").arg(kind));
        }
        // Just a record for now. The elements are built when the offer arrives, because the
        // payload number they must send with comes from it. The sender returned can already take a
        // track.
        auto slot = std::make_shared<SenderSlot>();
        slot->kind = kind;
        slot->direction = direction;
        _core->senders.append(slot);
        return std::make_shared<GstRtpSenderImpl>(_core, slot);
    }

    QCoro::Task<void> setRemoteDescription(SessionDescription description) override {
        // A reference in the coroutine's frame: the connection object may be destroyed while this
        // waits, and the code after the wait still reads the core.
        auto core = _core;
        if (core->closed) {
            throw StateError(kClosed);
        }
        if (description.type != QLatin1String("offer")) {
            throw StateError(QStringLiteral("只能应答对方发来的邀请"));
        }
        GstSDPMessage* sdp = parseSdp(description.sdp);
        try {
            // Stream names and mids are read first, so they are known when the first pad arrives.
            // The senders follow before webrtcbin sees the offer, so that their transceivers exist
            // when it matches them to the m-lines.
            readOffer(*core, sdp);
            buildSenders(*core, sdp);
        } catch (...) {
            // Until applyDescription takes it, the message belongs to this function.
            gst_sdp_message_free(sdp);
            throw;
        }
        co_await applyDescription(core, GST_WEBRTC_SDP_TYPE_OFFER, sdp, "set-remote-description");
        if (core->closed) {
            throw StateError(kClosed);
        }
        core->remoteDescriptionSet = true;
    }

    QCoro::Task<SessionDescription> createAnswer() override {
        auto core = _core;
        if (core->closed) {
            throw StateError(kClosed);
        }
        if (!core->remoteDescriptionSet) {
            throw StateError(QStringLiteral("还没有收到对方的邀请"));
        }
        auto waiting = std::make_shared<PendingText>();
        // Registered before the request goes out, so that close() can end the wait at whatever
        // moment it comes.
        core->remember(waiting);
        g_signal_emit_by_name(core->webrtc, "create-answer", nullptr,
                              promiseFor(waiting, "answer"));
        co_await PendingAwaiter{waiting.get()};
        QString sdp = waiting->take();
        co_return SessionDescription{QStringLiteral("answer"), sdp};
    }

    QCoro::Task<void> setLocalDescription(SessionDescription description) override {
        auto core = _core;
        if (core->closed) {
            throw StateError(kClosed);
        }
        if (description.type != QLatin1String("answer")) {
            throw StateError(QStringLiteral("只能应答对方发来的邀请"));
        }
        co_await applyDescription(core, GST_WEBRTC_SDP_TYPE_ANSWER, parseSdp(description.sdp),
                                  "set-local-description");
    }

    QCoro::Task<void> addIceCandidate(IceCandidate candidate) override {
        if (_core->closed) {
            throw StateError(kClosed);
        }
        if (!_core->remoteDescriptionSet) {
            throw StateError(QStringLiteral("还没有收到对方的邀请"));
        }
        int index = candidate.sdpMLineIndex.value_or(-1);
        // The m-line index has precedence and the mid is the fallback. An unknown mid gives -1 and
        // is refused by the range check below.
        if (index < 0 && candidate.sdpMid) {
            index = int(_core->remoteMids.indexOf(*candidate.sdpMid));
        }
        // Comes before the test for empty text, so even the end marker must name an m-line of the
        // offer.
        if (index < 0 || index >= _core->remoteMids.size()) {
            throw FormatError(QStringLiteral("候选地址不属于这次通话"));
        }
        QString text = candidate.candidate.trimmed();
        // Accepts the SDP form of the line as well: "a=candidate:..." is cut to "candidate:...".
        if (text.startsWith(QLatin1String("a="))) {
            text = text.mid(2);
        }
        if (text.isEmpty()) {
            co_return; // the end of the peer's candidates
        }
        // A candidate has at least eight fields: foundation, component, transport, priority,
        // address, port, the word typ and the type. So "candidate:1 1 UDP 100 host 5000 typ host"
        // just passes.
        if (!text.startsWith(QLatin1String("candidate:")) ||
            text.split(QLatin1Char(' ')).size() < 8) {
            throw FormatError(QStringLiteral("候选地址格式错误"));
        }
        g_signal_emit_by_name(_core->webrtc, "add-ice-candidate", guint(index),
                              text.toUtf8().constData());
        co_return;
    }

    void close() override {
        auto core = _core;
        if (core->closed) {
            return;
        }
        // Set before anything is taken down: a second call returns at once, and jobs that run
        // later see a closed connection and do nothing.
        core->closed = true;
        for (const auto& slot : std::as_const(core->senders)) {
            if (auto* capture = dynamic_cast<GstCaptureTrack*>(slot->track.get());
                capture && slot->source) {
                // The capture outlives the connection, so its hub has to let go of this source
                // before the pipeline stops. Otherwise the capture thread would go on pushing into
                // it.
                capture->hub()->detach(slot->source);
            }
            slot->track.reset();
            if (slot->source) {
                gst_object_unref(slot->source);
                slot->source = nullptr;
            }
        }
        for (gulong handler : std::as_const(_handlers)) {
            // Disconnected before the pipeline stops, so that the shutdown itself is not reported
            // to the owner as a change of state.
            g_signal_handler_disconnect(core->webrtc, handler);
        }
        _handlers.clear();
        // Going to NULL waits for the streaming threads to end, after which the last reference may
        // go. The two pointers are then cleared, and replaceOutput takes a null pipeline as a sign
        // to do nothing.
        gst_element_set_state(core->pipeline, GST_STATE_NULL);
        gst_object_unref(core->pipeline);
        core->pipeline = nullptr;
        core->webrtc = nullptr;
        --openPipelineCount;
        for (const auto& stream : std::as_const(core->remoteStreams)) {
            stream->release();
        }
        // The elements that played remote sound go with the connection.
        for (const auto& state : std::exchange(core->audioStates, {})) {
            // The application may hold a remote track beyond the call, and with it this state.
            // Dropping the output here frees the sound device now; the volume element stays, so
            // setEnabled still works.
            if (state->output) {
                gst_object_unref(std::exchange(state->output, nullptr));
            }
        }
        // Comes last, with the list moved out first: fail() resumes a coroutine on the spot, and
        // that code may call back into this connection. It finds it completely closed and cannot
        // disturb the loop.
        const auto pending = std::exchange(core->pending, {});
        for (const auto& weak : pending) {
            if (auto waiting = weak.lock()) {
                waiting->fail(std::make_exception_ptr(StateError(kClosed)));
            }
        }
    }

    MediaFlow flow() const {
        // The counters belong to the core, so the numbers can still be read after close(). They
        // are loaded one after another and are not a snapshot of one instant.
        const auto& counters = *_core->counters;
        return MediaFlow{counters.audioSamples.load(), counters.audibleSamples.load(),
                         counters.videoFrames.load(), counters.audioSent.load(),
                         counters.videoSent.load()};
    }

private:
    static void readOffer(ConnectionCore& core, const GstSDPMessage* sdp) {
        core.remoteMids.clear();
        core.remoteStreamIds.clear();
        for (guint index = 0; index < gst_sdp_message_medias_len(sdp); ++index) {
            const GstSDPMedia* media = gst_sdp_message_get_media(sdp, index);
            const gchar* mid = gst_sdp_media_get_attribute_val(media, "mid");
            // An offer without mids still works: the line's position stands in, so the second
            // m-line is known as "1".
            core.remoteMids.append(mid ? QString::fromUtf8(mid) : QString::number(index));
            QStringList streams;
            auto take = [&streams](const QString& stream) {
                // The name "-" in an msid means that the track has no stream, and a name that is
                // given twice is listed once.
                if (!stream.isEmpty() && stream != QLatin1String("-") &&
                    !streams.contains(stream)) {
                    streams.append(stream);
                }
            };
            // A track may belong to several streams, with one msid attribute for each. The loop
            // asks for the next occurrence until there is none; "a=msid:stream track" gives
            // "stream".
            for (guint n = 0;; ++n) {
                const gchar* msid = gst_sdp_media_get_attribute_val_n(media, "msid", n);
                if (!msid) {
                    break;
                }
                take(QString::fromUtf8(msid).section(QLatin1Char(' '), 0, 0));
            }
            // Older offers name the stream only beside a source: "a=ssrc:1 msid:stream track".
            for (guint n = 0; streams.isEmpty(); ++n) {
                const gchar* ssrc = gst_sdp_media_get_attribute_val_n(media, "ssrc", n);
                if (!ssrc) {
                    break;
                }
                // Cuts off the source number: "1 msid:stream track" becomes "msid:stream track",
                // and the next lines take "stream" from it. The loop's condition ends the search
                // with the first name found.
                const QString value = QString::fromUtf8(ssrc).section(QLatin1Char(' '), 1);
                if (value.startsWith(QLatin1String("msid:"))) {
                    take(value.mid(5).section(QLatin1Char(' '), 0, 0));
                }
            }
            // A track without a stream id still plays: it joins the connection's own stream.
            if (streams.isEmpty()) {
                streams.append(QString::fromLatin1(kUnnamedStream));
            }
            core.remoteStreamIds.append(streams);
        }
    }

    // Each transceiver of ours takes the first m-line of its kind. What we send uses the
    // offer's own payload number, and the transceiver prefers exactly that codec, so the
    // answer names it even before the first captured sample arrives.
    static void buildSenders(ConnectionCore& core, const GstSDPMessage* sdp) {
        QList<int> claimed;
        for (const auto& slot : std::as_const(core.senders)) {
            // A slot that was built for an earlier offer keeps its source and is not built again.
            if (slot->source) {
                continue;
            }
            const OfferedCodec codec = findCodec(sdp, slot->kind, claimed);
            const bool video = slot->kind == QLatin1String("video");
            if (codec.payload < 0) {
                // Without VP8 an H.264 picture is still shown when it can be decoded here;
                // nothing of ours is sent on it (no H.264 encoder is used).
                if (video) {
                    receiveH264(core, sdp, claimed);
                }
                continue; // otherwise this transceiver stays unused
            }
            // The queue is limited by number of buffers, so the byte limit is switched off with 0:
            // one raw picture is already 640 × 480 × 4 = 1,228,800 bytes. The casts are needed,
            // because g_object_set reads its variadic arguments in the width of each property.
            GstElement* source = makeElement("appsrc");
            // A slow encoder drops the oldest captured buffers instead of piling them up.
            g_object_set(source, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE,
                         "max-buffers", guint64(video ? 3 : 50), "max-bytes", guint64(0),
                         "leaky-type", GST_APP_LEAKY_TYPE_DOWNSTREAM, nullptr);
            GstElement* payloader = makeElement(video ? "rtpvp8pay" : "rtpopuspay");
            QList<GstElement*> added;
            g_object_set(payloader, "pt", guint(codec.payload), nullptr);
            if (video) {
                GstElement* encoder = makeElement("vp8enc");
                // Tuned for a live call: a deadline of one microsecond asks for the fastest
                // encoding, at most 60 frames pass between key frames, so a lost picture recovers
                // soon, and the rate aims at 800,000 bits per second.
                g_object_set(encoder, "deadline", gint64(1), "cpu-used", 8, "keyframe-max-dist", 60,
                             "error-resilient", 1, "target-bitrate", 800000, nullptr);
                g_object_set(payloader, "picture-id-mode", 2, nullptr);
                addChain(GST_BIN(core.pipeline), {source, makeElement("videoconvert"),
                                                  makeElement("queue"), encoder, payloader});
            } else {
                added = addChain(GST_BIN(core.pipeline),
                                 {source, makeElement("audioconvert"), makeElement("audioresample"),
                                  makeElement("opusenc"), payloader});
            }
            // Requesting a sink pad makes webrtcbin create the transceiver that is read from the
            // pad below.
            GstPad* sinkPad = gst_element_request_pad_simple(core.webrtc, "sink_%u");
            GstPad* payloaderPad = gst_element_get_static_pad(payloader, "src");
            const bool linked = sinkPad && gst_pad_link(payloaderPad, sinkPad) == GST_PAD_LINK_OK;
            gst_object_unref(payloaderPad);
            if (!linked) {
                if (sinkPad) {
                    // On failure the pad's reference is dropped before the throw; the elements
                    // already belong to the pipeline and go with it.
                    gst_object_unref(sinkPad);
                }
                throw StateError(QStringLiteral("媒体管线无法连接"));
            }
            GstWebRTCRTPTransceiver* transceiver = nullptr;
            g_object_get(sinkPad, "transceiver", &transceiver, nullptr);
            gst_object_unref(sinkPad);
            if (transceiver) {
                // For Opus offered as payload 111 this gives
                // "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,payload=111".
                // 90000 is the RTP clock of video.
                const QByteArray preference =
                    QStringLiteral("application/x-rtp,media=%1,encoding-name=%2,clock-rate=%3,"
                                   "payload=%4")
                        .arg(slot->kind, video ? QStringLiteral("VP8") : QStringLiteral("OPUS"),
                             video ? QStringLiteral("90000") : QStringLiteral("48000"))
                        .arg(codec.payload)
                        .toUtf8();
                GstCaps* caps = gst_caps_from_string(preference.constData());
                g_object_set(transceiver, "direction", toGst(slot->direction), "codec-preferences",
                             caps, nullptr);
                gst_caps_unref(caps);
                gst_object_unref(transceiver);
            }
            GstPad* sent = gst_element_get_static_pad(source, "src");
            gst_pad_add_probe(sent, GST_PAD_PROBE_TYPE_BUFFER, &countSent,
                              new SentCounter{core.counters, video},
                              [](gpointer data) { delete static_cast<SentCounter*>(data); });
            gst_object_unref(sent);
            startAdded(added);
            // A second reference besides the pipeline's, because replaceTrack and the hub use the
            // source from outside. close() releases it.
            slot->source = GST_ELEMENT(gst_object_ref(source));
            if (auto* capture = dynamic_cast<GstCaptureTrack*>(slot->track.get())) {
                // Comes last, when the source is linked, so captured buffers do not enter an
                // unfinished chain. A slot without a track is fed once replaceTrack brings one.
                capture->hub()->attach(source);
            }
        }
    }

    // A receive-only transceiver for the offer's first video m-line with H.264, preferring
    // the payload in packetization mode 1; nothing when no H.264 decoder is installed.
    static void receiveH264(ConnectionCore& core, const GstSDPMessage* sdp, QList<int>& claimed) {
        // Without a decoder the line is left unclaimed and the picture is not accepted, which is
        // better than agreeing to one that cannot be shown.
        if (h264DecoderName().isEmpty()) {
            return;
        }
        GstCaps* chosen = nullptr;
        int mline = -1;
        // Stops at the first line that yields a payload, even if that is just the fallback; a
        // later line with mode 1 is not preferred over it.
        for (guint index = 0; index < gst_sdp_message_medias_len(sdp) && !chosen; ++index) {
            const GstSDPMedia* media = gst_sdp_message_get_media(sdp, index);
            if (claimed.contains(int(index)) ||
                QLatin1String(gst_sdp_media_get_media(media)) != QLatin1String("video")) {
                continue;
            }
            GstCaps* fallback = nullptr;
            for (guint format = 0; format < gst_sdp_media_formats_len(media); ++format) {
                const int payload = atoi(gst_sdp_media_get_format(media, format));
                GstCaps* caps = gst_sdp_media_get_caps_from_media(media, payload);
                if (!caps) {
                    continue;
                }
                GstStructure* structure = gst_caps_get_structure(caps, 0);
                const gchar* name = gst_structure_get_string(structure, "encoding-name");
                if (!name || g_ascii_strcasecmp(name, "H264") != 0) {
                    gst_caps_unref(caps);
                    continue;
                }
                // Caps taken from an SDP line carry a placeholder name. webrtcbin matches against
                // RTP caps, so the structure is renamed before it serves as a preference.
                gst_structure_set_name(structure, "application/x-rtp");
                const gchar* mode = gst_structure_get_string(structure, "packetization-mode");
                // Mode 1 ends the search in this line. With payloads 102 in mode 0 and 104 in mode
                // 1, the caps of 102 are held as the fallback first and released when 104 is
                // chosen.
                if (mode && QLatin1String(mode) == QLatin1String("1")) {
                    chosen = caps;
                    if (fallback) {
                        gst_caps_unref(fallback);
                        fallback = nullptr;
                    }
                    break;
                }
                if (!fallback) {
                    // The first H.264 payload without mode 1 is kept and further ones are
                    // released, so one set of caps at most is carried out of the loop.
                    fallback = caps;
                } else {
                    gst_caps_unref(caps);
                }
            }
            if (!chosen) {
                chosen = fallback;
            }
            if (chosen) {
                mline = int(index);
            }
        }
        if (!chosen) {
            return;
        }
        claimed.append(mline);
        // The offer's own feedback and extension fields stay out of the preference: webrtcbin
        // negotiates those itself.
        GstStructure* structure = gst_caps_get_structure(chosen, 0);
        for (const char* field : {"rtcp-fb-nack", "rtcp-fb-nack-pli", "rtcp-fb-ccm-fir",
                                  "rtcp-fb-goog-remb", "rtcp-fb-transport-cc"}) {
            gst_structure_remove_field(structure, field);
        }
        GstWebRTCRTPTransceiver* transceiver = nullptr;
        // Receive-only, with no app source: the slot's source stays null, so replaceTrack on it
        // merely stores the track. The returned reference is not needed, as webrtcbin holds the
        // transceiver itself.
        g_signal_emit_by_name(core.webrtc, "add-transceiver",
                              GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, chosen, &transceiver);
        gst_caps_unref(chosen);
        if (transceiver) {
            gst_object_unref(transceiver);
        }
    }

    // A promise whose reply resolves `waiting` on the GUI thread: with the SDP text of the
    // description in `field`, or with nothing; an error in the reply fails it.
    static GstPromise* promiseFor(const std::shared_ptr<PendingText>& waiting, const char* field) {
        struct Context {
            std::shared_ptr<PendingText> waiting;
            const char* field;
        };
        return gst_promise_new_with_change_func(
            [](GstPromise* promise, gpointer data) {
                auto* context = static_cast<Context*>(data);
                std::optional<QString> failure;
                QString text;
                // Called when the promise has changed, so the wait returns at once. A result other
                // than a reply means that webrtcbin dropped the request, for instance while
                // shutting down.
                if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
                    failure = QStringLiteral("媒体连接没有回应");
                } else if (const GstStructure* reply = gst_promise_get_reply(promise)) {
                    GError* error = nullptr;
                    // Errors arrive as a field inside an ordinary reply, so they must be looked
                    // for before the wanted description is.
                    if (gst_structure_has_field(reply, "error")) {
                        gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
                        failure = errorMessage(error, QStringLiteral("媒体协商失败"));
                        g_clear_error(&error);
                    } else if (context->field) {
                        GstWebRTCSessionDescription* description = nullptr;
                        gst_structure_get(reply, context->field,
                                          GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description,
                                          nullptr);
                        if (description) {
                            gchar* sdp = gst_sdp_message_as_text(description->sdp);
                            // Copied into a QString, since both the SDP text and the description
                            // are freed right after.
                            text = QString::fromUtf8(sdp);
                            g_free(sdp);
                            gst_webrtc_session_description_free(description);
                        } else {
                            failure = QStringLiteral("媒体协商失败");
                        }
                    }
                } else if (context->field) {
                    failure = QStringLiteral("媒体协商失败");
                }
                // This callback may run on a thread of webrtcbin. Resolving resumes the coroutine
                // directly, so it has to happen on the GUI thread.
                onGuiThread([waiting = context->waiting, failure, text] {
                    if (failure) {
                        waiting->fail(std::make_exception_ptr(StateError(*failure)));
                    } else {
                        waiting->resolve(text);
                    }
                });
            },
            new Context{waiting, field}, [](gpointer data) { delete static_cast<Context*>(data); });
    }

    static void onIceCandidateGst(GstElement*, guint mline, gchar* text, gpointer data) {
        auto* handle = static_cast<CoreHandle*>(data);
        // The text belongs to the signal's emission and is copied before the job is queued.
        onGuiThread([weak = handle->core, mline, text = QString::fromUtf8(text)] {
            auto core = weak.lock();
            if (!core || core->closed || !core->owner || !core->owner->onIceCandidate) {
                return;
            }
            IceCandidate candidate{text, std::nullopt, int(mline)};
            // The mid is added when the offer's list has this line, so the peer can place the
            // candidate by name or by index.
            if (int(mline) < core->remoteMids.size()) {
                candidate.sdpMid = core->remoteMids.at(int(mline));
            }
            core->owner->onIceCandidate(candidate);
        });
    }

    static void onGatheringState(GstElement* webrtc, GParamSpec*, gpointer data) {
        GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
        g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
        if (state != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) {
            return;
        }
        onGuiThread([weak = static_cast<CoreHandle*>(data)->core] {
            auto core = weak.lock();
            if (core && !core->closed && core->owner && core->owner->onIceCandidate) {
                // An empty candidate tells the owner that no more of ours will follow.
                core->owner->onIceCandidate(std::nullopt);
            }
        });
    }

    static void report(const std::weak_ptr<ConnectionCore>& weak, PeerConnectionState state) {
        onGuiThread([weak, state] {
            auto core = weak.lock();
            if (!core || core->closed || !core->owner) {
                return;
            }
            if (state == PeerConnectionState::failed) {
                // Just failures are filtered for repeats; other states pass through as often as
                // webrtcbin reports them.
                if (core->failedReported) {
                    return;
                }
                core->failedReported = true;
            }
            if (core->owner->onConnectionState) {
                core->owner->onConnectionState(state);
            }
        });
    }

    static void onConnectionStateGst(GstElement* webrtc, GParamSpec*, gpointer data) {
        GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
        // The notification carries no value, so the state is read here, on the notifying thread,
        // before it is posted.
        g_object_get(webrtc, "connection-state", &state, nullptr);
        report(static_cast<CoreHandle*>(data)->core, fromGst(state));
    }

    // A media error inside the connection ends it as a failed connection.
    static GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data) {
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            report(*static_cast<std::weak_ptr<ConnectionCore>*>(data), PeerConnectionState::failed);
        }
        // A handler that answers with DROP has to release the message itself.
        gst_message_unref(message);
        return GST_BUS_DROP;
    }

    // A description with no media line cannot carry a call. The caller owns the message.
    static GstSDPMessage* parseSdp(const QString& text) {
        GstSDPMessage* sdp = nullptr;
        gst_sdp_message_new(&sdp);
        const QByteArray bytes = text.toUtf8();
        // Text that parses but has no m-line is refused along with malformed text, and the message
        // is freed before the throw.
        if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(bytes.constData()),
                                         guint(bytes.size()), sdp) != GST_SDP_OK ||
            gst_sdp_message_medias_len(sdp) == 0) {
            gst_sdp_message_free(sdp);
            throw FormatError(QStringLiteral("会话描述格式错误"));
        }
        return sdp;
    }

    // Hands the message (owned from here on) to webrtcbin and waits for its promise.
    static QCoro::Task<void> applyDescription(std::shared_ptr<ConnectionCore> core,
                                              GstWebRTCSDPType type, GstSDPMessage* sdp,
                                              const char* signal) {
        auto waiting = std::make_shared<PendingText>();
        core->remember(waiting);
        // The description takes over the message, so freeing it below frees the SDP with it.
        GstWebRTCSessionDescription* description = gst_webrtc_session_description_new(type, sdp);
        g_signal_emit_by_name(core->webrtc, signal, description, promiseFor(waiting, nullptr));
        gst_webrtc_session_description_free(description);
        co_await PendingAwaiter{waiting.get()};
        // Called for its error: it throws when webrtcbin refused the description or the connection
        // closed meanwhile. The text is empty.
        waiting->take();
    }

    static void onPadAdded(GstElement* webrtc, GstPad* pad, gpointer data) {
        // The pads that buildSenders requests are announced here too, but they are sinks. Received
        // media comes out of source pads.
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) {
            return;
        }
        buildReceiveBranch(webrtc, pad, static_cast<CoreHandle*>(data));
    }

    friend void buildReceiveBranch(GstElement*, GstPad*, CoreHandle*);

    std::shared_ptr<ConnectionCore> _core = std::make_shared<ConnectionCore>();
    QList<gulong> _handlers;
};

// Runs on the streaming thread that announced the pad: decode what arrives, then tell the
// GUI thread about the new remote track.
void buildReceiveBranch(GstElement* webrtc, GstPad* pad, CoreHandle* handle) {
    GstCaps* caps = gst_pad_get_current_caps(pad);
    // A pad that has not yet been given a fixed format can still say which ones it allows, which
    // is enough to read the media kind and the codec.
    if (!caps) {
        caps = gst_pad_query_caps(pad, nullptr);
    }
    const GstStructure* structure = caps ? gst_caps_get_structure(caps, 0) : nullptr;
    const QString media =
        QString::fromUtf8(structure ? gst_structure_get_string(structure, "media") : "");
    const QString encoding =
        QString::fromUtf8(structure ? gst_structure_get_string(structure, "encoding-name") : "")
            .toUpper();
    // Both strings are copies by now, so they stay valid without the caps.
    if (caps) {
        gst_caps_unref(caps);
    }
    GstElement* parent = GST_ELEMENT(gst_element_get_parent(webrtc));
    if (!parent) {
        return;
    }
    GstBin* bin = GST_BIN(parent);
    auto state = std::make_shared<RemoteTrackState>();
    GstElement* first = nullptr;
    QList<GstElement*> added;
    QString kind;
    try {
        if (media == QLatin1String("audio") && encoding == QLatin1String("OPUS")) {
            kind = media;
            GstElement* decoder = makeElement("opusdec");
            GstElement* volume = makeElement("volume");
            GstElement* output = makeElement(handle->audioOutput.toUtf8().constData());
            // The queue at the head gives the branch a thread of its own, so decoding does not
            // hold up the thread that receives for the whole connection.
            first = makeElement("queue");
            added = addChain(bin, {first, makeElement("rtpopusdepay"), decoder,
                                   makeCapsFilter("audio/x-raw,format=S16LE"),
                                   makeElement("audioconvert"), makeElement("audioresample"),
                                   volume, output});
            GstPad* decoded = gst_element_get_static_pad(decoder, "src");
            // Placed right behind the decoder, ahead of conversion and volume, so it measures what
            // the peer sent. The plain pointer is valid as long as data flows: the core holds the
            // counters, and close() stops the pipeline before the core goes.
            gst_pad_add_probe(decoded, GST_PAD_PROBE_TYPE_BUFFER, &countDecodedAudio,
                              handle->counters.get(), nullptr);
            gst_object_unref(decoded);
            // Further references, because the GUI thread mutes the track and swaps its output from
            // outside the pipeline.
            state->volume = GST_ELEMENT(gst_object_ref(volume));
            state->output = GST_ELEMENT(gst_object_ref(output));
        } else if (media == QLatin1String("video") &&
                   (encoding == QLatin1String("VP8") ||
                    (encoding == QLatin1String("H264") && !h264DecoderName().isEmpty()))) {
            kind = media;
            GstElement* sink = makeElement("appsink");
            // Pictures are shown on arrival and stale ones are dropped, as on the capture side.
            g_object_set(sink, "sync", FALSE, "max-buffers", 2, "drop", TRUE, nullptr);
            first = makeElement("queue");
            if (encoding == QLatin1String("VP8")) {
                added = addChain(bin, {first, makeElement("rtpvp8depay"), makeElement("vp8dec"),
                                       makeElement("videoconvert"),
                                       makeCapsFilter("video/x-raw,format=BGRx"), sink});
            } else {
                added = addChain(bin, {first, makeElement("rtph264depay"), makeElement("h264parse"),
                                       makeElement(h264DecoderName().constData()),
                                       makeElement("videoconvert"),
                                       makeCapsFilter("video/x-raw,format=BGRx"), sink});
            }
            GstAppSinkCallbacks callbacks{};
            callbacks.new_sample = &onRemoteFrame;
            // The handle shares the state with the track, so frames that arrive after the
            // application has dropped its track still find valid data.
            gst_app_sink_set_callbacks(
                GST_APP_SINK(sink), &callbacks, new RemoteVideoHandle{state, handle->counters},
                [](gpointer data) { delete static_cast<RemoteVideoHandle*>(data); });
        } else {
            // Media that cannot be decoded here still needs somewhere to go; a pad left unlinked
            // would return an error upstream and could stop the other media of the bundled
            // connection.
            first = makeElement("fakesink");
            gst_bin_add(bin, first);
            added = {first};
        }
    } catch (const std::exception&) {
        // The exception ends here, because the caller is GStreamer's C code, which must not be
        // unwound. The track is then not announced.
        gst_object_unref(parent);
        return;
    }
    // Running before linked: data into a stopped element would halt the shared receive thread.
    startAdded(added);
    GstPad* input = gst_element_get_static_pad(first, "sink");
    gst_pad_link(pad, input);
    gst_object_unref(input);
    gst_object_unref(parent);
    // The sink for unusable media is in place, but there is no track to tell anyone about.
    if (kind.isEmpty()) {
        return;
    }

    int mline = -1;
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_object_get(pad, "transceiver", &transceiver, nullptr);
    if (transceiver) {
        guint index = G_MAXUINT;
        g_object_get(transceiver, "mlineindex", &index, nullptr);
        // The property holds the largest unsigned value until the transceiver has an m-line. Such
        // a track is announced without streams.
        mline = index == G_MAXUINT ? -1 : int(index);
        gst_object_unref(transceiver);
    }
    onGuiThread([weak = handle->core, kind, state, mline] {
        auto core = weak.lock();
        if (!core || core->closed) {
            return;
        }
        if (kind == QLatin1String("audio")) {
            // From here on setAudioOutput can reach the track, and close() releases its output.
            core->audioStates.append(state);
            // The branch starts on the default output; a chosen one takes over at once.
            if (core->route && !core->route->deviceId.isEmpty() && core->route->make) {
                if (GstElement* chosen = core->route->make()) {
                    replaceOutput(*state, core->pipeline, chosen);
                }
            }
        }
        auto track = std::make_shared<GstRemoteTrack>(kind, state);
        QList<std::shared_ptr<MediaStream>> streams;
        const QStringList ids = mline >= 0 && mline < core->remoteStreamIds.size()
                                    ? core->remoteStreamIds.at(mline)
                                    : QStringList{};
        for (const QString& id : ids) {
            // Tracks that name the same stream meet in one object: an audio and a video m-line
            // with the stream "a" give two onTrack calls with the same stream, which holds both
            // tracks by the second. Lines without a name share the unnamed one.
            auto& stream = core->remoteStreams[id];
            if (!stream) {
                stream = std::make_shared<GstRemoteStream>(id);
            }
            stream->add(track);
            streams.append(stream);
        }
        if (core->owner && core->owner->onTrack) {
            // Called after the track has joined its streams, so the handler can set a video sink
            // on the stream straight away.
            core->owner->onTrack(track, streams);
        }
    });
}

// --- the engine -----------------------------------------------------------------------------

class GstWebRtcEngine final : public WebRtcEngine {
public:
    explicit GstWebRtcEngine(GstWebRtcEngineOptions options) : _options(std::move(options)) {}

    QCoro::Task<std::unique_ptr<PeerConnection>>
    createPeerConnection(PeerConnectionConfiguration configuration) override {
        // Must come first: making elements needs an initialised GStreamer.
        _start();
        co_return std::make_unique<GstPeerConnection>(configuration, _options, _route);
    }

    QCoro::Task<QList<MediaDeviceInfo>> enumerateDevices() override {
        _start();
        co_return _options.devices->devices();
    }

    QCoro::Task<std::shared_ptr<MediaStream>>
    getUserMedia(CaptureConstraints constraints) override {
        if (!constraints.audioDeviceId && !constraints.videoFacingMode) {
            throw StateError(QStringLiteral("没有要采集的媒体"));
        }
        _start();
        const QList<MediaDeviceInfo> devices = _options.devices->devices();
        // Gives the named device if it is present, else the first of the kind, else an empty text.
        // With inputs a and b, asking for b gives b, and asking for a vanished c gives a.
        auto pick = [&](const QString& kind, const std::optional<QString>& id) -> QString {
            QString first;
            for (const MediaDeviceInfo& device : devices) {
                if (device.kind != kind) {
                    continue;
                }
                if (id && device.deviceId == *id) {
                    return device.deviceId;
                }
                if (first.isEmpty()) {
                    first = device.deviceId;
                }
            }
            // A named device that is gone is only a preference: take the first of its kind.
            return first;
        };
        // The ids are settled before a device is opened, so a missing camera is reported without
        // the microphone having been switched on.
        QList<std::pair<QString, QString>> wanted; // kind, device id
        if (constraints.audioDeviceId) {
            const QString id = pick(QStringLiteral("audioinput"), constraints.audioDeviceId);
            if (id.isEmpty()) {
                throw StateError(QStringLiteral("麦克风不可用"));
            }
            wanted.append({QStringLiteral("audio"), id});
        }
        if (constraints.videoFacingMode) {
            const QString id = pick(QStringLiteral("videoinput"), std::nullopt);
            if (id.isEmpty()) {
                throw StateError(QStringLiteral("摄像头不可用"));
            }
            wanted.append({QStringLiteral("video"), id});
        }
        QList<std::shared_ptr<GstCaptureTrack>> tracks;
        for (const auto& [kind, id] : wanted) {
            GstElement* source = _options.devices->createSource(id);
            if (!source) {
                throw StateError(kind == QLatin1String("video") ? QStringLiteral("无法打开摄像头")
                                                                : QStringLiteral("无法打开麦克风"));
            }
            // The track takes over the source. If the camera fails after the microphone was
            // opened, the exception destroys the list, and the microphone's track stops in its
            // destructor.
            tracks.append(std::make_shared<GstCaptureTrack>(kind, source));
        }
        co_return std::make_shared<GstLocalStream>(std::move(tracks));
    }

    bool setSpeakerphoneOn(bool) override { return false; }

    QList<MediaDeviceInfo> audioOutputs() override {
        // A list supplied with the options replaces Qt's. The label matters as much as the id,
        // since _makeOutput looks the output up by its label first.
        if (_options.audioOutputs) {
            return _options.audioOutputs();
        }
        QList<MediaDeviceInfo> outputs;
        for (const QAudioDevice& device : QMediaDevices::audioOutputs()) {
            outputs.append(MediaDeviceInfo{QStringLiteral("audiooutput"), device.description(),
                                           QString::fromUtf8(device.id())});
        }
        return outputs;
    }

    bool setAudioOutput(const QString& deviceId) override {
        _start();
        std::optional<MediaDeviceInfo> wanted;
        for (const MediaDeviceInfo& output : audioOutputs()) {
            if (output.deviceId == deviceId) {
                wanted = output;
            }
        }
        if (!wanted) {
            return false;
        }
        // make() reads the id and label from the route, so they are changed before the trial; this
        // copy brings the old ones back if the trial fails.
        const AudioRoute previous = *_route;
        _route->deviceId = wanted->deviceId;
        _route->label = wanted->label;
        // Made now, to know that the output can play before anything is switched.
        GstElement* probe = _route->make();
        if (!probe) {
            _route->deviceId = previous.deviceId;
            _route->label = previous.label;
            return false;
        }
        // The trial element was not added to a pipeline and not started; sinking its floating
        // reference and dropping it frees it.
        gst_object_unref(gst_object_ref_sink(probe));
        QList<std::weak_ptr<ConnectionCore>> live;
        for (const auto& weak : std::as_const(_route->connections)) {
            const auto core = weak.lock();
            if (!core || core->closed) {
                continue;
            }
            live.append(core);
            for (const auto& state : std::as_const(core->audioStates)) {
                // One new element for each track, since an element can sit in one pipeline at a
                // time. If none can be made, that track stays on its present output.
                if (GstElement* next = _route->make()) {
                    replaceOutput(*state, core->pipeline, next);
                }
            }
        }
        // Rebuilt from the connections that are still open. Those made later start on the default
        // output, and buildReceiveBranch moves their sound to the chosen one.
        _route->connections = live;
        return true;
    }

private:
    // GStreamer starts, reading its plugin registry, with the first call that needs it rather
    // than with the application.
    void _start() {
        // Initialisation belongs to the process, so another user of GStreamer may have done it
        // already.
        if (!gst_is_initialized()) {
            gst_init(nullptr, nullptr);
        }
        if (!_options.devices) {
            _options.devices = std::make_shared<GstMediaDevices>();
        }
    }

    // An element of GStreamer's device list with the output's name (the device monitor names
    // outputs as the sound server does, as Qt Multimedia does), else the sound server's own
    // sink for the identifier.
    GstElement* _makeOutput() {
        for (const MediaDeviceInfo& device : _options.devices->devices()) {
            // The ids of Qt and of GStreamer's device list are not compared; the label is what the
            // two have in common. If two outputs share a label, the first that can be made is
            // used.
            if (device.kind == QLatin1String("audiooutput") && device.label == _route->label) {
                if (GstElement* element = _options.devices->createSource(device.deviceId)) {
                    return element;
                }
            }
        }
        // Null when this plugin is not installed. setAudioOutput then restores the earlier choice
        // and answers false.
        GstElement* element = gst_element_factory_make("pulsesink", nullptr);
        if (element) {
            g_object_set(element, "device", _route->deviceId.toUtf8().constData(), nullptr);
        }
        return element;
    }

    GstWebRtcEngineOptions _options;
    std::shared_ptr<AudioRoute> _route = [this] {
        auto route = std::make_shared<AudioRoute>();
        route->make = [this] {
            return _makeOutput();
        };
        return route;
    }();
};

} // namespace

std::unique_ptr<WebRtcEngine> createGstWebRtcEngine(GstWebRtcEngineOptions options) {
    return std::make_unique<GstWebRtcEngine>(std::move(options));
}

MediaFlow mediaFlowOf(const PeerConnection& connection) {
    // A connection of another engine has no such counters, so it gives a default MediaFlow.
    if (const auto* ours = dynamic_cast<const GstPeerConnection*>(&connection)) {
        return ours->flow();
    }
    return {};
}

int openMediaPipelines() {
    return openPipelineCount.load();
}

} // namespace tav
