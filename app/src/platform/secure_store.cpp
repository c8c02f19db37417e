/*
 * Turns QtKeychain's signal-based jobs into coroutines behind the SecureStore interface. A read or
 * write creates one job and hands it to run(), which starts it and waits for its end or the
 * deadline. The caller then copies the job's results, schedules its deletion and maps the outcome
 * to a value, nullopt or an exception. Calls share only the service name and the timeout.
 */
#include "platform/secure_store.hpp"

#include "core/errors.hpp"

#include <QCoroSignal>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <qt6keychain/keychain.h>

namespace tav {

namespace {

class KeychainSecureStore final : public SecureStore {
public:
    KeychainSecureStore(QString service, std::chrono::milliseconds timeout)
        : _service(std::move(service)), _timeout(timeout) {}

    QCoro::Task<std::optional<QString>> read(QString key) override {
        auto* job = new QKeychain::ReadPasswordJob(_service);
        job->setKey(key);
        const bool answered = co_await run(job);
        const QKeychain::Error error = job->error();
        const QString text = job->textData();
        const QString reason = job->errorString();
        job->deleteLater();
        // The deadline is tested first: run() ends a late job with OtherError, which the checks
        // below would report as FileSystemError.
        if (!answered) {
            throw TimeoutError(reason);
        }
        if (error == QKeychain::EntryNotFound) {
            co_return std::nullopt;
        }
        if (error != QKeychain::NoError) {
            throw FileSystemError(reason);
        }
        co_return text;
    }

    QCoro::Task<void> write(QString key, QString value) override {
        auto* job = new QKeychain::WritePasswordJob(_service);
        job->setKey(key);
        job->setTextData(value);
        const bool answered = co_await run(job);
        const QKeychain::Error error = job->error();
        const QString reason = job->errorString();
        job->deleteLater();
        if (!answered) {
            throw TimeoutError(reason);
        }
        if (error != QKeychain::NoError) {
            throw FileSystemError(reason);
        }
    }

private:
    // Starts `job` and waits for its end; false when the deadline ended it. The caller
    // deletes the job after the wait resumed: the resume travels through a queued connection
    // to the job.
    QCoro::Task<bool> run(QKeychain::Job* job) {
        // QtKeychain jobs delete themselves after finishing by default, which would leave the
        // callers reading error() from a dead object.
        job->setAutoDelete(false);
        // Shared ownership keeps the flag valid for the timer callback even after this coroutine
        // has ended.
        auto expired = std::make_shared<bool>(false);
        QTimer::singleShot(_timeout, job, [job, expired] {
            *expired = true;
            job->emitFinishedWithError(QKeychain::OtherError, QStringLiteral("钥匙串没有响应"));
        });
        // The wait is prepared before start() so that an early finished signal has a listener.
        auto finished = qCoro(job, &QKeychain::Job::finished);
        job->start();
        co_await std::move(finished);
        co_return !*expired;
    }

    QString _service;
    std::chrono::milliseconds _timeout;
};

} // namespace

std::unique_ptr<SecureStore> makeKeychainSecureStore(QString service,
                                                     std::chrono::milliseconds timeout) {
    return std::make_unique<KeychainSecureStore>(std::move(service), timeout);
}

} // namespace tav
