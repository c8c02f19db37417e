/*
 * Keeps the wallet record as one text file and guards its place and modes on each access. Reading,
 * writing, removing and setting aside first go through _walletFile, which prepares the directory
 * and rejects links, before they touch the record. Failures surface as exceptions, while a missing
 * or blank record is an ordinary empty result of read.
 */
#include "data/desktop_wallet_key_store.hpp"

#include "core/errors.hpp"
#include "crypto/random.hpp"
#include "platform/atomic_file.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace tav {

namespace {

constexpr unsigned kDirectoryMode = 0700;
constexpr unsigned kFileMode = 0600;

} // namespace

DesktopWalletKeyStore::DesktopWalletKeyStore(QString supportDirectory)
    : _supportDirectory(std::move(supportDirectory)) {}

bool DesktopWalletKeyStore::_setMode(const QString& path, unsigned mode) {
    return setPosixMode(path, mode);
}

void DesktopWalletKeyStore::_restrict(const QString& entry, unsigned mode) {
    if (!_setMode(entry, mode)) {
        throw FileSystemError(QStringLiteral("无法限制钱包文件权限：%1").arg(entry));
    }
}

QString DesktopWalletKeyStore::_root() const {
    return _supportDirectory.isEmpty()
               ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
               : _supportDirectory;
}

QString DesktopWalletKeyStore::location() const {
    return _root() + QStringLiteral("/wallet/identity.v2");
}

// The order matters: the link test comes before mkpath and the mode change, since both would
// follow a link to its target. The same directory is restricted again on each call, so modes
// loosened in between are corrected.
QString DesktopWalletKeyStore::_walletFile() {
    const QString directory = _root() + QStringLiteral("/wallet");
    // A link would put the wallet, and its modes, wherever it points.
    if (QFileInfo(directory).isSymLink()) {
        throw FileSystemError(
            QStringLiteral("钱包目录是一个符号链接，为安全起见不使用它：%1").arg(directory));
    }
    if (!QDir().mkpath(directory)) {
        throw FileSystemError(QStringLiteral("无法创建钱包目录：%1").arg(directory));
    }
    _restrict(directory, kDirectoryMode);
    const QString file = directory + QStringLiteral("/identity.v2");
    if (QFileInfo(file).isSymLink()) {
        throw FileSystemError(
            QStringLiteral("钱包文件是一个符号链接，为安全起见不使用它：%1").arg(file));
    }
    return file;
}

QCoro::Task<std::optional<QString>> DesktopWalletKeyStore::read() {
    const QString path = _walletFile();
    if (!QFileInfo::exists(path)) {
        co_return std::nullopt;
    }
    // The mode is tightened before the file is opened, so a record whose mode cannot be set is not
    // read at all.
    _restrict(path, kFileMode);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("无法读取钱包文件：%1").arg(path));
    }
    QByteArray bytes = file.readAll();
    QString text = QString::fromUtf8(bytes);
    // Wipes the raw bytes once they are decoded, before either way out below.
    crypto::secureClear(bytes);
    // A file of nothing but white space counts as no wallet, just like a missing file.
    if (text.trimmed().isEmpty()) {
        co_return std::nullopt;
    }
    co_return text;
}

QCoro::Task<void> DesktopWalletKeyStore::write(QString text) {
    const QString path = _walletFile();
    // A pending file left by an interrupted write may carry other modes; start afresh so
    // the new one is created at 600.
    QFile::remove(path + QStringLiteral(".pending"));
    QByteArray bytes = text.toUtf8();
    // The encoded record is wiped on both paths, and a failure still reaches the caller unchanged.
    try {
        writeFileAtomically(path, bytes, kFileMode);
    } catch (...) {
        crypto::secureClear(bytes);
        throw;
    }
    crypto::secureClear(bytes);
    // Goes through _setMode, so a refused mode is reported even though the new record is already
    // in place.
    _restrict(path, kFileMode);
    co_return;
}

QCoro::Task<void> DesktopWalletKeyStore::remove() {
    const QString path = _walletFile();
    // An interrupted write may have left a copy of the record beside it.
    removeStalePendingFiles(path);
    // A missing file is no error, so removing twice works.
    if (QFileInfo::exists(path)) {
        if (!QFile::remove(path)) {
            throw FileSystemError(QStringLiteral("无法删除钱包文件：%1").arg(path));
        }
    }
    co_return;
}

QCoro::Task<QString> DesktopWalletKeyStore::setAside(QString suffix) {
    const QString path = _walletFile();
    if (!QFileInfo(path).exists()) {
        throw FileSystemError(QStringLiteral("钱包文件不存在：%1").arg(path));
    }
    QString target = path + suffix;
    // exists() follows links and is false for a dangling one, hence the second test. With the
    // suffix ".bad" the names tried are "identity.v2.bad", "identity.v2.bad-2",
    // "identity.v2.bad-3" and so on, so an earlier copy is not replaced.
    for (int number = 2; QFileInfo(target).exists() || QFileInfo(target).isSymLink(); ++number) {
        target = path + suffix + QStringLiteral("-%1").arg(number);
    }
    // A rename within the directory: the bytes stay exactly as they were.
    if (!QFile::rename(path, target)) {
        throw FileSystemError(QStringLiteral("无法移走钱包文件：%1").arg(path));
    }
    co_return target;
}

} // namespace tav
