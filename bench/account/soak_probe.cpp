// One side of the soak: the real application unlocks an account (made by big_account pair),
// opens the conversation with PEER and sends a message every PERIOD_MS, starting OFFSET_MS after
// the conversation opened, for MINUTES; resident memory is sampled every 10 s.
//   soak_probe DIR NODE_URL PEER MINUTES PERIOD_MS OFFSET_MS
// Prints "soak sent=<n> from_me=<n> from_peer=<n> rss_first_kib=<n> rss_last_kib=<n>
// slope_kib_per_min=<x> heap_slope_kib_per_min=<x> cpu_percent=<x>": the slopes are the
// least-squares lines through the samples after the first ten minutes (after the first third of
// a shorter run), of resident memory and of the heap in use (so that what the allocator holds
// free can be told from what the program keeps).

#include "first_frame_report.hpp"
#include "probe_support.hpp"
#include "screens/chat/desktop_composer.hpp"
#include "screens/chat/message_list_view.hpp"
#include "screens/home/chat_list.hpp"
#include "workspace/desktop_home_screen.hpp"

#include <QDateTime>
#include <QElapsedTimer>
#include <cstdio>
#include <malloc.h>
#include <vector>

namespace {

using tav::bench::findVisible;

constexpr int kSampleMs = 10000;

struct Sample {
    double minutes;
    double kib;
    double heapKib; // allocated and not freed, over all of the allocator's arenas
};

// The least-squares slope of `value` over minutes.
double slope(const std::vector<Sample>& samples, double Sample::*value) {
    if (samples.size() < 2) {
        return 0;
    }
    double meanX = 0, meanY = 0;
    for (const Sample& s : samples) {
        meanX += s.minutes;
        meanY += s.*value;
    }
    meanX /= double(samples.size());
    meanY /= double(samples.size());
    double num = 0, den = 0;
    for (const Sample& s : samples) {
        num += (s.minutes - meanX) * (s.*value - meanY);
        den += (s.minutes - meanX) * (s.minutes - meanX);
    }
    return den > 0 ? num / den : 0;
}

class SoakProbe : public QObject {
public:
    SoakProbe(QWidget& window, QString peer, int minutes, int periodMs, int offsetMs)
        : _window(window), _peer(std::move(peer)), _minutes(minutes), _periodMs(periodMs),
          _offsetMs(offsetMs), _answer(window, [] {}) {
        _look.setInterval(200);
        connect(&_look, &QTimer::timeout, this, &SoakProbe::_openConversation);
        _look.start();
    }

private:
    void _openConversation() {
        auto* home = findVisible<tav::DesktopHomeScreen>(&_window);
        auto* list = home ? findVisible<tav::ChatList>(home) : nullptr;
        // The row stays -1 until the home screen is visible and lists the peer; returning below
        // leaves _look running, so the search repeats every 200 ms.
        const int row = list ? list->model()->rowOfKey(QStringLiteral("contact-") + _peer) : -1;
        const tav::ChatListEntry* entry = row >= 0 ? list->model()->entryAt(row) : nullptr;
        if (!entry) {
            return;
        }
        // Stopped first, so that the timers below are set up only once.
        _look.stop();
        home->selectConversation(entry->conversation);
        // Must start before the first _sample(), which reads it. CPU time is taken from here too,
        // which leaves the cost of unlocking out of the percentage.
        _clock.start();
        _cpuStart = tav::bench::cpuSeconds();
        _sample();
        auto* sampler = new QTimer(this);
        connect(sampler, &QTimer::timeout, this, &SoakProbe::_sample);
        sampler->start(kSampleMs);
        // The repeating timer first fires a full period after it starts: with an offset of 500 and
        // a period of 1000, the first message goes out 1.5 s after opening.
        QTimer::singleShot(_offsetMs, this, [this] {
            auto* sender = new QTimer(this);
            connect(sender, &QTimer::timeout, this, &SoakProbe::_send);
            sender->start(_periodMs);
        });
        QTimer::singleShot(_minutes * 60000, this, &SoakProbe::_report);
    }

    void _send() {
        auto* composer = findVisible<tav::DesktopComposer>(&_window);
        if (!composer) {
            return;
        }
        // Counts attempts, whether or not the message is delivered; a tick without a visible
        // composer is not counted.
        ++_sent;
        composer->field()->setPlainText(
            QStringLiteral("soak %1 at %2")
                .arg(_sent)
                .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)));
        tav::bench::pressKey(composer->field(), Qt::Key_Return);
    }

    void _sample() {
        const struct mallinfo2 heap = mallinfo2();
        _samples.push_back({double(_clock.elapsed()) / 60000.0, double(tav::bench::rssKib()),
                            double(heap.uordblks) / 1024.0});
    }

    void _report() {
        _sample();
        const double skipMinutes = _minutes >= 30 ? 10.0 : _minutes / 3.0;
        std::vector<Sample> later;
        for (const Sample& s : _samples) {
            if (s.minutes >= skipMinutes) {
                later.push_back(s);
            }
        }
        int fromMe = 0;
        int fromPeer = 0;
        if (auto* view = findVisible<tav::MessageListView>(&_window)) {
            for (int i = 0; i < view->count(); ++i) {
                ++(view->message(i).fromMe ? fromMe : fromPeer);
            }
        }
        const double cpuPercent =
            (tav::bench::cpuSeconds() - _cpuStart) * 100.0 / (double(_clock.elapsed()) / 1000.0);
        std::printf("soak sent=%d from_me=%d from_peer=%d rss_first_kib=%.0f rss_last_kib=%.0f "
                    "slope_kib_per_min=%.1f heap_slope_kib_per_min=%.1f cpu_percent=%.2f\n",
                    _sent, fromMe, fromPeer, _samples.front().kib, _samples.back().kib,
                    slope(later, &Sample::kib), slope(later, &Sample::heapKib), cpuPercent);
        std::fflush(stdout);
        QCoreApplication::quit();
    }

    QWidget& _window;
    const QString _peer;
    const int _minutes;
    const int _periodMs;
    const int _offsetMs;
    tav::bench::UnlockAnswer _answer;
    QTimer _look;
    QElapsedTimer _clock;
    double _cpuStart = 0;
    int _sent = 0;
    std::vector<Sample> _samples;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: soak_probe DIR NODE_URL PEER MINUTES PERIOD_MS OFFSET_MS\n");
        return 2;
    }
    tav::ClientOptions options;
    options.dataDirectory = QString::fromLocal8Bit(argv[1]);
    options.nodeUrl = QString::fromLocal8Bit(argv[2]);
    const QString peer = QString::fromLatin1(argv[3]);
    // atoi gives 0 for text that is not a number, so such arguments fall to these minimums: 1
    // minute, 100 ms and no offset.
    const int minutes = std::max(1, std::atoi(argv[4]));
    const int periodMs = std::max(100, std::atoi(argv[5]));
    const int offsetMs = std::max(0, std::atoi(argv[6]));
    return tav::bench::runProbedApplication(argc, argv, options, [&](QWidget& window) {
        return std::make_unique<SoakProbe>(window, peer, minutes, periodMs, offsetMs);
    });
}
