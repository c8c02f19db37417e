// A process killed at any moment while it saves leaves every file it was writing with either
// its old or its new complete content, and the file still opens.

#include "data/chat_history_store.hpp"
#include "data/desktop_app_lock_preferences.hpp"
#include "data/desktop_wallet_key_store.hpp"
#include "data/local_history_crypto.hpp"
#include "data/wallet_vault.hpp"
#include "security/app_lock.hpp"
#include "support/async_test.hpp"

#include <QDirIterator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tav;
using namespace tav::test;

namespace {

constexpr int kKills = 200;
const QString kKeySource = QStringLiteral("%1").arg(7, 64, 10, QChar(u'0'));
const QString kHistoryName = QStringLiteral("direct-0x1234");

// One version of everything the client saves: the wallet record, a sealed history record and
// the lock settings. The two versions differ in every file and in every file's length.
struct SavedState {
    QString wallet;
    QString history;
    QString lockTimeout;
};

SavedState version(int n) {
    const QString filler(n == 0 ? 40 : 4000, QChar(u'a' + n));
    return {
        _sealedWalletRecord(kKeySource, QStringLiteral("vorn-vault-v1:") + filler, std::nullopt),
        sealLocalHistory(kKeySource, kHistoryName,
                         QStringLiteral("[{\"text\":\"%1\"}]").arg(filler)),
        QString::number(n == 0 ? 60 : 86400)};
}

void save(const QString& directory, const SavedState& state) {
    DesktopWalletKeyStore wallet(directory);
    waitTask(wallet.write(state.wallet));
    ChatHistoryStore(directory).writeHistory(kHistoryName, state.history);
    DesktopAppLockPreferenceStore lock(directory);
    waitTask(lock.write(QLatin1String(kAppLockTimeoutKey), state.lockTimeout));
}

SavedState load(const QString& directory) {
    DesktopWalletKeyStore wallet(directory);
    DesktopAppLockPreferenceStore lock(directory);
    return {waitTask(wallet.read()).value_or(QString()),
            ChatHistoryStore(directory).readHistory(kHistoryName).value_or(QString()),
            waitTask(lock.read(QLatin1String(kAppLockTimeoutKey))).value_or(QString())};
}

} // namespace

TEST(CrashSafety, AKillDuringASaveLeavesTheOldOrTheNewCompleteFiles) {
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const SavedState states[] = {version(0), version(1)};
    // Kills land anywhere within about three saves (files synced to disk take their time).
    const auto started = std::chrono::steady_clock::now();
    save(directory.path(), states[1]);
    save(directory.path(), states[0]);
    const auto saveUs = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - started)
                            .count() /
                        2;

    std::mt19937 random(20261216);
    std::uniform_int_distribution<long long> delayUs(0, 3 * saveUs + 1000);
    int mixed = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Saves the two versions in turn until it is killed.
            for (int n = 1;; n ^= 1)
                save(directory.path(), states[n]);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own at kill " << kill;

        const SavedState found = load(directory.path());
        const auto which = [&](auto member) {
            for (int n = 0; n < 2; ++n)
                if (found.*member == states[n].*member)
                    return n;
            return -1;
        };
        const int wallet = which(&SavedState::wallet);
        const int history = which(&SavedState::history);
        const int lock = which(&SavedState::lockTimeout);
        ASSERT_NE(wallet, -1) << "wallet record torn at kill " << kill;
        ASSERT_NE(history, -1) << "history record torn at kill " << kill;
        ASSERT_NE(lock, -1) << "lock settings torn at kill " << kill;
        if (wallet != history || history != lock)
            ++mixed;

        // What is there still opens.
        EXPECT_NO_THROW(_readSealedWalletRecord(found.wallet));
        EXPECT_NO_THROW(openLocalHistory(kKeySource, kHistoryName, found.history));
    }
    // The kills landed between and inside the saves, not only before the first one.
    EXPECT_GT(mixed, 0);

    // Files left pending by the kills do not pile up: the next save clears them.
    save(directory.path(), states[0]);
    QDirIterator files(directory.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        EXPECT_FALSE(file.contains(QStringLiteral(".pending."))) << file.toStdString();
    }
}
