#pragma once

#include "data/wallet_key_store.hpp"

#include <QString>

namespace tav {

// The wallet record file "identity.v2" in "wallet" under the per-application support
// directory. The directory is kept at mode 700 and the file at 600: the modes are set again
// on every read, write and delete, and an access fails when they cannot be set.
class DesktopWalletKeyStore : public WalletKeyStore {
public:
    // `supportDirectory` empty: the platform's per-application support directory.
    explicit DesktopWalletKeyStore(QString supportDirectory = {});

    QCoro::Task<std::optional<QString>> read() override;
    QCoro::Task<void> write(QString text) override;
    QCoro::Task<void> remove() override;
    QString location() const override;
    QCoro::Task<QString> setAside(QString suffix) override;

protected:
    // Sets the POSIX mode of `path`; false when that fails.
    virtual bool _setMode(const QString& path, unsigned mode);

private:
    // The support directory that holds "wallet".
    QString _root() const;
    // Creates the directory when missing, restricts it, and gives the file's path.
    QString _walletFile();
    // Throws FileSystemError "无法限制钱包文件权限" with the path when the mode cannot be set.
    void _restrict(const QString& entry, unsigned mode);

    QString _supportDirectory;
};

} // namespace tav
