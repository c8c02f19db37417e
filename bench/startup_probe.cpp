// Start-up probe of the application: time from process start to the first painted frame of a
// screen, and resident memory then, in the format of the bare window's probe
// (startup_bare), which is the baseline. Run each case in its own process under a display:
//   startup_probe onboarding        a first start: the onboarding screen
//   startup_probe seal DIR          (preparation) seals a new account in DIR
//   startup_probe unlock DIR        a later start with that account: the unlock screen
// Prints "<case> first_frame_ms=<n> rss_kib=<n>".

#include "account/probe_support.hpp"
#include "core/errors.hpp"
#include "data/desktop_wallet_key_store.hpp"
#include "data/wallet.hpp"
#include "first_frame_report.hpp"
#include "platform/client_options.hpp"

#include <QApplication>
#include <QCoroTask>
#include <QTemporaryDir>
#include <QThreadPool>
#include <cstring>

namespace {

// A task that throws would leave QCoro::waitFor waiting: failures come back as a text.
QCoro::Task<QString> sealTask(tav::WalletController& wallet) {
    try {
        co_await wallet.initialize();
        tav::WalletIdentity identity = co_await wallet.createPending();
        co_await wallet.confirmRegistration(std::move(identity));
        co_await wallet.protectWithPassword(QString::fromLatin1(tav::bench::kProbePassword));
    } catch (const tav::AppError& error) {
        co_return error.message();
    }
    co_return QString();
}

int seal(const QString& directory) {
    tav::WalletController wallet(std::make_shared<tav::DesktopWalletKeyStore>(directory));
    const QString failure = QCoro::waitFor(sealTask(wallet));
    QThreadPool::globalInstance()->waitForDone();
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "startup_probe: %s\n", failure.toUtf8().constData());
        return 1;
    }
    return 0;
}

int usage() {
    std::fprintf(stderr, "usage: startup_probe onboarding | seal DIR | unlock DIR\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    const bool needsDirectory = mode == "seal" || mode == "unlock";
    if ((mode != "onboarding" && !needsDirectory) || (needsDirectory && argc < 3)) {
        return usage();
    }
    tav::ClientOptions options;
    if (needsDirectory) {
        options.dataDirectory = QString::fromLocal8Bit(argv[2]);
    }
    if (mode == "seal") {
        QTemporaryDir home;
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
        QApplication application(argc, argv);
        return seal(options.dataDirectory);
    }
    const char* screen =
        mode == "onboarding" ? "tav::DesktopOnboardingScreen" : "tav::DesktopUnlockScreen";
    return tav::bench::runProbedApplication(argc, argv, options, [&](QWidget&) {
        return std::make_unique<tav::bench::FirstFrameReport>(
            mode.constData(),
            [screen](QObject* watched) { return tav::bench::within(watched, screen); });
    });
}
