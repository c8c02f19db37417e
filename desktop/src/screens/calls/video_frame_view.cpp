/*
 * Paints the latest frame of a video stream over a dark background. The setters only store state
 * and schedule a repaint; paintEvent() combines frame, fit, mirroring and corner radius.
 */
#include "screens/calls/video_frame_view.hpp"

#include <QPainter>
#include <QPainterPath>

namespace tav {

VideoFrameView::VideoFrameView(Fit fit, QWidget* parent) : QWidget(parent), _fit(fit) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void VideoFrameView::setFrame(const QImage& frame) {
    _frame = frame;
    update();
}

void VideoFrameView::clear() {
    _frame = QImage();
    update();
}

void VideoFrameView::setMirrored(bool mirrored) {
    if (_mirrored != mirrored) {
        _mirrored = mirrored;
        update();
    }
}

void VideoFrameView::setCornerRadius(int radius) {
    _radius = radius;
    update();
}

void VideoFrameView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (_radius > 0) {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), _radius, _radius);
        painter.setClipPath(clip);
    }
    painter.fillRect(rect(), QColor(0x22, 0x26, 0x2C));
    if (_frame.isNull()) {
        return;
    }
    const QSize scaled = _frame.size().scaled(
        size(), _fit == Fit::cover ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    // Covering can exceed the widget, so negative offsets cut both sides evenly: an 800×400 frame
    // in a 200×200 widget becomes 400×200 at x = -100, while containing gives 200×100 at y = 50.
    QRect target(QPoint((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled);
    // Maps x to width - x, which leaves the centred target where it was.
    if (_mirrored) {
        painter.translate(width(), 0);
        painter.scale(-1, 1);
    }
    painter.drawImage(target, _frame);
}

} // namespace tav
