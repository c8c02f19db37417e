#pragma once

#include <QObject>

class QSocketNotifier;

namespace tav::cli {

// Turns SIGINT and SIGTERM into a Qt signal on the event loop (through a pipe: a signal
// handler may do nothing else safely). Only one watcher may exist at a time.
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
