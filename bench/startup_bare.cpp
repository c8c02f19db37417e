// The baseline of the start-up probe: a Qt Widgets main window of the application's size and
// nothing else, in an executable linked with Qt Widgets only (no application library, no
// media, no OpenGL). Run under a display; prints "bare first_frame_ms=<n> rss_kib=<n>".

#include "first_frame_report.hpp"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QMainWindow window;
    window.resize(1200, 760);
    auto* central = new QWidget;
    window.setCentralWidget(central);
    tav::bench::FirstFrameReport report("bare",
                                        [central](QObject* watched) { return watched == central; });
    application.installEventFilter(&report);
    window.show();
    return QApplication::exec();
}
