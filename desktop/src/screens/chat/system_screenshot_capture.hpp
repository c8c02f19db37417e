#pragma once

// The desktop's region capture: the screenshot portal on the session bus, then the first
// screenshot tool that is installed.

#include "screens/chat/screenshot_capture.hpp"

#include <QDBusConnection>
#include <QStringList>

namespace tav {

// The tools tried when the portal is missing or fails, in order; the first one found runs.
// Each writes a PNG file at the path given as its last argument.
const QStringList& screenshotToolNames();

class SystemScreenshotCapture : public ScreenshotCapture {
public:
    // `toolPaths` are the directories searched for the tools; empty means the PATH.
    SystemScreenshotCapture(QDBusConnection bus, QStringList toolPaths = {});

    QCoro::Task<ScreenshotResult> capture(QString targetPath) override;

private:
    enum class PortalOutcome { Written, NotWritten, Unavailable };
    QCoro::Task<PortalOutcome> _captureWithPortal(QString targetPath, QString* errorText);
    QCoro::Task<ScreenshotResult> _captureWithTool(QString targetPath);

    QDBusConnection _bus;
    QStringList _toolPaths;
};

} // namespace tav
