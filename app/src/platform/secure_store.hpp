#pragma once

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

namespace tav {

// The platform's secure key-value store (the keychain). Values are texts.
class SecureStore {
public:
    virtual ~SecureStore() = default;
    // The value under `key`, nullopt when the key holds none. Throws when the store cannot
    // be reached or refuses.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // Throws when the value could not be stored.
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
};

// The system keychain through QtKeychain (the Secret Service on Linux). Without a keychain
// service every call fails quickly with FileSystemError; callers keep their defaults. A call
// that gets no answer within `timeout` fails with TimeoutError.
std::unique_ptr<SecureStore>
makeKeychainSecureStore(QString service = QStringLiteral("Tavelin"),
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace tav
