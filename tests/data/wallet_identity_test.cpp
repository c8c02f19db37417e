/*
 * Checks how wallet identities are built, named and used to sign a registration proof. Identities
 * come from a phrase, a raw key, typed text that may be either, or a newly created account, and
 * the tests require these routes to agree on key and address. A proof is then rebuilt from its own
 * public fields: the signed text is assembled again, hashed with SHA-256 and verified against the
 * public key. Inputs that must be refused are compared by the exact text of their FormatError, so
 * a change of wording there fails these tests.
 */
#include "core/async.hpp"
#include "core/errors.hpp"
#include "crypto/bip39.hpp"
#include "crypto/encoding.hpp"
#include "crypto/hash.hpp"
#include "crypto/secp256k1.hpp"
#include "data/wallet_identity.hpp"
#include "data/wallet_printers.hpp"

#include <QStringList>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace tav;

namespace {

// All-zero entropy gives eleven times the first word of the BIP-39 list; the last word also
// carries the checksum, which is why it differs.
const QString kAbandonPhrase = QStringLiteral(
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
    "about");
const QString kAbandonKey =
    QStringLiteral("1837c1be8e2995ec11cda2b066151be2cfb48adf9e47b151d46adab3a21cdf67");
// The group order n of secp256k1 and floor(n / 2).
const QString kCurveOrder =
    QStringLiteral("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
// Kept as raw bytes, not text, because it is compared with the second half of a decoded signature.
const QByteArray kHalfOrder =
    QByteArray::fromHex("7fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a0");

// Turns a refusal into its message so that tables of cases can compare text. An action that
// returns normally yields a marker equal to no expected message, and any other exception type
// passes through and fails the test.
QString formatErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const FormatError& error) {
        return error.message();
    }
    return QStringLiteral("<no FormatError>");
}

// The lenient decoder may accept more than the proof is allowed to contain, so padding and the two
// characters outside the URL-safe alphabet are ruled out first. Text that does not decode becomes
// an empty array, which the callers' size or equality checks then catch.
QByteArray decodeUnpadded(const QString& text) {
    EXPECT_FALSE(text.contains(u'=')) << text.toStdString();
    EXPECT_FALSE(text.contains(u'+') || text.contains(u'/')) << text.toStdString();
    return crypto::base64DecodeLenient(text).value_or(QByteArray());
}

} // namespace

TEST(WalletIdentity, PhraseGivesTheBip32MasterKeyAndAgreesWithItsRawKey) {
    const WalletIdentity fromPhrase = _identityFromMnemonic(kAbandonPhrase);
    EXPECT_EQ(fromPhrase.privateKey(), kAbandonKey);
    EXPECT_EQ(fromPhrase.mnemonic(), kAbandonPhrase);

    // A raw key cannot be turned back into words, so the same account entered this way has no
    // mnemonic while its address and public key stay equal.
    const WalletIdentity fromKey = _identityFromTypedText(kAbandonKey);
    EXPECT_EQ(fromKey.address(), fromPhrase.address());
    EXPECT_EQ(fromKey.mnemonic(), std::nullopt);
    EXPECT_EQ(fromKey.publicKey(), fromPhrase.publicKey());
    EXPECT_EQ(fromKey.vornId(), fromPhrase.address().toLower());
    EXPECT_TRUE(fromKey.vornId().startsWith("0x"));
    // Two characters of prefix plus 40 hex digits for the 20 address bytes.
    EXPECT_EQ(fromKey.vornId().size(), 42);
}

TEST(WalletIdentity, AddressIsTheChecksummedKeccakOfThePublicKey) {
    // Well-known Ethereum key/address pairs.
    const std::pair<const char*, const char*> cases[] = {
        {"4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318",
         "0x2c7536E3605D9C16a7a3D7b1898e529396a65c23"},
        {"348ce564d427a3311b6536bbcff9390d69395b06ed6c486954e971d960fe8709",
         "0xb8CE9ab6943e0eCED004cDe8e3bBed6568B2Fa01"},
    };
    for (const auto& [key, address] : cases) {
        const WalletIdentity identity = _identityFromPrivateKey(QString::fromLatin1(key));
        EXPECT_EQ(identity.address(), QString::fromLatin1(address));
        // Uncompressed point: the marker byte 0x04, then 32 bytes each for X and Y.
        EXPECT_EQ(identity.publicKey().size(), 65);
        EXPECT_EQ(identity.publicKey()[0], '\x04');
    }
}

