#pragma once

#include <QImage>
#include <QWidget>

namespace tav {

// Shows the latest frame of a video stream: scaled to cover the widget or to fit inside it,
// optionally mirrored and with rounded corners.
class VideoFrameView : public QWidget {
public:
    enum class Fit { cover, contain };
    explicit VideoFrameView(Fit fit, QWidget* parent = nullptr);

    void setFrame(const QImage& frame);
    void clear();
    void setMirrored(bool mirrored);
    void setCornerRadius(int radius);
    const QImage& frame() const { return _frame; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Fit _fit;
    QImage _frame;
    bool _mirrored = false;
    int _radius = 0;
};

} // namespace tav
