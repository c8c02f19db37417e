#pragma once

// Taking a screenshot of a region the user selects, and the chat's flow around it: size rules,
// the confirmation, sending, and the temporary files.

#include <QCoroTask>
#include <QDateTime>
#include <QImage>
#include <QString>
#include <functional>
#include <memory>

class QWidget;

namespace tav {

// What the capture did. A cancelled selection writes no file and has an empty error text.
struct ScreenshotResult {
    bool written = false; // a file exists at the target
    QString errorText;    // the tool's complaint, empty when none
    bool noTool = false;  // neither the portal nor any screenshot tool is there
};

// The interactive region capture of the desktop. The Linux one asks the desktop portal first
// and then the usual screenshot tools.
class ScreenshotCapture {
public:
    virtual ~ScreenshotCapture() = default;
    // Lets the user select a region and writes it as a JPEG file at `targetPath`.
    virtual QCoro::Task<ScreenshotResult> capture(QString targetPath) = 0;
};

std::unique_ptr<ScreenshotCapture> systemScreenshotCapture();

// The largest screenshot offered for sending.
inline constexpr qint64 kScreenshotMaxBytes = 10 * 1024 * 1024;

// Asks "发送截图？" (or `title`) with the picture (at most 760 × 520); true on "发送".
// Tests replace it through ScreenshotFlow::confirm.
bool confirmImageSend(QWidget* parent, const QString& title, const QImage& image);

// The chat pane's screenshot: capture into a fresh "vorn-screenshot-" directory, check the
// file, confirm, send as "截图-<local time>.jpg", report in a notice, remove the directory.
struct ScreenshotFlow {
    QWidget* pane = nullptr; // the flow stops quietly when the pane is gone after the capture
    ScreenshotCapture* capture = nullptr;
    std::function<QCoro::Task<bool>(QString path, QString name)> sendFile;
    std::function<void(const QString& text)> notice;
    // Null: confirmImageSend.
    std::function<bool(QWidget* parent, const QImage& image)> confirm;
};
QCoro::Task<void> runScreenshotFlow(ScreenshotFlow flow);

// "截图-" + local time "yyyy-MM-ddTHH-mm-ss" + ".jpg".
QString screenshotFileName(const QDateTime& localTime);

} // namespace tav
