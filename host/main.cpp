#include "app_entry.hpp"
#include "build_settings.hpp"
#include "core/errors.hpp"
#include "main_window.hpp"
#include "platform/client_options.hpp"
#include "platform/local_time_zone.hpp"
#include "platform/method_channels.hpp"

#include <QApplication>
#include <QThreadPool>
#include <cstdio>

namespace {

constexpr int kExitUsage = 2;

// "--data-dir DIR" and "--node URL", with the rules of tavelin-cli; Qt has already taken its
// own options out of the list.
tav::ClientOptions readOptions(const QStringList& arguments) {
    tav::ClientOptions options;
    for (qsizetype index = 0; index < arguments.size(); ++index) {
        if (!tav::takeClientOption(arguments, index, options)) {
            throw tav::FormatError(QStringLiteral("未知选项：%1").arg(arguments[index]));
        }
    }
    if (!options.nodeUrl.isEmpty()) {
        tav::checkNodeBaseUrl(options.nodeUrl);
    }
    return options;
}

} // namespace

int main(int argc, char** argv) {
    tav::pinLocalTimeZone();
    // No OpenGL attribute: the OpenGL driver is loaded with the browser engine, when the first
    // web page is shown (see jitsi_media_page_host.hpp).
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavelin"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tavelin"));
    // The desktop entry the window belongs to (Wayland's app id, startup notification).
    QGuiApplication::setDesktopFileName(QString::fromLatin1(tav::settings::kAppId));
    QApplication::setQuitOnLastWindowClosed(true);

    tav::ClientOptions options;
    try {
        options = readOptions(QApplication::arguments().mid(1));
    } catch (const tav::FormatError& error) {
        std::fprintf(stderr, "tavelin: %s\n用法：tavelin [--data-dir 目录] [--node 地址]\n",
                     error.message().toUtf8().constData());
        return kExitUsage;
    }

    tav::MethodChannels channels;
    tav::MainWindow window(channels);
    if (!tav::startApplication(&window, &channels, options)) {
        // The running process shows its window instead.
        return 0;
    }
    window.show();
    const int code = QApplication::exec();
    // Pooled threads that used the crypto library end before its exit handlers run.
    QThreadPool::globalInstance()->waitForDone();
    return code;
}
