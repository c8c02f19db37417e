/*
 * Captures a screen region on Linux and leaves it as a JPEG at the target path. The desktop portal
 * is asked over D-Bus first; its answer arrives as a signal on a request object, which a listener
 * records so that a coroutine can await it. Only when the portal cannot serve the request does
 * control pass to an installed command-line tool. Both routes end in the same JPEG conversion.
 * Failures travel back as error text, and no file with an empty text is taken as a cancel. The
 * capture object must outlive the task, since its coroutines use its members after suspending.
 */
#include "screens/chat/system_screenshot_capture.hpp"

#include <QCoroDBusPendingCall>
#include <QCoroProcess>
#include <QCoroSignal>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QUrl>
#include <QVariantMap>

#include <optional>

namespace tav {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenshotInterface = QStringLiteral("org.freedesktop.portal.Screenshot");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kRequestPathPrefix = QStringLiteral("/org/freedesktop/portal/desktop/request/");
// Starting the portal may take a while; the selection itself is waited for without a limit.
constexpr int kPortalCallTimeoutMs = 30000;
constexpr int kJpegQuality = 90;
constexpr uint kPortalSuccess = 0;
constexpr uint kPortalCancelled = 1;

// Collects the one answer of a portal request, or that the portal went away meanwhile.
class PortalRequestListener : public QObject {
    Q_OBJECT
public:
    std::optional<uint> response;
    QVariantMap results;
    bool portalGone = false;

    // The first event wins: a portal that leaves the bus after answering cannot turn a finished
    // selection into a failure.
    bool settled() const { return response.has_value() || portalGone; }

signals:
    void finished();

public slots:
    void onResponse(uint code, const QVariantMap& values) {
        if (settled()) {
            return;
        }
        response = code;
        results = values;
        emit finished();
    }
    void onPortalGone() {
        if (settled()) {
            return;
        }
        portalGone = true;
        emit finished();
    }
};

// Writes the picture at `source` as a JPEG at `target`.
ScreenshotResult writeJpeg(const QString& source, const QString& target) {
    QImageReader reader(source);
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull()) {
        return {false, QStringLiteral("截图文件无法读取：") + reader.errorString()};
    }
    if (image.hasAlphaChannel()) {
        // JPEG has no transparency: what was see-through becomes white, not black.
        QImage opaque(image.size(), QImage::Format_RGB32);
        opaque.fill(Qt::white);
        QPainter painter(&opaque);
        painter.drawImage(0, 0, image);
        painter.end();
        image = opaque;
    }
    QImageWriter writer(target, "jpeg");
    writer.setQuality(kJpegQuality);
    if (!writer.write(image)) {
        // A failed write may leave part of a file, and the chat flow takes a file at the target as
        // a capture.
        QFile::remove(target);
        return {false, QStringLiteral("截图无法保存：") + writer.errorString()};
    }
    return {true, {}};
}

// Whether `path` lies in the temporary directory, where a file handed over is ours to remove.
bool inTemporaryDirectory(const QString& path) {
    // Canonical paths resolve symbolic links and are empty for what does not exist, which counts
    // as outside. The added slash below keeps /tmp2 from matching /tmp.
    const QString temp = QDir(QDir::tempPath()).canonicalPath();
    const QString dir = QFileInfo(path).canonicalPath();
    return !temp.isEmpty() && !dir.isEmpty() && (dir == temp || dir.startsWith(temp + u'/'));
}

// `exitCode` stays -1 when the program did not start, and is meaningful only with
// `finishedNormally`.
struct ToolRun {
    bool started = false;
    bool finishedNormally = false;
    int exitCode = -1;
    QByteArray output;
    QString errorText;
};

// Takes its arguments by value so that they live in the coroutine frame and do not depend on the
// caller's strings after a suspension. Output is kept only on request, as for the region that
// slurp prints.
QCoro::Task<ToolRun> runTool(QString program, QStringList arguments, bool keepOutput) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    if (!keepOutput) {
        process.setStandardOutputFile(QProcess::nullDevice());
    }
    ToolRun run;
    if (!co_await qCoro(process).start()) {
        run.errorText = process.errorString();
        co_return run;
    }
    run.started = true;
    // The user selects the region meanwhile: no time limit.
    co_await qCoro(process).waitForFinished(-1);
    run.finishedNormally = process.exitStatus() == QProcess::NormalExit;
    run.exitCode = process.exitCode();
    if (keepOutput) {
        run.output = process.readAllStandardOutput();
    }
    run.errorText = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    // A crash without a message would otherwise pass for a cancel, which is recognised by its
    // empty text.
    if (!run.finishedNormally && run.errorText.isEmpty()) {
        run.errorText = QStringLiteral("截图工具异常退出");
    }
    co_return run;
}

