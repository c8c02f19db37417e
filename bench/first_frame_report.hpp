#pragma once

// What the start-up probes report, alike for the application and the bare window: the time
// from process start to a first painted frame, and resident memory then, as one line
// "<case> first_frame_ms=<n> rss_kib=<n>". Header only, Qt Core and Widgets only, so that the
// bare window's executable links nothing else. With TAVELIN_PROBE_SMAPS=FILE the process's
// mappings at that moment (/proc/self/smaps) are written to FILE, to see where memory goes.

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <ctime>
#include <functional>
#include <unistd.h>

namespace tav::bench {

// Milliseconds since the process started (the kernel's start time of this process).
inline double msSinceProcessStart() {
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    // The fields after the command name, which is in parentheses and may hold spaces.
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const double startTicks = fields.value(19).toDouble(); // field 22 of the whole line
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double uptimeMs = double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
    return uptimeMs - startTicks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

inline long rssKib() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

// Installed on the application: reports once, after the first paint of a widget that
// `wanted` accepts has been processed, then ends the event loop.
class FirstFrameReport : public QObject {
public:
    FirstFrameReport(const char* label, std::function<bool(QObject*)> wanted)
        : _label(label), _wanted(std::move(wanted)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !_done && _wanted(watched)) {
            _done = true;
            QTimer::singleShot(0, this, [this] {
                std::printf("%s first_frame_ms=%.1f rss_kib=%ld\n", _label, msSinceProcessStart(),
                            rssKib());
                std::fflush(stdout);
                if (qEnvironmentVariableIsSet("TAVELIN_PROBE_SMAPS")) {
                    QFile in(QStringLiteral("/proc/self/smaps"));
                    QFile out(qEnvironmentVariable("TAVELIN_PROBE_SMAPS"));
                    if (in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly)) {
                        out.write(in.readAll());
                    }
                }
                QCoreApplication::quit();
            });
        }
        return false;
    }

private:
    const char* _label;
    std::function<bool(QObject*)> _wanted;
    bool _done = false;
};

} // namespace tav::bench
