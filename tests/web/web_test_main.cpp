#include "core/theme.hpp"

#include <QApplication>
#include <QThreadPool>
#include <gtest/gtest.h>
#include <unistd.h>

// The toolkit's own libraries (GLib, PulseAudio, fontconfig, the web engine) keep allocations
// until exit; leak reports would be about them, not about this code. The web engine's own
// allocator frees some objects through a base type of another size, which the sanitizer's
// replaced operator delete would report inside the engine.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0:new_delete_type_mismatch=0";
}

// Tests that show web pages: conference pages, the visitor page and the test peer. They run
// with the browser engine's fake camera and microphone and allow peer connections on loopback;
// with TAVELIN_WEB_TEST_MEDIA_DEVICES=none the engine has no camera and no microphone at all,
// as on a machine without them (the suites named "...WithoutMediaDevices" run so).
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // As root the engine refuses to start inside its sandbox.
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            qgetenv("TAVELIN_WEB_TEST_MEDIA_DEVICES") == "none"
                ? "--allow-loopback-in-peer-connection"
                : "--use-fake-device-for-media-stream --allow-loopback-in-peer-connection");
    // No sound server either: the engine finds no microphone behind one.
    if (qgetenv("TAVELIN_WEB_TEST_MEDIA_DEVICES") == "none")
        qputenv("PULSE_SERVER", "unix:/nonexistent/tavelin-no-sound-server");
    // No OpenGL attribute: the engine, linked into this executable, creates its OpenGL share
    // context when the application starts; the application's own module loader finds it.
    QApplication app(argc, argv);
    tav::VornTheme::light().apply(app);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    QThreadPool::globalInstance()->waitForDone();
    return result;
}
