#pragma once

// Helpers of the view-model tests: a support directory with sealed records, a view model over
// an in-memory keychain and a movable clock.

#include "core/async.hpp"
#include "data/chat_history_store.hpp"
#include "data/envelope_test_support.hpp"
#include "data/local_history_crypto.hpp"
#include "data/vorn_api.hpp"
#include "data/wallet_identity.hpp"
#include "features/home/home_view_model.hpp"
#include "support/async_test.hpp"
#include "support/memory_secure_store.hpp"

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

namespace tav::test {

inline WalletIdentity identityNumber(int n) {
    return _identityFromPrivateKey(QStringLiteral("%1").arg(n, 64, 10, QChar(u'0')));
}

// A per-application data directory with the account records as earlier runs left them.
class HistoryFiles {
public:
    HistoryFiles() : _store(_dir.path()) {}

    QString path() const { return _dir.path(); }
    QString filePath(const QString& name) const { return _store._historyFile(name); }

    void writeSealed(const WalletIdentity& owner, const QString& name, const QString& plain) {
        _store.writeHistory(name, sealLocalHistory(owner.privateKey(), name, plain));
    }
    void writeRaw(const QString& name, const QByteArray& bytes) {
        QFile file(filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    QByteArray raw(const QString& name) const {
        QFile file(filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The plain text of a sealed record; "" when there is none.
    QString plain(const WalletIdentity& owner, const QString& name) const {
        const auto text = _store.readHistory(name);
        return text ? openLocalHistory(owner.privateKey(), name, *text) : QString();
    }

private:
    QTemporaryDir _dir;
    ChatHistoryStore _store;
};

// The QTimer children of `model` with the given period that are still running.
inline int runningTimers(const QObject& model, int periodMs) {
    int count = 0;
    for (const QTimer* timer : model.findChildren<QTimer*>()) {
        if (timer->isActive() && timer->interval() == periodMs) {
            ++count;
        }
    }
    return count;
}

inline QString iso(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODateWithMs);
}

} // namespace tav::test
