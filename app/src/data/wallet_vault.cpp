/*
 * Turns a wallet's private key, and its phrase when there is one, into sealed text and back. The
 * private key is sealed with AES-GCM under a key stretched from the password, giving a vault; the
 * phrase is sealed under a key hashed from the private key, giving a box. Both go into one JSON
 * record behind a prefix. Reading therefore has a fixed order: split the record, open the vault
 * with the password, and only then open the box with the private key that came out. No state is
 * kept between calls.
 */
#include "data/wallet_vault.hpp"

#include "core/errors.hpp"
#include "core/json_reader.hpp"
#include "crypto/aes_gcm.hpp"
#include "crypto/argon2.hpp"
#include "crypto/encoding.hpp"
#include "crypto/hash.hpp"
#include "crypto/random.hpp"

#include <nlohmann/json.hpp>

namespace tav {

namespace {

constexpr int kSaltBytes = 16;
constexpr char kMnemonicKeyPrefix[] = "tav-wallet-mnemonic-v1:";
constexpr char kMnemonicAssociatedData[] = "tav-wallet-mnemonic-v1";
// 12 + 16 + 1 = 29: a nonce, a tag and at least one byte of phrase. A box sealed around an empty
// phrase has 28 bytes and counts as damaged.
constexpr int kMinimumBoxBytes = crypto::kGcmNonceSize + crypto::kGcmTagSize + 1;

const QString kBadVaultFormat = QStringLiteral("钱包格式错误");

// A member of the wrong type reads like an absent one, so the caller decides which members it
// needs. json::readOptionalString, used for the outer record, throws in that case instead.
std::optional<QString> stringMember(const json::Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return json::fromStd(found->get_ref<const std::string&>());
}

std::optional<QByteArray> bytesMember(const json::Json& object, const char* key) {
    const std::optional<QString> text = stringMember(object, key);
    return text ? crypto::base64DecodeLenient(*text) : std::nullopt;
}

// A missing key is a mistake of the calling code, not of the stored data, hence StateError and not
// FormatError. An empty value is accepted.
QString requireParam(const CryptoParams& parameters, const char* key) {
    const auto found = parameters.constFind(QLatin1String(key));
    if (found == parameters.constEnd()) {
        throw StateError(QStringLiteral("缺少参数：%1").arg(QLatin1String(key)));
    }
    return found.value();
}

} // namespace

QString _sealedWalletRecord(const QString& privateKey, const QString& vault,
                            const std::optional<QString>& mnemonic) {
    json::Json record = json::Json::object();
    record["private_vault"] = json::toStd(vault);
    if (mnemonic) {
        record["mnemonic_box"] = json::toStd(_sealMnemonic(privateKey, *mnemonic));
    }
    return QString::fromLatin1(kSealedWalletPrefix) + QString::fromUtf8(json::dump(record));
}

SealedWalletRecord _readSealedWalletRecord(const QString& text) {
    if (!text.startsWith(QLatin1String(kSealedWalletPrefix))) {
        throw FormatError(kBadVaultFormat);
    }
    // The prefix check above must come first: `sliced` requires the text to be at least as long as
    // the prefix.
    const json::Json object =
        json::parse(QStringView(text).sliced(qstrlen(kSealedWalletPrefix)).toUtf8());
    const std::optional<QString> vault = json::readOptionalString(object, "private_vault");
    if (!vault) {
        throw FormatError(kBadVaultFormat);
    }
    return {*vault, json::readOptionalString(object, "mnemonic_box")};
}

// The cost settings are not written into the vault, so changing any of them makes existing vaults
// impossible to open; new settings would need a new vault version. The caller owns the returned
// key and clears it after use.
QByteArray _derivePasswordKey(const QString& password, QByteArrayView salt) {
    QByteArray utf8 = password.toUtf8();
    crypto::Argon2Params params;
    params.memoryKiB = 19456;
    params.iterations = 2;
    params.parallelism = 1;
    params.length = crypto::kAesKeySize;
    QByteArray key = crypto::argon2id(utf8, salt, params);
    crypto::secureClear(utf8);
    return key;
}

QString _encryptVault(const CryptoParams& parameters) {
    QByteArray privateKey = requireParam(parameters, "privateKey").toUtf8();
    const QString address = requireParam(parameters, "address");
    // Fresh on every call, so sealing the same key with the same password twice gives two
    // different vaults. GCM also relies on a nonce not repeating under one key.
    const QByteArray salt = crypto::randomBytes(kSaltBytes);
    const QByteArray nonce = crypto::randomBytes(crypto::kGcmNonceSize);
    QByteArray key = _derivePasswordKey(requireParam(parameters, "password"), salt);
    QByteArray ciphertext;
    try {
        // The address is bound as associated data: it stays readable in the vault, but opening
        // fails if even the case of one letter is changed.
        ciphertext = crypto::aesGcmSeal(key, nonce, privateKey, address.toUtf8());
    } catch (...) {
        crypto::secureClear(key);
        crypto::secureClear(privateKey);
        throw;
    }
    crypto::secureClear(key);
    crypto::secureClear(privateKey);

    // Salt and nonce are stored in the clear because opening needs them before anything can be
    // decrypted. The member names must match those that _decodeVault looks up.
    json::Json body = json::Json::object();
    body["version"] = 1;
    body["address"] = json::toStd(address);
    body["salt"] = json::toStd(crypto::base64UrlEncodePadded(salt));
    body["nonce"] = json::toStd(crypto::base64UrlEncodePadded(nonce));
    body["ciphertext"] = json::toStd(crypto::base64UrlEncodePadded(ciphertext));
    return QString::fromLatin1(kVaultPrefix) + crypto::base64UrlEncodePadded(json::dump(body));
}

// Needs no password, as it only unpacks the outer layers. Nothing in the result is authenticated
// yet; that happens when _decryptVault opens the ciphertext.
DecodedVault _decodeVault(const QString& text) {
    if (!text.startsWith(QLatin1String(kVaultPrefix))) {
        throw FormatError(kBadVaultFormat);
    }
    const std::optional<QByteArray> bytes =
        crypto::base64DecodeLenient(QStringView(text).sliced(qstrlen(kVaultPrefix)));
    if (!bytes) {
        throw FormatError(kBadVaultFormat);
    }
    json::Json object;
    try {
        // Bytes that are not UTF-8 make the JSON parser fail as well.
        object = json::parse(*bytes);
    } catch (const FormatError&) {
        throw FormatError(kBadVaultFormat);
    }
    // `find` runs only on an object, and the type is tested before the value: the number 1 passes,
    // the text "1" and the boolean true do not. A JSON array also ends here and not in the format
    // error.
    const auto version = object.is_object() ? object.find("version") : object.end();
    if (!object.is_object() || version == object.end() || !version->is_number() || *version != 1) {
        throw FormatError(QStringLiteral("钱包版本不受支持"));
    }
    DecodedVault vault;
    vault.address = stringMember(object, "address");
    vault.salt = bytesMember(object, "salt");
    vault.nonce = bytesMember(object, "nonce");
    vault.ciphertext = bytesMember(object, "ciphertext");
    return vault;
}

// Only the address is required, so it can still be shown for a vault whose salt or ciphertext is
// missing.
QString _vaultAddress(const QString& text) {
    const DecodedVault vault = _decodeVault(text);
    if (!vault.address || vault.address->size() != 42) {
        throw FormatError(QStringLiteral("钱包地址无效"));
    }
    return *vault.address;
}

QString _decryptVault(const CryptoParams& parameters) {
    DecodedVault vault = _decodeVault(requireParam(parameters, "record"));
    if (!vault.address) {
        throw FormatError(QStringLiteral("钱包地址无效"));
    }
    // Checked before the key derivation, so a damaged record fails at once instead of after the
    // slow Argon2 run.
    if (!vault.salt || !vault.nonce || !vault.ciphertext) {
        throw FormatError(kBadVaultFormat);
    }
    QByteArray key = _derivePasswordKey(requireParam(parameters, "password"), *vault.salt);
    QByteArray plain;
    try {
        // The address must be passed byte for byte as it was sealed; normalising its case first
        // would make every mixed-case vault fail.
        plain = crypto::aesGcmOpen(key, *vault.nonce, *vault.ciphertext, vault.address->toUtf8());
    } catch (...) {
        crypto::secureClear(key);
        throw;
    }
    crypto::secureClear(key);
    QString privateKey = QString::fromUtf8(plain);
    crypto::secureClear(plain);
    return privateKey;
}

// A plain hash is enough because the input is a full-size random key and not a password. The text
// itself is hashed, so the same key in upper-case hex would give a different result and not open
// the box.
QByteArray _mnemonicKey(const QString& privateKey) {
    QByteArray input = QByteArray(kMnemonicKeyPrefix) + privateKey.toUtf8();
    QByteArray key = crypto::sha256(input);
    crypto::secureClear(input);
    return key;
}

QString _sealMnemonic(const QString& privateKey, const QString& phrase) {
    // The phrase key is the same for every seal of one wallet, so the nonce alone keeps two boxes
    // apart and must not be reused.
    const QByteArray nonce = crypto::randomBytes(crypto::kGcmNonceSize);
    QByteArray key = _mnemonicKey(privateKey);
    QByteArray plain = phrase.toUtf8();
    // The nonce leads the box so that _openMnemonicBox can cut it off at a fixed place. An 80-byte
    // phrase gives 12 + 80 + 16 = 108 bytes before base64.
    QByteArray box = nonce;
    try {
        box += crypto::aesGcmSeal(key, nonce, plain, QByteArrayView(kMnemonicAssociatedData));
    } catch (...) {
        crypto::secureClear(key);
        crypto::secureClear(plain);
        throw;
    }
    crypto::secureClear(key);
    crypto::secureClear(plain);
    return crypto::base64UrlEncodePadded(box);
}

std::optional<QString> _openMnemonicBox(const QString& privateKey,
                                        const std::optional<QString>& box) {
    if (!box) {
        return std::nullopt;
    }
    const std::optional<QByteArray> bytes = crypto::base64DecodeLenient(*box);
    // This also guards the `first` and `sliced` calls below, which require at least a nonce's
    // length of bytes.
    if (!bytes || bytes->size() < kMinimumBoxBytes) {
        throw FormatError(QStringLiteral("助记词记录无效"));
    }
    QByteArray key = _mnemonicKey(privateKey);
    QByteArray plain;
    try {
        plain = crypto::aesGcmOpen(key, QByteArrayView(*bytes).first(crypto::kGcmNonceSize),
                                   QByteArrayView(*bytes).sliced(crypto::kGcmNonceSize),
                                   QByteArrayView(kMnemonicAssociatedData));
    } catch (...) {
        crypto::secureClear(key);
        throw;
    }
    crypto::secureClear(key);
    QString phrase = QString::fromUtf8(plain);
    crypto::secureClear(plain);
    return phrase;
}

} // namespace tav
