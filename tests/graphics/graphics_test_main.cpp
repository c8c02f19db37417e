#include <QApplication>
#include <QThreadPool>
#include <gtest/gtest.h>
#include <unistd.h>

// The toolkit's own libraries and the browser engine keep allocations until exit; the engine's
// allocator frees some objects through a base type of another size (see web_test_main.cpp).
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0:new_delete_type_mismatch=0";
}

// Tests of what a started application holds, in a process started as the application's main
// starts it: on a real display platform (run under a virtual X display), with no OpenGL
// attribute and nothing of the browser engine linked.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    // As root the engine refuses to start inside its sandbox.
    if (geteuid() == 0) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    // No session bus: the key store's failure keeps its default, as on a headless machine.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tavelin-test-bus");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    QThreadPool::globalInstance()->waitForDone();
    return result;
}