TEST(WalletIdentity, ChecksumAddressFollowsEip55) {
    const char* const addresses[] = {
        "5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed",
        "fB6916095ca1df60bB79Ce92cE3Ea74c37c5d359",
        "dbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB",
        "D1220A0cf47c7B9Be7A2E6BA89F429762e7b9aDb",
    };
    for (const char* address : addresses) {
        const QString expected = QString::fromLatin1(address);
        // Lower-casing discards the checksum, so the mixed case has to be computed again from the
        // digits. Input without 0x comes back without it.
        EXPECT_EQ(toChecksumAddress(expected.toLower()), expected);
    }
    EXPECT_EQ(bytesToHex(QByteArray::fromHex("00ff10ab")), "00ff10ab");
}

TEST(WalletIdentity, BlanksAndLetterCaseOfAPhraseDoNotMatter) {
    const WalletIdentity plain = _identityFromMnemonic(kAbandonPhrase);
    const QString variants[] = {
        QStringLiteral("  ") + kAbandonPhrase + QStringLiteral(" \n"),
        QString(kAbandonPhrase).replace(u' ', QStringLiteral(" \t  ")),
        QString(kAbandonPhrase).replace(u' ', QStringLiteral("\r\n")),
        kAbandonPhrase.toUpper(),
        QStringLiteral("Abandon ABANDON\u00a0abandon\u3000abandon abandon abandon abandon abandon "
                       "abandon abandon abandon About"),
    };
    for (const QString& variant : variants) {
        SCOPED_TRACE(variant.toStdString());
        const WalletIdentity fromMnemonic = _identityFromMnemonic(variant);
        EXPECT_EQ(fromMnemonic, plain);
        EXPECT_EQ(_identityFromTypedText(variant), plain);
    }
}

TEST(WalletIdentity, ImportedKeyAcceptsPrefixAndAnyLetterCase) {
    const WalletIdentity plain = _identityFromTypedText(kAbandonKey);
    const QString variants[] = {
        QStringLiteral("0x") + kAbandonKey,
        QStringLiteral("0X") + kAbandonKey.toUpper(),
        QStringLiteral("  0x") + kAbandonKey.toUpper() + QStringLiteral("\n"),
    };
    for (const QString& variant : variants) {
        SCOPED_TRACE(variant.toStdString());
        const WalletIdentity identity = _identityFromTypedText(variant);
        EXPECT_EQ(identity, plain);
        // Whatever was typed, the stored key is the bare lower-case form without prefix.
        EXPECT_EQ(identity.privateKey(), kAbandonKey);
    }
}

TEST(WalletIdentity, LongerPhrasesAreAcceptedAndNewAccountsHaveTwelveWords) {
    // 24 words carry 264 bits: 256 of entropy, all zero here, and 8 of checksum. The checksum
    // falls entirely into the last word, so 23 repeats need "art" to be valid.
    QStringList words(23, QStringLiteral("abandon"));
    words.append(QStringLiteral("art"));
    const QString phrase24 = words.join(u' ');
    const WalletIdentity identity = _identityFromTypedText(phrase24);
    EXPECT_EQ(identity.mnemonic(), phrase24);
    EXPECT_EQ(_identityFromTypedText(identity.privateKey()).address(), identity.address());
    EXPECT_NE(identity.privateKey(), kAbandonKey);

    const WalletIdentity first = _newAccountIdentity();
    const WalletIdentity second = _newAccountIdentity();
    // Fatal on purpose: the following lines dereference the optional.
    ASSERT_TRUE(first.mnemonic().has_value());
    EXPECT_EQ(first.mnemonic()->split(u' ').size(), 12);
    EXPECT_EQ(crypto::bip39CheckMnemonic(*first.mnemonic()), crypto::MnemonicCheck::Valid);
    EXPECT_EQ(_identityFromMnemonic(*first.mnemonic()), first);
    EXPECT_NE(first.privateKey(), second.privateKey());
}

