#include "widgets/qr_code.hpp"

#include <QPainter>
#include <QPixmap>
#include <qrencode.h>

#include <algorithm>
#include <memory>

namespace tav {

namespace {

constexpr int kQuietModules = 4;

} // namespace

QrMatrix QrMatrix::encode(const QByteArray& data) {
    QrMatrix matrix;
    if (data.isEmpty()) {
        return matrix;
    }
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(data.size()), reinterpret_cast<const unsigned char*>(data.data()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code || code->width <= 0) {
        return matrix;
    }
    matrix.width = code->width;
    matrix.dark.resize(qsizetype(code->width) * code->width);
    for (qsizetype i = 0; i < matrix.dark.size(); ++i) {
        // Bit 0 of each byte is the module's colour; the others describe its function.
        matrix.dark[i] = char(code->data[i] & 1);
    }
    return matrix;
}

QImage qrCodeImage(const QrMatrix& matrix, int pixels) {
    QImage image(pixels, pixels, QImage::Format_RGB32);
    image.fill(Qt::white);
    if (matrix.isEmpty()) {
        return image;
    }
    const int module = std::max(1, pixels / (matrix.width + 2 * kQuietModules));
    const int offset = (pixels - module * matrix.width) / 2;
    QPainter painter(&image);
    for (int y = 0; y < matrix.width; ++y) {
        for (int x = 0; x < matrix.width; ++x) {
            if (matrix.at(x, y)) {
                painter.fillRect(offset + x * module, offset + y * module, module, module,
                                 Qt::black);
            }
        }
    }
    return image;
}

QrCodeLabel::QrCodeLabel(const QByteArray& data, int size, QWidget* parent)
    : QLabel(parent), _matrix(QrMatrix::encode(data)), _size(size) {
    setFixedSize(size, size);
    render();
    // A label with a picture is what screen readers report as a graphic.
    setPixmap(_picture);
}

void QrCodeLabel::render() {
    _ratio = devicePixelRatioF();
    _picture = QPixmap::fromImage(qrCodeImage(_matrix, qRound(_size * _ratio)));
    _picture.setDevicePixelRatio(_ratio);
}

void QrCodeLabel::paintEvent(QPaintEvent*) {
    // On a screen of another pixel ratio the modules are drawn again instead of scaled.
    if (!qFuzzyCompare(_ratio, devicePixelRatioF())) {
        render();
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, _picture);
}

} // namespace tav
