#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

namespace tav {

// The one record file of the wallet. Implementations hold no state of their own.
class WalletKeyStore {
public:
    virtual ~WalletKeyStore() = default;
    // The file's text; nothing when there is no file or it is blank.
    virtual QCoro::Task<std::optional<QString>> read() = 0;
    // Replaces the file with `text`.
    virtual QCoro::Task<void> write(QString text) = 0;
    // Deletes the file when it exists.
    virtual QCoro::Task<void> remove() = 0;
};

} // namespace tav
