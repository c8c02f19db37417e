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
    // Where the file is, as shown to the user.
    virtual QString location() const = 0;
    // Renames the file to its name followed by `suffix` (with "-2", "-3", ... added when
    // that name is taken), so that no record is left; gives the new location. Throws
    // FileSystemError when there is no file or it cannot be moved.
    virtual QCoro::Task<QString> setAside(QString suffix) = 0;
};

} // namespace tav
