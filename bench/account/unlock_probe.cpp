// Unlocks a big account (made by big_account) in the real application and reports what the
// user waits for and what the process costs:
//   unlock_probe DIR NODE_URL                       unlock to the workspace
//   unlock_probe DIR NODE_URL --idle SECONDS ADDRESS  then opens the conversation with ADDRESS
//                                                   and stays still for SECONDS
// From pressing Enter in the password field: the first painted frame of the workspace, the
// first painted frame of the conversation list with every contact and its newest message in
// it, and the longest
// stall of the event loop until a second after that (a 5 ms timer's longest late tick).
// Resident memory once settled (5 s after the list). With --idle: CPU time of the process over
// the still period as a share of one core, and resident memory at its start and end.
// Prints one line of "key=value" fields.

#include "first_frame_report.hpp"
#include "probe_support.hpp"
#include "screens/home/chat_list.hpp"
#include "workspace/desktop_home_screen.hpp"

#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>

namespace {

using tav::bench::findVisible;
using tav::bench::within;

constexpr int kContacts = 50;
constexpr int kTickMs = 5;
constexpr int kSettleMs = 5000;

class UnlockProbe : public QObject {
public:
    UnlockProbe(QWidget& window, int idleSeconds, QString openAddress)
        : _window(window), _idleSeconds(idleSeconds), _openAddress(std::move(openAddress)),
          _answer(window, [this] { _startClock(); }) {
        _ticks.setTimerType(Qt::PreciseTimer);
        _ticks.setInterval(kTickMs);
        connect(&_ticks, &QTimer::timeout, this, &UnlockProbe::_tick);
        // A probe that never gets there says so instead of waiting for ever.
        QTimer::singleShot(180000 + _idleSeconds * 1000, this, [] {
            std::fprintf(stderr, "unlock_probe: timed out\n");
            QCoreApplication::exit(1);
        });
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || !_clock.isValid()) {
            return false;
        }
        if (_homeMs == kNotYet && within(watched, "tav::DesktopHomeScreen")) {
            _homeMs = kPending; // recorded once this paint has been processed
            QTimer::singleShot(0, this, [this] { _homeMs = double(_clock.nsecsElapsed()) / 1e6; });
        }
        if (_listMs == kNotYet && watched->parent() &&
            watched->parent()->inherits("tav::ChatListView")) {
            auto* view = static_cast<QListView*>(watched->parent());
            auto* model = qobject_cast<tav::ChatListModel*>(view->model());
            if (model && _complete(*model)) {
                _listMs = kPending;
                QTimer::singleShot(0, this, [this] { _listShown(); });
            }
        }
        return false;
    }

private:
    static constexpr double kNotYet = -1;
    static constexpr double kPending = -2;

    // The list as the user will keep seeing it: every contact, each with its newest message
    // (so also in its final order).
    static bool _complete(const tav::ChatListModel& model) {
        int contacts = 0;
        for (int row = 0; row < model.rowCount(); ++row) {
            const tav::ChatListEntry* entry = model.entryAt(row);
            if (entry && entry->conversation.type() == tav::ConversationType::contact) {
                if (!entry->presentation.time) {
                    return false;
                }
                ++contacts;
            }
        }
        return contacts >= kContacts;
    }

    void _startClock() {
        _clock.start();
        _lastTick = 0;
        _ticks.start();
    }

    void _tick() {
        const qint64 now = _clock.nsecsElapsed();
        _longestStallMs = std::max(_longestStallMs, double(now - _lastTick) / 1e6 - kTickMs);
        _lastTick = now;
    }

    void _listShown() {
        _listMs = double(_clock.nsecsElapsed()) / 1e6;
        QTimer::singleShot(1000, this, [this] { _ticks.stop(); });
        QTimer::singleShot(kSettleMs, this, [this] { _settled(); });
    }

    void _settled() {
        _settledKib = tav::bench::rssKib();
        if (_idleSeconds <= 0) {
            _report();
            return;
        }
        auto* home = findVisible<tav::DesktopHomeScreen>(&_window);
        auto* list = home ? findVisible<tav::ChatList>(home) : nullptr;
        const int row =
            list ? list->model()->rowOfKey(QStringLiteral("contact-") + _openAddress) : -1;
        const tav::ChatListEntry* entry = row >= 0 ? list->model()->entryAt(row) : nullptr;
        if (!entry) {
            std::fprintf(stderr, "unlock_probe: no conversation with %s\n",
                         _openAddress.toUtf8().constData());
            QCoreApplication::exit(1);
            return;
        }
        home->selectConversation(entry->conversation);
        QTimer::singleShot(kSettleMs, this, [this] {
            _idleStartKib = tav::bench::rssKib();
            _idleStartCpu = tav::bench::cpuSeconds();
            QTimer::singleShot(_idleSeconds * 1000, this, [this] {
                _idleCpuPercent = (tav::bench::cpuSeconds() - _idleStartCpu) * 100.0 / _idleSeconds;
                _idleEndKib = tav::bench::rssKib();
                _report();
            });
        });
    }

    void _report() {
        std::printf("unlock home_frame_ms=%.1f list_frame_ms=%.1f longest_stall_ms=%.1f "
                    "settled_rss_kib=%ld",
                    _homeMs, _listMs, _longestStallMs, _settledKib);
        if (_idleSeconds > 0) {
            std::printf(" idle_cpu_percent=%.2f idle_start_rss_kib=%ld idle_end_rss_kib=%ld",
                        _idleCpuPercent, _idleStartKib, _idleEndKib);
        }
        std::printf("\n");
        std::fflush(stdout);
        QCoreApplication::quit();
    }

    QWidget& _window;
    const int _idleSeconds;
    const QString _openAddress;
    tav::bench::UnlockAnswer _answer;
    QTimer _ticks;
    QElapsedTimer _clock;
    qint64 _lastTick = 0;
    double _homeMs = -1;
    double _listMs = -1;
    double _longestStallMs = 0;
    long _settledKib = -1;
    double _idleStartCpu = 0;
    double _idleCpuPercent = -1;
    long _idleStartKib = -1;
    long _idleEndKib = -1;
};

} // namespace

int main(int argc, char** argv) {
    int idleSeconds = 0;
    QString openAddress;
    if (argc == 6 && QByteArray(argv[3]) == "--idle") {
        idleSeconds = std::max(1, std::atoi(argv[4]));
        openAddress = QString::fromLatin1(argv[5]);
    } else if (argc != 3) {
        std::fprintf(stderr, "usage: unlock_probe DIR NODE_URL [--idle SECONDS ADDRESS]\n");
        return 2;
    }
    tav::ClientOptions options;
    options.dataDirectory = QString::fromLocal8Bit(argv[1]);
    options.nodeUrl = QString::fromLocal8Bit(argv[2]);
    return tav::bench::runProbedApplication(argc, argv, options, [&](QWidget& window) {
        return std::make_unique<UnlockProbe>(window, idleSeconds, openAddress);
    });
}
