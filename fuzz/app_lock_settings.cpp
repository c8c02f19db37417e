// The lock settings file as the lock controller reads it at start.

#include "core/async.hpp"
#include "data/desktop_app_lock_preferences.hpp"
#include "fuzz_support.hpp"
#include "security/app_lock.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace tav;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ensureApplication();
    static QTemporaryDir directory;
    DesktopAppLockPreferenceStore store(directory.path());
    // The store creates its folder; the fuzzer's bytes become the file.
    {
        QDir().mkpath(QFileInfo(store.settingsPath()).path());
        QFile file(store.settingsPath());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    ManualClock clock(QDateTime::fromMSecsSinceEpoch(1'800'000'000'000LL));
    AppLockController lock([] {}, store, clock);
    auto starting = lock.initialize();
    (void)starting;
    lock.dispose();
    return 0;
}
