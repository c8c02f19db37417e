/*
 * Turns a region capture into a sent chat file, with the user's consent in between. One coroutine
 * awaits the capture into its own temporary directory, checks the file found there, shows it in a
 * modal dialog and awaits the sender. The waits and the dialog run events that may destroy the
 * chat pane, so it is held through a QPointer and tested again after them. Outcomes reach the user
 * as short notices; a cancel stays silent.
 */
#include "screens/chat/screenshot_capture.hpp"

#include "core/theme.hpp"
#include "screens/chat/system_screenshot_capture.hpp"
#include "widgets/plain_text.hpp"

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>

namespace tav {

namespace {

constexpr int kPreviewMaxWidth = 760;
constexpr int kPreviewMaxHeight = 520;

const QString kCaptureFailed = QStringLiteral("截图失败，请检查系统的屏幕录制权限");
const QString kTooLarge = QStringLiteral("截图为空或超过 10 MB，请缩小选区重试");
const QString kSent = QStringLiteral("截图已发送");
const QString kSendFailed = QStringLiteral("截图发送失败，请稍后重试");
const QString kCannotCapture = QStringLiteral("无法截图，请检查系统的屏幕录制权限");
const QString kNoTool =
    QStringLiteral("没有可用的截图工具，请安装 gnome-screenshot（或 spectacle、scrot）");

} // namespace

// The caller owns the result and must keep it alive while a flow awaits its capture, since
// ScreenshotFlow holds only a raw pointer.
std::unique_ptr<ScreenshotCapture> systemScreenshotCapture() {
    return std::make_unique<SystemScreenshotCapture>(QDBusConnection::sessionBus());
}

// A UTC argument is converted first, so the name shows the user's clock. The quoted 'T' is literal
// text in Qt's format.
QString screenshotFileName(const QDateTime& localTime) {
    // ISO 8601 up to the whole seconds, with "-" for ":", which file systems refuse.
    return QStringLiteral("截图-") +
           localTime.toLocalTime().toString(QStringLiteral("yyyy-MM-dd'T'HH-mm-ss")) +
           QStringLiteral(".jpg");
}

// Blocks the caller in a nested event loop until the user decides. Cancel, Escape and closing the
// window give false, and so does the destruction of `parent`.
bool confirmImageSend(QWidget* parent, const QString& title, const QImage& image) {
    const VornTheme& theme = VornTheme::current();
    // On the heap: the dialog goes with its parent if that closes while it is shown.
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("image-send-dialog"));
    dialog->setWindowTitle(title);
    dialog->setModal(true);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(16);
    auto* heading = plainLabel(title);
    heading->setObjectName(QStringLiteral("image-send-title"));
    heading->setStyleSheet(QStringLiteral("font-size: 17px; font-weight: 700; color: %1;")
                               .arg(theme.titleForeground.name()));
    column->addWidget(heading);
    if (!image.isNull()) {
        auto* picture = plainLabel();
        picture->setObjectName(QStringLiteral("image-send-picture"));
        // A picture that fits keeps its size, so small ones are not blown up. For 1920 × 1080 the
        // width is the limit, which gives 760 × 427.
        const QSize shown =
            image.size().boundedTo(QSize(kPreviewMaxWidth, kPreviewMaxHeight)) == image.size()
                ? image.size()
                : image.size().scaled(kPreviewMaxWidth, kPreviewMaxHeight, Qt::KeepAspectRatio);
        // The pixmap holds device pixels while the label is sized in logical ones: at a ratio of
        // 2, a 760 × 427 preview is rendered at 1520 × 854 and stays sharp.
        const qreal ratio = dialog->devicePixelRatioF();
        QPixmap pixmap = QPixmap::fromImage(
            image.scaled(shown * ratio, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        pixmap.setDevicePixelRatio(ratio);
        picture->setPixmap(pixmap);
        picture->setFixedSize(shown);
        picture->setAccessibleName(title);
        column->addWidget(picture, 0, Qt::AlignHCenter);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("取消"));
    cancel->setObjectName(QStringLiteral("image-send-cancel"));
    auto* send = new QPushButton(QStringLiteral("发送"));
    send->setObjectName(QStringLiteral("image-send-confirm"));
    send->setProperty("role", "primary");
    send->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(send);
    column->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(send, &QPushButton::clicked, dialog, &QDialog::accept);
    send->setFocus();

    const int result = dialog->exec();
    // The parent took the dialog with it during exec(), so there is nothing left to delete.
    if (!dialog) {
        return false;
    }
    delete dialog.data();
    return result == QDialog::Accepted;
}

QCoro::Task<void> runScreenshotFlow(ScreenshotFlow flow) {
    const QPointer<QWidget> pane(flow.pane);
    const auto notice = [&](const QString& text) {
        if (pane && flow.notice) {
            flow.notice(text);
        }
    };
    // Removed with everything in it when the flow ends, however it ends.
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/vorn-screenshot-XXXXXX"));
    try {
        if (!dir.isValid() || flow.capture == nullptr) {
            notice(kCannotCapture);
            co_return;
        }
        const QString path = dir.filePath(QStringLiteral("screenshot.jpg"));
        const ScreenshotResult result = co_await flow.capture->capture(path);
        if (!pane) {
            co_return;
        }
        const QFileInfo file(path);
        // The file's presence decides, not `result.written`. `noTool` is tested before the error
        // text because a result without tools may carry both.
        if (!file.exists()) {
            // A cancelled selection has nothing to say.
            if (result.noTool) {
                notice(kNoTool);
            } else if (!result.errorText.trimmed().isEmpty()) {
                notice(kCaptureFailed);
            }
            co_return;
        }
        // Exactly 10485760 bytes still pass.
        if (file.size() <= 0 || file.size() > kScreenshotMaxBytes) {
            notice(kTooLarge);
            co_return;
        }
        // A picture that does not decode is still offered; the dialog then shows no picture.
        QImageReader reader(path);
        reader.setAutoTransform(true);
        const QImage image = reader.read();
        const bool confirmed = flow.confirm
                                   ? flow.confirm(pane, image)
                                   : confirmImageSend(pane, QStringLiteral("发送截图？"), image);
        if (!confirmed || !pane) {
            co_return;
        }
        // `dir` lives in the coroutine frame, so the file stays on disk while the sender is
        // awaited. The name carries the time of sending, not of the capture.
        const bool sent =
            co_await flow.sendFile(path, screenshotFileName(QDateTime::currentDateTime()));
        notice(sent ? kSent : kSendFailed);
    } catch (...) {
        notice(kCannotCapture);
    }
}

} // namespace tav
