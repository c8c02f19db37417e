#pragma once

// The contract between the client and a conference media page: the page reports its state as
// JSON events on the "TavelinCall" channel, and the client drives it through a small script
// bridge. The web view that shows the page lives in the screens; this side only knows how to
// run a script text in it.

#include <QString>
#include <functional>
#include <optional>

namespace tav {

// One state report of a conference page.
struct JitsiMediaEvent {
    QString type;
    std::optional<QString> message;
    std::optional<int> count;
    std::optional<bool> value;

    // Accepts only a JSON object whose "type" is a text; "message" must be a text or null,
    // "count" an integer or null, "value" a boolean or null. Anything else throws
    // FormatError("Invalid Jitsi media event").
    static JitsiMediaEvent fromJson(const QString& text);

    bool operator==(const JitsiMediaEvent&) const = default;
};

// The text a call screen shows for the message of a conference page's event: a browser's
// exception name ("NotFoundError", "NotReadableError", ...) anywhere in it becomes the client's
// own words for what went wrong with the microphone or, when the text speaks of the camera,
// the camera ("没有找到麦克风", "摄像头被其他程序占用", ...); other texts are kept.
QString callMediaErrorText(const QString& message);

// What the page reports about the microphone: "microphone-unavailable" means the page joined
// to listen only.
inline constexpr const char* kMicrophoneUnavailableEvent = "microphone-unavailable";
// The line call screens show while the page listens only.
inline constexpr const char16_t* kListenOnlyText = u"麦克风不可用，当前仅可收听";

// Script bridge of one conference page. Several consumers may share one controller; the view
// attaches its script runner while it shows the page and detaches it when it goes. Without a
// view every command does nothing.
class JitsiMediaController {
public:
    using ScriptRunner = std::function<void(const QString& script)>;

    // `owner` identifies the view, so that a view going away never detaches a newer one.
    void attach(const void* owner, ScriptRunner runner);
    void detach(const void* owner);
    bool hasView() const { return static_cast<bool>(_runner); }

    void leave();
    void setMuted(bool muted);
    void setCameraEnabled(bool enabled);
    void switchCamera();
    // Plays the conference on the output of this name (as the system lists it; empty: the
    // default output). The page answers with an "audio-output" event.
    void setAudioOutput(const QString& outputName);

    // "window.tavelinCall?.<method>(<argument>);"
    static QString script(const QString& method, const QString& argument = {});

private:
    void _run(const QString& method, const QString& argument);

    const void* _owner = nullptr;
    ScriptRunner _runner;
};

} // namespace tav