// Each set lets the user draw a region and names `png` as the output. For gnome-screenshot and
// spectacle the path must directly follow -f or -o, whose value it is. grim is handled by the
// caller, as it needs a region first; a name without a branch here gets import's form.
QStringList toolArguments(const QString& tool, const QString& png) {
    if (tool == QLatin1String("gnome-screenshot")) {
        return {QStringLiteral("-a"), QStringLiteral("-f"), png};
    }
    if (tool == QLatin1String("spectacle")) {
        return {QStringLiteral("-b"), QStringLiteral("-n"), QStringLiteral("-r"),
                QStringLiteral("-o"), png};
    }
    if (tool == QLatin1String("scrot")) {
        return {QStringLiteral("-s"), QStringLiteral("-o"), png};
    }
    if (tool == QLatin1String("maim")) {
        return {QStringLiteral("-s"), png};
    }
    return {png}; // import
}

} // namespace

// The order is the order of preference. A new name also needs its arguments in toolArguments.
const QStringList& screenshotToolNames() {
    static const QStringList names{
        QStringLiteral("gnome-screenshot"),
        QStringLiteral("spectacle"),
        QStringLiteral("scrot"),
        QStringLiteral("maim"),
        QStringLiteral("grim"),
        QStringLiteral("import"),
    };
    return names;
}

SystemScreenshotCapture::SystemScreenshotCapture(QDBusConnection bus, QStringList toolPaths)
    : _bus(std::move(bus)), _toolPaths(std::move(toolPaths)) {}

QCoro::Task<ScreenshotResult> SystemScreenshotCapture::capture(QString targetPath) {
    QString portalError;
    switch (co_await _captureWithPortal(targetPath, &portalError)) {
    case PortalOutcome::Written:
        co_return ScreenshotResult{true, {}};
    case PortalOutcome::NotWritten:
        co_return ScreenshotResult{false, portalError};
    case PortalOutcome::Unavailable:
        break;
    }
    co_return co_await _captureWithTool(targetPath);
}

