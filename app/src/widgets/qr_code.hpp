#pragma once

#include <QByteArray>
#include <QImage>
#include <QLabel>
#include <QPixmap>

namespace tav {

// The dark/light modules of the QR code of `data` (byte mode, error correction level M),
// row by row; `width` modules per side. Empty when the data does not fit a QR code.
struct QrMatrix {
    int width = 0;
    QByteArray dark; // one byte per module, 1 = dark

    static QrMatrix encode(const QByteArray& data);
    bool isEmpty() const { return width == 0; }
    bool at(int x, int y) const { return dark.at(y * width + x) != 0; }
};

// The code drawn on white in a square of `pixels`, every module the same whole number of
// pixels (so that scanners see sharp edges), centred with at least the four-module quiet
// zone around it.
QImage qrCodeImage(const QrMatrix& matrix, int pixels);

// A QR code of fixed logical size, drawn sharp at the screen's pixel ratio. Screen readers
// find it as a picture with its accessible name.
class QrCodeLabel : public QLabel {
public:
    QrCodeLabel(const QByteArray& data, int size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void render();

    QrMatrix _matrix;
    int _size;
    qreal _ratio = 0;
    QPixmap _picture;
};

} // namespace tav
