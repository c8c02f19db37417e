#include "platform/local_time_zone.hpp"
#include <QApplication>
#include <benchmark/benchmark.h>

// One widget application for every benchmark: the conversation list paints real widgets
// (offscreen unless a platform is chosen), the others only need its event loop.
int main(int argc, char** argv) {
    tav::pinLocalTimeZone();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
