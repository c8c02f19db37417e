/*
 * Turns a phrase, a typed text or fresh entropy into a wallet identity with its Ethereum-style
 * address, and signs that identity's registration proof. All these routes end in
 * _identityFromPrivateKey; a phrase is first normalised, checked and turned into a key through its
 * BIP-39 seed. Nicknames and device ids come from the address text, so one address gives the same
 * ones again on the same platform. Input that fits no form is refused with FormatError, and byte
 * buffers that held key material are cleared after use.
 */
#include "data/wallet_identity.hpp"

#include "core/async.hpp"
#include "core/errors.hpp"
#include "crypto/bip39.hpp"
#include "crypto/encoding.hpp"
#include "crypto/hash.hpp"
#include "crypto/random.hpp"
#include "crypto/secp256k1.hpp"

#include <QRegularExpression>
#include <QStringList>
#include <nlohmann/json.hpp>

namespace tav {

namespace {

const QString kInvalidPhrase = QStringLiteral("助记词无效，请检查单词和顺序");
const QString kPhraseKeyOutOfRange = QStringLiteral("助记词无法生成有效账号，请重新生成");
const QString kNotPhraseOrKey = QStringLiteral("请输入 12 个单词的助记词");
const QString kKeyOutOfRange = QStringLiteral("私钥超出 secp256k1 有效范围");

#if defined(Q_OS_MACOS)
constexpr char kDevicePlatform[] = "macOS";
#else
constexpr char kDevicePlatform[] = "linux";
#endif
// sizeof counts the closing null, so 6 means five letters. The device id is then 4 for "tav-", 5
// for the platform, 1 for the dash and 12 address digits, 22 in all.
static_assert(sizeof(kDevicePlatform) == 6, "the device id keeps 22 characters");

// 16 bytes are 128 bits; BIP-39 adds 4 checksum bits, and 132 bits at 11 per word give 12 words.
constexpr int kNewAccountEntropyBytes = 16;
constexpr int kSessionTokenBytes = 32;
constexpr int kProofNonceBytes = 16;

// walletNickname picks from both lists by a remainder of 8, so each needs 8 entries. Changing
// their order would rename existing accounts.
const QStringList kFirstWords = {
    QStringLiteral("青岚"), QStringLiteral("星河"), QStringLiteral("远山"), QStringLiteral("晨曦"),
    QStringLiteral("墨羽"), QStringLiteral("流云"), QStringLiteral("霜月"), QStringLiteral("松风")};
const QStringList kSecondWords = {
    QStringLiteral("海豚"), QStringLiteral("山雀"), QStringLiteral("白鲸"), QStringLiteral("赤狐"),
    QStringLiteral("雪豹"), QStringLiteral("飞鱼"), QStringLiteral("云鹿"), QStringLiteral("雨燕")};

// Whitespace as the phrase rules mean it: any Unicode space, not only ASCII.
const QRegularExpression& whitespaceRuns() {
    // Built once and shared. The Unicode option lets \s match blanks such as the ideographic
    // space, which a Chinese input method can produce.
    static const QRegularExpression pattern(QStringLiteral("\\s+"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

QString collapseWhitespace(const QString& text) {
    QString collapsed = text.trimmed();
    collapsed.replace(whitespaceRuns(), QStringLiteral(" "));
    return collapsed;
}

bool isHexDigit(char16_t u, bool allowUpper) {
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') ||
           (allowUpper && u >= u'A' && u <= u'F');
}

bool isHex64(QStringView text, bool allowUpper) {
    if (text.size() != 64) {
        return false;
    }
    for (QChar c : text) {
        if (!isHexDigit(c.unicode(), allowUpper)) {
            return false;
        }
    }
    return true;
}

bool isLowerHex64(QStringView text) {
    return isHex64(text, false);
}

// The key bytes of 64 lower-case hex digits when 0 < k < n.
std::optional<QByteArray> scalarBytes(const QString& lowerHex) {
    if (!isLowerHex64(lowerHex)) {
        return std::nullopt;
    }
    // The caller owns the returned bytes and has to clear them. A key outside the range is cleared
    // here, since nothing is handed out.
    std::optional<QByteArray> bytes = crypto::fromHex(lowerHex);
    if (!bytes || !crypto::isValidPrivateKey(*bytes)) {
        if (bytes) {
            crypto::secureClear(*bytes);
        }
        return std::nullopt;
    }
    return bytes;
}

// The value of four hex digits of the address's hex part.
int hexQuad(QStringView digits) {
    bool ok = false;
    const int value = digits.toInt(&ok, 16);
    if (!ok || digits.size() != 4) {
        throw FormatError(QStringLiteral("钱包地址无效"));
    }
    return value;
}

QString addressHex(const QString& address) {
    QString hex = address.startsWith(QLatin1String("0x")) ? address.mid(2) : address;
    hex = hex.toLower();
    // walletNickname reads two groups of four from the front, so fewer than 8 digits cannot serve.
    // With exactly 8, the last group is also the second.
    if (hex.size() < 8) {
        throw FormatError(QStringLiteral("钱包地址无效"));
    }
    return hex;
}

QString fourDigits(int value) {
    // Keeps the last four decimal digits and pads with zeros: 65535 gives "5535" and 7 gives
    // "0007".
    return QStringLiteral("%1").arg(value % 10000, 4, 10, QLatin1Char('0'));
}

} // namespace

QByteArray WalletIdentity::publicKey() const {
    QByteArray key = crypto::fromHex(_privateKey).value_or(QByteArray());
    QByteArray point = crypto::publicKeyFromPrivate(key);
    crypto::secureClear(key);
    return point;
}

QString WalletIdentity::vornId() const {
    // Removes the checksum's capitals, so the different spellings of one address give one id.
    return _address.toLower();
}

WalletRegistrationProof WalletIdentity::createRegistrationProof() const {
    return createRegistrationProof(Clock::system());
}

WalletRegistrationProof WalletIdentity::createRegistrationProof(const Clock& clock) const {
    // The token and the nonce are drawn anew for each call, so two proofs for the same account
    // differ.
    const QString token = crypto::base64UrlEncode(crypto::randomBytes(kSessionTokenBytes));
    const QString nonce = crypto::base64UrlEncode(crypto::randomBytes(kProofNonceBytes));
    const QString rootPublicKey = crypto::base64UrlEncode(publicKey());
    const QString account = vornId();
    const qint64 timestamp = clock.now().toSecsSinceEpoch();
    const QString deviceId = registrationDeviceId(_address);

    // The signature covers these lines in this order, joined by single newlines. Whoever checks it
    // must rebuild the same bytes, so a change of order or separator makes the signature fail. The
    // account stands twice because the proof carries it under two field names.
    const QStringList lines = {QString::fromLatin1(kRegistrationMessageTag),
                               account,
                               account,
                               rootPublicKey,
                               deviceId,
                               QString::number(timestamp),
                               nonce,
                               token};
    const QByteArray digest = crypto::sha256(lines.join(u'\n').toUtf8());

    QByteArray key = crypto::fromHex(_privateKey).value_or(QByteArray());
    // RFC 6979 nonce, s normalised to the low half, r || s as 32 + 32 bytes.
    const QByteArray signature = crypto::signDigest(key, digest);
    crypto::secureClear(key);

    return WalletRegistrationProof(account, account, registrationDefaultNickname(_address),
                                   rootPublicKey, deviceId, token, timestamp, nonce,
                                   crypto::base64UrlEncode(signature));
}

WalletRegistrationProof::WalletRegistrationProof(QString accountId, QString vornAccount,
                                                 QString displayName, QString rootPublicKey,
                                                 QString deviceId, QString sessionToken,
                                                 qint64 timestamp, QString nonce, QString signature)
    : _accountId(std::move(accountId)), _vornAccount(std::move(vornAccount)),
      _displayName(std::move(displayName)), _rootPublicKey(std::move(rootPublicKey)),
      _deviceId(std::move(deviceId)), _sessionToken(std::move(sessionToken)), _timestamp(timestamp),
      _nonce(std::move(nonce)), _signature(std::move(signature)) {}

// ordered_json keeps the order of insertion, where the plain json type would sort the keys. The
// timestamp is a number; the other values are UTF-8 strings.
nlohmann::ordered_json WalletRegistrationProof::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["account_id"] = _accountId.toStdString();
    json["vorn_account"] = _vornAccount.toStdString();
    json["display_name"] = _displayName.toStdString();
    json["root_public_key"] = _rootPublicKey.toStdString();
    json["device_id"] = _deviceId.toStdString();
    json["session_token"] = _sessionToken.toStdString();
    json["timestamp"] = _timestamp;
    json["nonce"] = _nonce.toStdString();
    json["signature"] = _signature.toStdString();
    return json;
}

// Lower-casing first makes the id independent of the address's checksum capitals.
QString registrationDeviceId(const QString& address) {
    return QStringLiteral("tav-%1-%2")
        .arg(QLatin1String(kDevicePlatform), address.toLower().right(12));
}

// Follows EIP-55: the hash is taken over the lower-case hex text, not over the address bytes, so
// the input must be lower case and without "0x".
QString toChecksumAddress(const QString& lowerHex) {
    const QByteArray hash = crypto::keccak256(lowerHex.toLatin1());
    QString result = lowerHex;
    for (qsizetype i = 0; i < result.size() && i / 2 < hash.size(); ++i) {
        const auto byte = static_cast<unsigned char>(hash[i / 2]);
        // Each hash byte serves two characters, high half first. With a first byte of 0x93, a
        // letter at position 0 is raised because 9 is at least 8, and one at position 1 stays
        // because 3 is not; decimal digits never change.
        const int nibble = (i % 2 == 0) ? (byte >> 4) : (byte & 0x0f);
        if (nibble >= 8 && result[i] >= u'a' && result[i] <= u'f') {
            result[i] = result[i].toUpper();
        }
    }
    return result;
}

QString bytesToHex(QByteArrayView bytes) {
    return crypto::toHex(bytes);
}

// An address starting 0x000a0003 and ending 2710 gives 10 % 8 = 2, 3 % 8 = 3 and 10000 % 10000 =
// 0, so the name is 远山赤狐 0000. Different addresses can share a name.
QString walletNickname(const QString& address) {
    const QString hex = addressHex(address);
    const int a = hexQuad(QStringView(hex).mid(0, 4));
    const int b = hexQuad(QStringView(hex).mid(4, 4));
    const int c = hexQuad(QStringView(hex).right(4));
    return kFirstWords[a % 8] + kSecondWords[b % 8] + u' ' + fourDigits(c);
}

QString registrationDefaultNickname(const QString& address) {
    const QString hex = addressHex(address);
    // Uses the same last four hex digits as walletNickname, so both names end in the same number:
    // 1a2b is 6699.
    return QStringLiteral("Tavelin ") + fourDigits(hexQuad(QStringView(hex).right(4)));
}

bool isWalletAddressText(const QString& text) {
    // Tests the shape only, 42 characters in all; the letter case is not compared with the
    // checksum.
    static const QRegularExpression pattern(QStringLiteral("^0x[0-9a-fA-F]{40}$"));
    return pattern.match(text).hasMatch();
}

QString compactWalletAddress(const QString& text) {
    // Six leading and four trailing characters would overlap in a shorter text. A full address of
    // 42 characters comes out as 11.
    if (text.size() < 10) {
        return text;
    }
    return text.left(6) + QChar(0x2026) + text.right(4);
}

QString _normaliseMnemonic(const QString& phrase) {
    // The seed is computed from the exact text, so an extra blank or a capital letter would lead
    // to a different key.
    return collapseWhitespace(phrase).toLower();
}

WalletIdentity _identityFromMnemonic(const QString& phrase) {
    const QString normalised = _normaliseMnemonic(phrase);
    if (crypto::bip39CheckMnemonic(normalised) != crypto::MnemonicCheck::Valid) {
        throw FormatError(kInvalidPhrase);
    }
    // The normalised phrase, not the typed one, is stored with the identity.
    return _identityFromPrivateKey(_privateKeyFromMnemonic(normalised), normalised);
}

// Expects a phrase that is already normalised and checked; it does not test the words itself.
QString _privateKeyFromMnemonic(const QString& normalisedPhrase) {
    QByteArray seed = crypto::bip39MnemonicToSeed(normalisedPhrase);
    // BIP-32 master key generation; the account key is the master key itself (no path).
    QByteArray master = crypto::hmacSha512(QByteArrayView("Bitcoin seed"), seed);
    crypto::secureClear(seed);
    // The left part of the 64-byte result is the key. The rest is the BIP-32 chain code, which is
    // not needed because no child keys are derived.
    QByteArray key = master.left(crypto::kPrivateKeySize);
    crypto::secureClear(master);
    // Tested while the bytes still exist, but the throw waits until they are cleared, so the
    // failing path leaves no key in this buffer.
    const bool valid = crypto::isValidPrivateKey(key);
    QString hex = bytesToHex(key);
    crypto::secureClear(key);
    if (!valid) {
        throw FormatError(kPhraseKeyOutOfRange);
    }
    return hex;
}

// Takes exactly 64 lower-case digits; trimming and removing a prefix is up to the callers. The
// phrase is stored as given and is not compared with the key.
WalletIdentity _identityFromPrivateKey(const QString& privateKey,
                                       const std::optional<QString>& mnemonic) {
    std::optional<QByteArray> key = scalarBytes(privateKey);
    if (!key) {
        throw FormatError(kKeyOutOfRange);
    }
    const QByteArray point = crypto::publicKeyFromPrivate(*key);
    crypto::secureClear(*key);
    // Ethereum address: the last 20 bytes of Keccak-256 over X || Y.
    const QByteArray hash = crypto::keccak256(QByteArrayView(point).sliced(1));
    const QString address = QStringLiteral("0x") + toChecksumAddress(bytesToHex(hash.right(20)));
    return WalletIdentity(privateKey, address, mnemonic);
}

WalletIdentity _newAccountIdentity() {
    QByteArray entropy = crypto::randomBytes(kNewAccountEntropyBytes);
    QString phrase = crypto::bip39EntropyToMnemonic(entropy);
    crypto::secureClear(entropy);
    // Going through the phrase, like an import does, makes sure that typing the phrase later gives
    // this same account.
    return _identityFromMnemonic(phrase);
}

WalletIdentity _identityFromTypedText(const QString& text) {
    const QString collapsed = collapseWhitespace(text);
    const QString lower = collapsed.toLower();
    // The shape of a key is tested first, so 64 hex digits are not run through the phrase check.
    // Capital digits count here.
    const bool keyShaped = (collapsed.startsWith(QLatin1String("0x")) &&
                            isHex64(QStringView(collapsed).sliced(2), true)) ||
                           isHex64(collapsed, true);
    if (!keyShaped && crypto::bip39CheckMnemonic(lower) == crypto::MnemonicCheck::Valid) {
        return _identityFromMnemonic(lower);
    }
    // Works on the lower-cased text, so a prefix typed as "0X" is accepted too.
    const QString digits = lower.startsWith(QLatin1String("0x")) ? lower.mid(2) : lower;
    if (!isLowerHex64(digits)) {
        throw FormatError(kNotPhraseOrKey);
    }
    // Separates a wrong shape from a wrong value: 64 times "f" has the right shape but lies above
    // the curve order, so it gets the range message. The bytes serve only this test.
    std::optional<QByteArray> key = scalarBytes(digits);
    if (!key) {
        throw FormatError(kKeyOutOfRange);
    }
    crypto::secureClear(*key);
    return _identityFromPrivateKey(digits);
}

} // namespace tav
