// Start-up probe: time from process start to the first painted frame of the main window, and
// resident memory then, for the application and for a bare Qt Widgets window. Run each case
// in its own process under a display:  startup_probe app|bare
// Prints "<case> first_frame_ms=<n> rss_kib=<n>".

#include "app_entry.hpp"
#include "main_window.hpp"
#include "platform/client_options.hpp"
#include "platform/method_channels.hpp"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Milliseconds since the process started (the kernel's start time of this process).
double msSinceProcessStart() {
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QList<QByteArray> fields = stat.readAll().split(' ');
    const double startTicks = fields.value(21).toDouble();
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double uptimeMs = now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
    return uptimeMs - startTicks * 1000.0 / sysconf(_SC_CLK_TCK);
}

long rssKib() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

// Reports once, after the first paint of the watched window has been processed.
class FirstFrame : public QObject {
public:
    FirstFrame(const char* label) : _label(label) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !_done) {
            _done = true;
            QTimer::singleShot(0, [this] {
                std::printf("%s first_frame_ms=%.1f rss_kib=%ld\n", _label, msSinceProcessStart(),
                            rssKib());
                std::fflush(stdout);
                QCoreApplication::quit();
            });
        }
        return false;
    }

private:
    const char* _label;
    bool _done = false;
};

} // namespace

int main(int argc, char** argv) {
    const bool bare = argc > 1 && std::strcmp(argv[1], "bare") == 0;
    // The application keeps its files in a fresh directory so that every run starts alike.
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TavelinProbe"));
    FirstFrame probe(bare ? "bare" : "app");
    if (bare) {
        QMainWindow window;
        window.resize(1200, 760);
        window.setCentralWidget(new QWidget);
        window.centralWidget()->installEventFilter(&probe);
        window.show();
        return QApplication::exec();
    }
    tav::MethodChannels channels;
    tav::MainWindow window(channels);
    tav::startApplication(&window, &channels, tav::ClientOptions{});
    window.centralWidget()->installEventFilter(&probe);
    window.show();
    return QApplication::exec();
}
