#pragma once

#include "core/errors.hpp"
#include "platform/secure_store.hpp"

#include <QHash>

namespace tav::test {

// A secure store in memory. Reads and writes can be made to fail like a missing keychain.
class MemorySecureStore : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override {
        ++reads;
        if (failReads) {
            throw FileSystemError(QStringLiteral("Cannot autolaunch D-Bus without X11 $DISPLAY"));
        }
        const auto it = values.constFind(key);
        co_return it == values.cend() ? std::nullopt : std::optional<QString>(*it);
    }

    QCoro::Task<void> write(QString key, QString value) override {
        ++writes;
        if (failWrites) {
            throw FileSystemError(QStringLiteral("Cannot autolaunch D-Bus without X11 $DISPLAY"));
        }
        values.insert(key, value);
        co_return;
    }

    QHash<QString, QString> values;
    bool failReads = false;
    bool failWrites = false;
    int reads = 0;
    int writes = 0;
};

} // namespace tav::test
