#include "database.hpp"
#include "node_config.hpp"
#include "node_server.hpp"
#include "schema.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tav::devnode;

namespace {

void prepareDatabaseDirectory(const std::string& path) {
    const auto parent = std::filesystem::path(path).parent_path();
    if (parent.empty() || std::filesystem::exists(parent)) {
        return;
    }
    std::filesystem::create_directories(parent);
    std::filesystem::permissions(parent, std::filesystem::perms::owner_all);
}

// A database made by an earlier node under a looser mask is closed to others as well. SQLite
// gives its -wal and -shm files the mode of the database file.
void restrictDatabaseFiles(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::error_code ignored;
        std::filesystem::permissions(
            path + suffix, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
            ignored);
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::string program = argc > 0 ? argv[0] : "vorn-devnode";
    const CommandLine commandLine = parseCommandLine(argc, argv);
    switch (commandLine.action) {
    case CommandLine::Action::ShowHelp:
        std::cout << usageText(program);
        return 0;
    case CommandLine::Action::UsageError:
        std::cerr << program << ": " << commandLine.error << "\n" << usageText(program);
        return 2;
    case CommandLine::Action::Run:
        break;
    }
    const NodeConfig& config = commandLine.config;

    // SIGTERM and SIGINT are taken by sigwait below, never by a handler: the server is
    // stopped from ordinary code. Blocked here so that every thread started later inherits
    // the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A shell starts background jobs with SIGINT ignored, and an ignored signal never
    // reaches sigwait.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);

    // Accounts, sessions and uploads are for this user alone: every folder and file the node
    // makes (the database, its -wal and -shm files, uploads) is closed to others.
    umask(077);

    try {
        prepareDatabaseDirectory(config.databasePath);
        restrictDatabaseFiles(config.databasePath);
        Database db(config.databasePath);
        migrateSchema(db);
        NodeServer server(config, db);
        const int port = server.bind();
        std::cout << "listening on " << port << std::endl;

        std::atomic<bool> finished = false;
        bool failed = false;
        std::thread serving([&] {
            failed = !server.run();
            finished = true;
            // Wakes the sigwait below when the server ends on its own.
            kill(getpid(), SIGTERM);
        });
        int signal = 0;
        sigwait(&stopSignals, &signal);
        // stop() does nothing until the serving thread has begun listening; repeat it so
        // that a signal arriving right after start-up still ends the node.
        while (!finished) {
            server.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        serving.join();
        return failed ? 1 : 0;
    } catch (const std::exception& error) {
        std::cerr << program << ": " << error.what() << "\n";
        return 1;
    }
}
