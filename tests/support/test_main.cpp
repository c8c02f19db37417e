#include "core/theme.hpp"

#include <QApplication>
#include <QThreadPool>
#include <gtest/gtest.h>

// The toolkit's own libraries (GLib, PulseAudio, fontconfig) keep allocations until exit;
// leak reports would be about them, not about this code.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    tav::VornTheme::light().apply(app);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Pooled threads that used the crypto library end before its exit handlers run.
    QThreadPool::globalInstance()->waitForDone();
    return result;
}
