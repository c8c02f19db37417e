#include "app_entry.hpp"
#include "main_window.hpp"
#include "platform/method_channels.hpp"

#include <QApplication>

int main(int argc, char** argv) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavelin"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tavelin"));
    QApplication::setQuitOnLastWindowClosed(true);

    tav::MethodChannels channels;
    tav::MainWindow window(channels);
    tav::startApplication(&window, &channels);
    window.show();
    return QApplication::exec();
}
