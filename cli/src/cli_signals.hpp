#pragma once

#include <QObject>

class QSocketNotifier;

namespace tav::cli {

// Whether SIGINT or SIGTERM arrived while a watcher was installed. Safe to read anywhere,
// also right after a blocking read was interrupted.
bool stopSignalArrived();

// Turns SIGINT and SIGTERM into a Qt signal on the event loop (through a pipe: a signal
// handler may do nothing else safely). Only one watcher may exist at a time. Blocking reads
// are interrupted by the signals meanwhile, so that a prompt waiting for a password ends too.
class StopSignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit StopSignalWatcher(QObject* parent = nullptr);
    ~StopSignalWatcher() override;

    // Whether a stop signal has arrived.
    bool stopRequested() const { return _stopRequested; }

signals:
    void stopSignalled();

private:
    void _drain();

    QSocketNotifier* _notifier = nullptr;
    bool _stopRequested = false;
};

} // namespace tav::cli
