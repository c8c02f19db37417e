#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace tav {

class Clock;
class WalletRegistrationProof;

// The account key: one secp256k1 key pair. Immutable; copies are cheap.
// Invariants: `privateKey` is 64 lower-case hex digits of a scalar 0 < k < n, `address` is
// the EIP-55 address of k·G, `mnemonic` (when present) is the normalised phrase of the key.
class WalletIdentity {
public:
    const QString& privateKey() const { return _privateKey; }
    const QString& address() const { return _address; }
    const std::optional<QString>& mnemonic() const { return _mnemonic; }

    // The 65-byte uncompressed point 0x04 || X || Y, computed on every call.
    QByteArray publicKey() const;
    // The account id: the address in lower case.
    QString vornId() const;

    // A new signed proof with a fresh session token and nonce on every call.
    WalletRegistrationProof createRegistrationProof(const Clock& clock) const;
    WalletRegistrationProof createRegistrationProof() const;

    friend bool operator==(const WalletIdentity&, const WalletIdentity&) = default;

private:
    WalletIdentity(QString privateKey, QString address, std::optional<QString> mnemonic)
        : _privateKey(std::move(privateKey)), _address(std::move(address)),
          _mnemonic(std::move(mnemonic)) {}
    friend WalletIdentity _identityFromPrivateKey(const QString& privateKey,
                                                  const std::optional<QString>& mnemonic);

    QString _privateKey;
    QString _address;
    std::optional<QString> _mnemonic;
};

// The record that introduces a key to a node. Field order is the order of `toJson`.
class WalletRegistrationProof {
public:
    WalletRegistrationProof(QString accountId, QString vornAccount, QString displayName,
                            QString rootPublicKey, QString deviceId, QString sessionToken,
                            qint64 timestamp, QString nonce, QString signature);

    const QString& accountId() const { return _accountId; }
    const QString& vornAccount() const { return _vornAccount; }
    const QString& displayName() const { return _displayName; }
    const QString& rootPublicKey() const { return _rootPublicKey; }
    const QString& deviceId() const { return _deviceId; }
    const QString& sessionToken() const { return _sessionToken; }
    qint64 timestamp() const { return _timestamp; }
    const QString& nonce() const { return _nonce; }
    const QString& signature() const { return _signature; }

    // {"account_id", "vorn_account", "display_name", "root_public_key", "device_id",
    //  "session_token", "timestamp", "nonce", "signature"} in this order.
    nlohmann::ordered_json toJson() const;

private:
    QString _accountId;
    QString _vornAccount;
    QString _displayName;
    QString _rootPublicKey;
    QString _deviceId;
    QString _sessionToken;
    qint64 _timestamp;
    QString _nonce;
    QString _signature;
};

// The first line of every registration message.
inline constexpr char kRegistrationMessageTag[] = "TAVELIN-BSC-WALLET-REGISTER-V2";

// "tav-" + platform + "-" + the last 12 characters of the lower-case address. The platform
// name has five characters on both systems, so the id always has 22.
QString registrationDeviceId(const QString& address);

// The 40 hex digits of an address (lower case) in EIP-55 mixed case, without "0x".
QString toChecksumAddress(const QString& lowerHex);
// Lower-case hex, two digits per byte.
QString bytesToHex(QByteArrayView bytes);
// "墨羽飞鱼 5535": two words picked by the address and four digits. Throws FormatError for
// an address whose hex part is shorter than 8 digits or not hexadecimal.
QString walletNickname(const QString& address);
// "Tavelin 0007". Throws FormatError like walletNickname.
QString registrationDefaultNickname(const QString& address);
// First 6 characters, "…", last 4; texts shorter than 10 characters stay as they are.
QString compactWalletAddress(const QString& text);
// Whether `text` is written as an address: "0x" and 40 hexadecimal digits of either case.
bool isWalletAddressText(const QString& text);

// Trimmed, every whitespace run made one space, lower case.
QString _normaliseMnemonic(const QString& phrase);
// An identity from a phrase as typed or generated; the stored phrase is the normalised one.
// Throws FormatError "助记词无效，请检查单词和顺序" or the error of _privateKeyFromMnemonic.
WalletIdentity _identityFromMnemonic(const QString& phrase);
// The BIP-32 master private key of the BIP-39 seed (empty passphrase) of a normalised,
// valid phrase, as 64 lower-case hex digits. Throws FormatError
// "助记词无法生成有效账号，请重新生成" when the key is out of range.
QString _privateKeyFromMnemonic(const QString& normalisedPhrase);
// An identity from 64 lower-case hex digits. Throws FormatError
// "私钥超出 secp256k1 有效范围" for any other text or a scalar outside 0 < k < n.
WalletIdentity _identityFromPrivateKey(const QString& privateKey,
                                       const std::optional<QString>& mnemonic = std::nullopt);
// A new account: 16 random bytes, their 12-word phrase, its identity.
WalletIdentity _newAccountIdentity();
// An account from text the user typed: a BIP-39 phrase, or 64 hex digits with an optional
// "0x"/"0X". Throws FormatError "请输入 12 个单词的助记词" or "私钥超出 secp256k1 有效范围"
// (or the phrase errors).
WalletIdentity _identityFromTypedText(const QString& text);

} // namespace tav
