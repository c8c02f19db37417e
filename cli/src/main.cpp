#include "build_settings.hpp"
#include "cli_commands.hpp"
#include "cli_console.hpp"
#include "cli_options.hpp"
#include "core/async.hpp"
#include "platform/local_time_zone.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>
#include <cstdio>
#include <nlohmann/json.hpp>

#if defined(__SANITIZE_ADDRESS__)
// Qt keeps some allocations until the process ends; memory errors are still reported.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}
#endif

namespace {

using namespace tav;
using namespace tav::cli;

// The support directory: the one asked for, or this program's own (never the desktop
// client's, so that the two never share wallet or history files).
QString supportDirectory(const Invocation& invocation) {
    if (!invocation.dataDirectory.isEmpty()) {
        return QDir(invocation.dataDirectory).absolutePath();
    }
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

} // namespace

int main(int argc, char** argv) {
    tav::pinLocalTimeZone();
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavelin-cli"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(settings::kAppVersion));

    Invocation invocation;
    bool json = QCoreApplication::arguments().contains(QStringLiteral("--json"));
    try {
        invocation = parseInvocation(QCoreApplication::arguments().mid(1));
    } catch (const CliError& error) {
        Console(json).error(error.message());
        return error.exitCode();
    }
    Console console(invocation.json);
    if (invocation.version) {
        console.print({{"version", settings::kAppVersion}},
                      QStringLiteral("tavelin-cli ") + QString::fromLatin1(settings::kAppVersion));
        return kExitDone;
    }
    if (invocation.help || invocation.command.isEmpty()) {
        std::fputs(usageText().toUtf8().constData(), invocation.help ? stdout : stderr);
        return invocation.help ? kExitDone : kExitUsage;
    }

    // A command line that cannot work touches no directory.
    try {
        checkUsage(invocation);
    } catch (const CliError& error) {
        console.error(error.message());
        return error.exitCode();
    }
    const QString directory = supportDirectory(invocation);
    SecretInput secrets;
    int exitCode = kExitFailed;
    QTimer::singleShot(0, &application, [&] {
        auto run = [](Invocation invocation, QString directory, Console* console,
                      SecretInput* secrets, int* exitCode) -> QCoro::Task<void> {
            auto command =
                runCommand(std::move(invocation), std::move(directory), *console, *secrets);
            *exitCode = co_await std::move(command);
            QCoreApplication::exit(0);
        };
        detach(run(invocation, directory, &console, &secrets, &exitCode));
    });
    QCoreApplication::exec();
    // The password derivation runs on pooled threads that use the crypto library: they end
    // here, so that each releases its own crypto state before the exit handlers release the
    // library's (ending both at once frees the same state twice).
    QThreadPool::globalInstance()->waitForDone();
    return exitCode;
}
