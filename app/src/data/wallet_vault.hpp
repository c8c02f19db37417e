#pragma once

// The sealed formats of the wallet record. Internal to the wallet module and its tests.

#include <QByteArray>
#include <QByteArrayView>
#include <QMap>
#include <QString>
#include <optional>

namespace tav {

inline constexpr char kSealedWalletPrefix[] = "tav-wallet-v3:";
inline constexpr char kLegacyAppWalletPrefix[] = "vorn-app-wallet-v2:";
inline constexpr char kVaultPrefix[] = "vorn-vault-v1:";
inline constexpr char kLegacyMnemonicPrefix[] = "vorn-mnemonic-v1:";

// The single input of a task that may run on the background worker: a map of texts.
using CryptoParams = QMap<QString, QString>;
// A task for the worker: takes the map, gives a text, throws on failure.
using CryptoTask = QString (*)(const CryptoParams&);

// "tav-wallet-v3:" + {"private_vault": vault[, "mnemonic_box": sealed phrase]}. The phrase
// is sealed with a fresh nonce on every call.
QString _sealedWalletRecord(const QString& privateKey, const QString& vault,
                            const std::optional<QString>& mnemonic);

// The members of a "tav-wallet-v3:" record. Throws FormatError when the text is not such a
// record or "private_vault" is not a text (or "mnemonic_box" is present and not a text).
struct SealedWalletRecord {
    QString vault;
    std::optional<QString> mnemonicBox;
};
SealedWalletRecord _readSealedWalletRecord(const QString& text);

// Seals {"privateKey", "address", "password"} into a vault record "vorn-vault-v1:…".
QString _encryptVault(const CryptoParams& parameters);
// Opens {"record", "password"}; gives the private key text. Throws AuthenticationError for
// a wrong password or altered bytes, FormatError for a damaged record.
QString _decryptVault(const CryptoParams& parameters);

// Argon2id (19456 KiB, 2 passes, 1 lane) of the UTF-8 password: 32 bytes.
QByteArray _derivePasswordKey(const QString& password, QByteArrayView salt);

// The members of a vault record. A member that is absent, not a text, or (for the byte
// members) not base64 is nothing.
struct DecodedVault {
    std::optional<QString> address;
    std::optional<QByteArray> salt;
    std::optional<QByteArray> nonce;
    std::optional<QByteArray> ciphertext;
};
// Throws FormatError "钱包格式错误" for a wrong prefix or undecodable text and
// "钱包版本不受支持" unless the JSON object has "version" 1.
DecodedVault _decodeVault(const QString& text);
// The "address" inside a vault; throws FormatError "钱包地址无效" unless it is a text of
// exactly 42 characters.
QString _vaultAddress(const QString& text);

// base64url(nonce || AES-GCM(phrase)) under _mnemonicKey(privateKey).
QString _sealMnemonic(const QString& privateKey, const QString& phrase);
// Nothing for no box; the phrase otherwise. Throws FormatError "助记词记录无效" for a box
// under 29 bytes and AuthenticationError when it does not open under this key.
std::optional<QString> _openMnemonicBox(const QString& privateKey,
                                        const std::optional<QString>& box);
// SHA-256 of "tav-wallet-mnemonic-v1:" + privateKey.
QByteArray _mnemonicKey(const QString& privateKey);

} // namespace tav
