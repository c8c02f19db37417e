#include "cli_signals.hpp"

#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tav::cli {

namespace {

int gPipe[2] = {-1, -1};
volatile std::sig_atomic_t gStopSignalled = 0;

void onStopSignal(int) {
    gStopSignalled = 1;
    const char byte = 1;
    // Nothing to do when the pipe is full: a stop is already pending.
    [[maybe_unused]] const ssize_t written = ::write(gPipe[1], &byte, 1);
}

void install(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read waiting for a secret returns EINTR and can give up.
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

} // namespace

bool stopSignalArrived() {
    return gStopSignalled != 0;
}

StopSignalWatcher::StopSignalWatcher(QObject* parent) : QObject(parent) {
    if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        gPipe[0] = gPipe[1] = -1;
        return;
    }
    _notifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, [this] { _drain(); });
    install(onStopSignal);
}

StopSignalWatcher::~StopSignalWatcher() {
    install(SIG_DFL);
    delete _notifier;
    for (int& end : gPipe) {
        if (end >= 0) {
            ::close(end);
            end = -1;
        }
    }
}

void StopSignalWatcher::_drain() {
    char buffer[16];
    while (::read(gPipe[0], buffer, sizeof buffer) > 0) {
    }
    if (!_stopRequested) {
        _stopRequested = true;
        emit stopSignalled();
    }
}

} // namespace tav::cli
