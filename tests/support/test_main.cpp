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
    // TAVELIN_TEST_THEME=dark shows every screen of the widget tests in the dark theme (for
    // their screenshots); the tests themselves expect the light one.
    const tav::VornTheme& theme = qgetenv("TAVELIN_TEST_THEME") == "dark"
                                      ? tav::VornTheme::dark()
                                      : tav::VornTheme::light();
    tav::VornTheme::setCurrent(theme);
    theme.apply(app);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Pooled threads that used the crypto library end before its exit handlers run.
    QThreadPool::globalInstance()->waitForDone();
    return result;
}
