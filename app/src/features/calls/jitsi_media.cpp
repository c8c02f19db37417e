/*
 * Carries the two directions between a conference page and the client. Page events arrive as JSON
 * and are checked member by member before use, and exception names in their messages can be turned
 * into readable text. Commands go the other way as short scripts, handed to whichever runner was
 * attached last.
 */
#include "features/calls/jitsi_media.hpp"

#include "core/errors.hpp"
#include "core/json_reader.hpp"

#include <QRegularExpression>
#include <nlohmann/json.hpp>

namespace tav {

namespace {

[[noreturn]] void invalidEvent() {
    throw FormatError(QStringLiteral("Invalid Jitsi media event"));
}

} // namespace

QString callMediaErrorText(const QString& message) {
    // The last alternative takes any capitalised name, so "TypeError" matches as well and ends at
    // the general text below. A bare "Error" does not match, because at least one letter must come
    // before it, and such a message is returned unchanged.
    static const QRegularExpression exceptionName(QStringLiteral(
        "\\b(NotFound|DevicesNotFound|Overconstrained|ConstraintNotSatisfied|NotReadable|"
        "TrackStart|Abort|NotAllowed|PermissionDenied|Security|[A-Z][A-Za-z]*)Error\\b"));
    const QRegularExpressionMatch match = exceptionName.match(message);
    if (!match.hasMatch()) {
        return message;
    }
    // The whole message is searched, not just the exception name: "NotReadableError: Could not
    // start video source" is reported as a busy camera. Without such a word the microphone is
    // assumed.
    const bool camera = message.contains(QStringLiteral("摄像头")) ||
                        message.contains(QLatin1String("camera"), Qt::CaseInsensitive) ||
                        message.contains(QLatin1String("video"), Qt::CaseInsensitive);
    const QString name = match.captured(1);
    if (name == QLatin1String("NotFound") || name == QLatin1String("DevicesNotFound") ||
        name == QLatin1String("Overconstrained") ||
        name == QLatin1String("ConstraintNotSatisfied")) {
        return camera ? QStringLiteral("没有找到摄像头") : QStringLiteral("没有找到麦克风");
    }
    if (name == QLatin1String("NotReadable") || name == QLatin1String("TrackStart") ||
        name == QLatin1String("Abort")) {
        return camera ? QStringLiteral("摄像头被其他程序占用")
                      : QStringLiteral("麦克风被其他程序占用");
    }
    if (name == QLatin1String("NotAllowed") || name == QLatin1String("PermissionDenied") ||
        name == QLatin1String("Security")) {
        return camera ? QStringLiteral("没有使用摄像头的权限")
                      : QStringLiteral("没有使用麦克风的权限");
    }
    return camera ? QStringLiteral("无法打开摄像头") : QStringLiteral("无法打开麦克风");
}

// Parse failures and wrong member types all end in the same FormatError. A null optional member
// counts as absent, and unknown members are ignored.
JitsiMediaEvent JitsiMediaEvent::fromJson(const QString& text) {
    json::Json object;
    try {
        object = json::parse(text.toUtf8());
    } catch (const FormatError&) {
        invalidEvent();
    }
    if (!object.is_object())
        invalidEvent();
    const auto type = object.find("type");
    if (type == object.end() || !type->is_string())
        invalidEvent();

    JitsiMediaEvent event;
    event.type = json::fromStd(type->get<std::string>());
    if (const auto it = object.find("message"); it != object.end() && !it->is_null()) {
        if (!it->is_string())
            invalidEvent();
        event.message = json::fromStd(it->get<std::string>());
    }
    if (const auto it = object.find("count"); it != object.end() && !it->is_null()) {
        if (!it->is_number_integer())
            invalidEvent();
        const auto count = it->get<std::int64_t>();
        // Checked before narrowing: 4294967296 would otherwise turn into 0 on the cast.
        if (count < std::numeric_limits<int>::min() || count > std::numeric_limits<int>::max())
            invalidEvent();
        event.count = static_cast<int>(count);
    }
    if (const auto it = object.find("value"); it != object.end() && !it->is_null()) {
        if (!it->is_boolean())
            invalidEvent();
        event.value = it->get<bool>();
    }
    return event;
}

// A newer view simply replaces the older one, with no need for the older to detach first.
void JitsiMediaController::attach(const void* owner, ScriptRunner runner) {
    _owner = owner;
    _runner = std::move(runner);
}

// If view A attaches, then view B, a late detach from A finds B as owner and changes nothing.
void JitsiMediaController::detach(const void* owner) {
    if (owner != _owner)
        return;
    _owner = nullptr;
    _runner = nullptr;
}

// `argument` is pasted in as script source, so callers must pass a finished literal or nothing.
// The `?.` skips the call while the page has no tavelinCall object. Both places are filled in a
// single pass, so a "%1" inside the argument stays as it is.
QString JitsiMediaController::script(const QString& method, const QString& argument) {
    return QStringLiteral("window.tavelinCall?.%1(%2);").arg(method, argument);
}

// A command given while no runner is attached is dropped, not queued, so a mute set then does not
// reach a view attached later.
void JitsiMediaController::_run(const QString& method, const QString& argument) {
    if (_runner)
        _runner(script(method, argument));
}

// Exceptions from the runner stop here, unlike in the other commands, which pass them on to the
// caller.
void JitsiMediaController::leave() {
    try {
        _run(QStringLiteral("leave"), {});
    } catch (...) {
        // Leaving is best effort: the page may already be gone.
    }
}

void JitsiMediaController::setMuted(bool muted) {
    _run(QStringLiteral("setMuted"), muted ? QStringLiteral("true") : QStringLiteral("false"));
}

void JitsiMediaController::setCameraEnabled(bool enabled) {
    _run(QStringLiteral("setCameraEnabled"),
         enabled ? QStringLiteral("true") : QStringLiteral("false"));
}

void JitsiMediaController::switchCamera() {
    _run(QStringLiteral("switchCamera"), {});
}

// An empty name still becomes an argument, the two-character literal "", rather than an empty
// argument list.
void JitsiMediaController::setAudioOutput(const QString& outputName) {
    // The name as a JSON text: quotes, backslashes and line ends cannot leave the argument.
    _run(QStringLiteral("setAudioOutput"),
         QString::fromStdString(json::Json(outputName.toStdString()).dump()));
}

} // namespace tav