TEST(WalletIdentity, RefusesTextThatIsNeitherPhraseNorKeyInRange) {
    const QString notPhraseOrKey = QStringLiteral("请输入 12 个单词的助记词");
    const QString outOfRange = QStringLiteral("私钥超出 secp256k1 有效范围");
    // Shape is judged before range. 64 hex digits are a key, valid only from 1 to n - 1, so zero,
    // n itself and all f's give the range message. 63 or 65 digits are no key at all. "0x0x" plus
    // 62 digits has the length of a prefixed key, but removing one prefix leaves an "x" among the
    // 64 characters.
    const std::pair<QString, QString> cases[] = {
        {QString(64, u'0'), outOfRange},
        {kCurveOrder, outOfRange},
        {QStringLiteral("0x") + kCurveOrder.toUpper(), outOfRange},
        {QString(64, u'f'), outOfRange},
        {QString(), notPhraseOrKey},
        {QStringLiteral("hello world"), notPhraseOrKey},
        {kAbandonKey.left(63), notPhraseOrKey},
        {kAbandonKey + QStringLiteral("0"), notPhraseOrKey},
        {QStringLiteral("0x0x") + kAbandonKey.left(62), notPhraseOrKey},
        // Twelve known words whose checksum does not hold.
        {QString(kAbandonPhrase).replace(QStringLiteral("about"), QStringLiteral("abandon")),
         notPhraseOrKey},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(formatErrorOf([&] { _identityFromTypedText(text); }), message);
    }
    // Called directly, the phrase route has a message of its own; typed text that fits neither
    // form gets the general one.
    EXPECT_EQ(formatErrorOf([] { _identityFromMnemonic(QStringLiteral("abandon abandon")); }),
              QStringLiteral("助记词无效，请检查单词和顺序"));
    EXPECT_EQ(formatErrorOf([&] { _identityFromPrivateKey(kCurveOrder); }), outOfRange);
    // This entry point takes only the canonical lower-case form and answers anything else with the
    // range message, even where the number itself is in range. Typed keys are normalised before
    // they get here.
    EXPECT_EQ(formatErrorOf([&] { _identityFromPrivateKey(kAbandonKey.toUpper()); }), outOfRange);
}

TEST(WalletIdentity, NamesDerivedFromTheAddress) {
    // 8 + 28 + 4 hex digits make a full 40-digit address. The trailing FFff is 65535, and modulo
    // 10000 that gives the 5535 in both names; 0007 below shows that the number is padded to four
    // digits.
    const QString address =
        QStringLiteral("0x1234ABcd") + QString(28, u'0') + QStringLiteral("FFff");
    EXPECT_EQ(walletNickname(address), QStringLiteral("墨羽飞鱼 5535"));
    EXPECT_EQ(registrationDefaultNickname(address), QStringLiteral("Tavelin 5535"));
    const QString address7 = QStringLiteral("0x") + QString(36, u'0') + QStringLiteral("0007");
    EXPECT_EQ(walletNickname(address7), QStringLiteral("青岚海豚 0007"));
    EXPECT_EQ(registrationDefaultNickname(address7), QStringLiteral("Tavelin 0007"));
    EXPECT_THROW(walletNickname(QStringLiteral("0x12")), FormatError);
    EXPECT_THROW(registrationDefaultNickname(QStringLiteral("0xzzzzzzzzzz")), FormatError);

    // Nine characters stay as they are; from ten on, the first six and last four are kept around
    // an ellipsis.
    EXPECT_EQ(compactWalletAddress(QStringLiteral("abcdefghi")), QStringLiteral("abcdefghi"));
    EXPECT_EQ(compactWalletAddress(QStringLiteral("abcdefghij")), QStringLiteral("abcdef…ghij"));
    EXPECT_EQ(compactWalletAddress(QString()), QString());
}

TEST(WalletProof, SignsTheNineLineMessageWithTheRootKey) {
    const WalletIdentity identity = _identityFromMnemonic(kAbandonPhrase);
    // A fixed clock makes the timestamp predictable, so the same number can be written into the
    // expected message below.
    const ManualClock clock(QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC));
    const WalletRegistrationProof proof = identity.createRegistrationProof(clock);

    EXPECT_EQ(proof.accountId(), identity.vornId());
    EXPECT_EQ(proof.vornAccount(), identity.vornId());
    EXPECT_EQ(proof.displayName(), registrationDefaultNickname(identity.address()));
    EXPECT_EQ(proof.timestamp(), 1767225600);