// Unavailable sends capture() on to the tools, while NotWritten ends the capture there.
// `errorText` points into the awaiting caller's frame and stays untouched on a cancel.
QCoro::Task<SystemScreenshotCapture::PortalOutcome>
SystemScreenshotCapture::_captureWithPortal(QString targetPath, QString* errorText) {
    if (!_bus.isConnected()) {
        co_return PortalOutcome::Unavailable;
    }
    // The portal names the request after the caller and the token; listening there before
    // asking means a quick answer is not missed.
    const QString token =
        QStringLiteral("tavelin") + QString::number(QRandomGenerator::global()->generate());
    // With the bus name ":1.42" and the token "tavelin7" the request path ends in
    // "/request/1_42/tavelin7".
    QString sender = _bus.baseService();
    if (sender.startsWith(u':')) {
        sender.remove(0, 1);
    }
    sender.replace(u'.', u'_');
    QString requestPath = kRequestPathPrefix + sender + u'/' + token;

    PortalRequestListener listener;
    const auto listen = [&](const QString& path) {
        // This string-based connection finds the slot by its signature, so the text and the slot's
        // parameters must change together.
        _bus.connect(kPortalService, path, kRequestInterface, QStringLiteral("Response"), &listener,
                     SLOT(onResponse(uint, QVariantMap)));
    };
    const auto stopListening = [&](const QString& path) {
        _bus.disconnect(kPortalService, path, kRequestInterface, QStringLiteral("Response"),
                        &listener, SLOT(onResponse(uint, QVariantMap)));
    };
    listen(requestPath);
    // Without the watcher, a portal that dies during the selection would leave the coroutine
    // waiting, as that wait has no limit.
    QDBusServiceWatcher watcher(kPortalService, _bus, QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, &listener,
                     &PortalRequestListener::onPortalGone);

    QDBusMessage request = QDBusMessage::createMethodCall(
        kPortalService, kPortalPath, kScreenshotInterface, QStringLiteral("Screenshot"));
    request << QString()
            << QVariantMap{{QStringLiteral("handle_token"), token},
                           {QStringLiteral("interactive"), true}};
    // This reply only hands over the request's path; the user's answer follows as the Response
    // signal. An error or a timeout here leads to the tools.
    const QDBusMessage reply = co_await _bus.asyncCall(request, kPortalCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        stopListening(requestPath);
        co_return PortalOutcome::Unavailable;
    }
    // Older portals chose the path themselves.
    const QString handle = reply.arguments().value(0).value<QDBusObjectPath>().path();
    if (!handle.isEmpty() && handle != requestPath && !listener.settled()) {
        stopListening(requestPath);
        requestPath = handle;
        listen(requestPath);
    }
    // The signal may already have fired during the call above, and it does not come a second time.
    if (!listener.settled()) {
        co_await qCoro(&listener, &PortalRequestListener::finished);
    }
    stopListening(requestPath);
    // `portalGone` is tested first because `response` holds no value then. A code other than 0 or
    // 1 counts as a portal that cannot do the job, so the tools get their turn.
    if (listener.portalGone ||
        (*listener.response != kPortalSuccess && *listener.response != kPortalCancelled)) {
        co_return PortalOutcome::Unavailable;
    }
    if (*listener.response == kPortalCancelled) {
        co_return PortalOutcome::NotWritten;
    }
    // A missing "uri" entry yields an empty address, which is not a local file and ends in the
    // error below.
    const QUrl uri(listener.results.value(QStringLiteral("uri")).toString());
    if (!uri.isLocalFile()) {
        *errorText = QStringLiteral("截图文件地址无效");
        co_return PortalOutcome::NotWritten;
    }
    const QString source = uri.toLocalFile();
    // Must run before the source is removed below, which happens whether or not the conversion
    // succeeded.
    const ScreenshotResult result = writeJpeg(source, targetPath);
    // A file elsewhere (the user's pictures folder) is the user's to keep.
    if (inTemporaryDirectory(source)) {
        QFile::remove(source);
    }
    if (!result.written) {
        *errorText = result.errorText;
        co_return PortalOutcome::NotWritten;
    }
    co_return PortalOutcome::Written;
}

// The first usable tool decides: its failure or cancel is returned, so the user is not asked to
// select again with the next one. The loop moves on only when a program is missing, or when grim
// is there without slurp.
QCoro::Task<ScreenshotResult> SystemScreenshotCapture::_captureWithTool(QString targetPath) {
    const QString png = targetPath + QStringLiteral(".capture.png");
    for (const QString& tool : screenshotToolNames()) {
        // With an empty `_toolPaths` Qt searches the PATH of the environment.
        const QString program = QStandardPaths::findExecutable(tool, _toolPaths);
        if (program.isEmpty()) {
            continue;
        }
        QStringList arguments;
        if (tool == QLatin1String("grim")) {
            // grim takes the region that slurp lets the user draw.
            const QString slurp =
                QStandardPaths::findExecutable(QStringLiteral("slurp"), _toolPaths);
            if (slurp.isEmpty()) {
                continue;
            }
            const ToolRun selection = co_await runTool(slurp, {}, true);
            const QString geometry = QString::fromLocal8Bit(selection.output).trimmed();
            if (!selection.started || !selection.finishedNormally || selection.exitCode != 0 ||
                geometry.isEmpty()) {
                co_return ScreenshotResult{false, selection.errorText};
            }
            arguments = {QStringLiteral("-g"), geometry, png};
        } else {
            arguments = toolArguments(tool, png);
        }
        const ToolRun run = co_await runTool(program, arguments, false);
        // A missing file has size 0, so a tool that exits with 0 without saving is not taken for a
        // success.
        const bool produced = QFileInfo(png).size() > 0;
        if (run.started && run.finishedNormally && run.exitCode == 0 && produced) {
            const ScreenshotResult result = writeJpeg(png, targetPath);
            QFile::remove(png);
            co_return result;
        }
        QFile::remove(png);
        // A selection left without a complaint is a cancel.
        co_return ScreenshotResult{false, run.errorText};
    }
    // Reached only when no listed tool was usable. The last field lets the chat flow suggest
    // installing one instead of reporting a failed capture.
    co_return ScreenshotResult{false, QStringLiteral("没有可用的截图工具"), true};
}

} // namespace tav

#include "system_screenshot_capture.moc"
