// Renders the application's vector icon into the square PNG sizes of the icon theme.
// usage: render_icon INPUT.svg OUTPUT_DIR NAME SIZE... writes OUTPUT_DIR/SIZExSIZE/NAME.png

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

int main(int argc, char** argv) {
    // Five counts the program name, the three fixed arguments and at least one size.
    if (argc < 5) {
        std::fprintf(stderr, "usage: render_icon INPUT.svg OUTPUT_DIR NAME SIZE...\n");
        return 2;
    }
    QSvgRenderer renderer{QString::fromLocal8Bit(argv[1])};
    if (!renderer.isValid()) {
        std::fprintf(stderr, "render_icon: %s is no SVG picture\n", argv[1]);
        return 1;
    }
    const QDir output(QString::fromLocal8Bit(argv[2]));
    const QString name = QString::fromLocal8Bit(argv[3]);
    for (int index = 4; index < argc; ++index) {
        bool ok = false;
        const int size = QString::fromLocal8Bit(argv[index]).toInt(&ok);
        // toInt() reports text that is no number through ok; zero and negative numbers are refused
        // here. Sizes before the bad one have already been written by then.
        if (!ok || size <= 0) {
            std::fprintf(stderr, "render_icon: %s is no size\n", argv[index]);
            return 2;
        }
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has uninitialized pixels, so without this the parts the picture leaves open
        // would show garbage.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, size, size));
        // The painter has to let go of the image before it is saved.
        painter.end();
        const QString folder = QStringLiteral("%1x%1").arg(size);
        const QString file = output.filePath(folder + QLatin1Char('/') + name + ".png");
        // mkpath() also succeeds when the folder, such as 48x48, already exists, so a repeated run
        // works.
        if (!output.mkpath(folder) || !image.save(file, "PNG")) {
            std::fprintf(stderr, "render_icon: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