#if defined(Q_OS_MACOS)
    EXPECT_EQ(proof.deviceId(), QStringLiteral("tav-macOS-") + identity.vornId().right(12));
#else
    EXPECT_EQ(proof.deviceId(), QStringLiteral("tav-linux-") + identity.vornId().right(12));
#endif
    // Both platform prefixes are 10 characters long, followed by the last 12 of the id.
    EXPECT_EQ(proof.deviceId().size(), 22);
    // Base64 without padding needs the byte count times 8 / 6, rounded up: 65 bytes give 87
    // characters, 32 give 43, 16 give 22 and 64 give 86.
    EXPECT_EQ(proof.rootPublicKey().size(), 87);
    EXPECT_EQ(proof.sessionToken().size(), 43);
    EXPECT_EQ(proof.nonce().size(), 22);
    EXPECT_EQ(proof.signature().size(), 86);

    const QByteArray publicKey = decodeUnpadded(proof.rootPublicKey());
    EXPECT_EQ(publicKey, identity.publicKey());
    EXPECT_EQ(decodeUnpadded(proof.sessionToken()).size(), 32);
    EXPECT_EQ(decodeUnpadded(proof.nonce()).size(), 16);
    const QByteArray signature = decodeUnpadded(proof.signature());
    // The signature is r followed by s, 32 bytes each; a wrong size would make the split below
    // meaningless, so the test stops here.
    ASSERT_EQ(signature.size(), 64);
    // Low s: big-endian comparison of equal-length byte strings.
    EXPECT_LE(signature.mid(32).toHex(), kHalfOrder.toHex());

    // Must match the signed bytes exactly, including the order of lines and the missing newline at
    // the end. %1 appears twice because account id and vorn account are the same value.
    const QByteArray message = QStringLiteral("TAVELIN-BSC-WALLET-REGISTER-V2\n%1\n%1\n%2\n%3\n"
                                              "1767225600\n%4\n%5")
                                   .arg(identity.vornId(), proof.rootPublicKey(), proof.deviceId(),
                                        proof.nonce(), proof.sessionToken())
                                   .toUtf8();
    EXPECT_TRUE(crypto::verifyDigest(publicKey, crypto::sha256(message), signature));
    // One changed line and the signature no longer holds.
    EXPECT_FALSE(crypto::verifyDigest(
        publicKey, crypto::sha256(QByteArray(message).replace("1767225600", "1767225601")),
        signature));
}

TEST(WalletProof, EveryProofIsFreshAndSerialisesInOrder) {
    const WalletIdentity identity = _newAccountIdentity();
    const ManualClock clock(QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC));
    // Both proofs use the same clock, so any difference between them comes from the new token and
    // nonce, which are part of the signed text.
    const WalletRegistrationProof first = identity.createRegistrationProof(clock);
    const WalletRegistrationProof second = identity.createRegistrationProof(clock);
    EXPECT_NE(first.sessionToken(), second.sessionToken());
    EXPECT_NE(first.nonce(), second.nonce());
    EXPECT_NE(first.signature(), second.signature());
    EXPECT_EQ(first.timestamp(), second.timestamp());

    // ordered_json keeps insertion order; the plain json type would sort the keys and hide a
    // change of order.
    const nlohmann::ordered_json json = first.toJson();
    std::vector<std::string> keys;
    for (const auto& item : json.items()) {
        keys.push_back(item.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"account_id", "vorn_account", "display_name",
                                              "root_public_key", "device_id", "session_token",
                                              "timestamp", "nonce", "signature"}));
    EXPECT_TRUE(json["timestamp"].is_number_integer());
    EXPECT_EQ(json["timestamp"].get<qint64>(), 1767225600);
    EXPECT_EQ(json["account_id"].get<std::string>(), identity.vornId().toStdString());
    EXPECT_EQ(json["vorn_account"].get<std::string>(), identity.vornId().toStdString());
    EXPECT_EQ(json["signature"].get<std::string>(), first.signature().toStdString());
}
