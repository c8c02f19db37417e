/*
 * Checks the encryption of direct messages between two accounts. Sealing combines the sender's
 * private key with the recipient's public key, hashes the shared point with both ids into an
 * AES-GCM key, and packs version, sender's public key, nonce and ciphertext into a compact JSON
 * envelope. Opening takes the sender's public key from that envelope, ties it to the claimed
 * sender id unless that is a visitor id, and derives the same key from the other side. The tests
 * cover the round trip, the exact layout, the refusals and the lower-level opener that works
 * without an envelope.
 */
#include "crypto/aes_gcm.hpp"
#include "crypto/hash.hpp"
#include "crypto/random.hpp"
#include "data/direct_chat_crypto.hpp"
#include "data/envelope_test_support.hpp"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <functional>
#include <gtest/gtest.h>

using namespace tav;
using tav::test::errorOf;
using tav::test::formatError;

namespace {

// The ids have to be the addresses of the accounts' own public keys, or opening would refuse even
// the good envelopes below.
const test::TestAccount kAlice = test::accountOne();
const test::TestAccount kBob = test::accountTwo();
const test::TestAccount kCarol = test::accountThree();

QString b64(QByteArrayView bytes) {
    return crypto::base64UrlEncode(bytes);
}

// Takes both base64 alphabets, padded or not. The result is dereferenced unchecked, so pass only
// text known to decode.
QByteArray unb64(const QString& text) {
    return *crypto::base64DecodeLenient(text);
}

QJsonObject envelopeObject(const QByteArray& envelope) {
    return QJsonDocument::fromJson(envelope).object();
}

// QJsonObject keeps its keys sorted, so a rebuilt envelope lists c, n, p, v rather than v, p, n,
// c. The opener must therefore not depend on member order.
QByteArray envelopeFrom(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

TEST(DirectChatCrypto, BothDirectionsOpenUnderOnePairKey) {
    const QString text = QString::fromUtf8("你好 👋 — a message");
    // The peer's id and public key come first, then the own id and private key. When opening, the
    // first id is the sender and the last two arguments belong to the recipient.
    const QByteArray toBob =
        DirectChatCrypto::encrypt(kBob.id, kBob.publicKey(), kAlice.id, kAlice.privateKey, text);
    const QByteArray toAlice =
        DirectChatCrypto::encrypt(kAlice.id, kAlice.publicKey(), kBob.id, kBob.privateKey, text);
    EXPECT_EQ(DirectChatCrypto::decrypt(kAlice.id, toBob, kBob.id, kBob.privateKey), text);
    EXPECT_EQ(DirectChatCrypto::decrypt(kBob.id, toAlice, kAlice.id, kAlice.privateKey), text);

    // Each side uses its own private key with the other's public key. The point agrees by the
    // nature of Diffie-Hellman, but the key agrees only because the ids are sorted before hashing
    // instead of taken as "peer, own".
    const QByteArray aliceSide =
        DirectChatCrypto::_sharedKey(kBob.id, kBob.publicKey(), kAlice.id, kAlice.privateKey);
    const QByteArray bobSide =
        DirectChatCrypto::_sharedKey(kAlice.id, kAlice.publicKey(), kBob.id, kBob.privateKey);
    EXPECT_EQ(aliceSide.size(), 32);
    EXPECT_EQ(aliceSide, bobSide);

    // Only the nonce differs from message to message.
    const QByteArray again =
        DirectChatCrypto::encrypt(kBob.id, kBob.publicKey(), kAlice.id, kAlice.privateKey, text);
    EXPECT_NE(envelopeObject(again)["n"], envelopeObject(toBob)["n"]);
    EXPECT_NE(envelopeObject(again)["c"], envelopeObject(toBob)["c"]);
}

// Other clients must open what this one seals: the layout of the envelope and the key
// derivation are checked against the primitives directly.
TEST(DirectChatCrypto, EnvelopeAndKeyFollowTheWireFormat) {
    const QByteArray envelope = DirectChatCrypto::encrypt(kBob.id, kBob.publicKey(), kAlice.id,
                                                          kAlice.privateKey, QStringLiteral("hi"));
    // The raw bytes are matched, since parsing would lose member order and spacing. Unpadded
    // base64 turns the 65-byte public key into 87 characters and the 12-byte nonce into 16.
    const QRegularExpression layout(
        QStringLiteral("^[{]\"v\":1,\"p\":\"([A-Za-z0-9_-]{87})\",\"n\":\"([A-Za-z0-9_-]{16})\","
                       "\"c\":\"([A-Za-z0-9_-]+)\"[}]$"));
    const QRegularExpressionMatch match = layout.match(QString::fromLatin1(envelope));
    ASSERT_TRUE(match.hasMatch()) << envelope.constData();
    EXPECT_EQ(unb64(match.captured(1)), kAlice.publicKey());
    EXPECT_EQ(DirectChatCrypto::_ownPublicKey(kAlice.privateKey), kAlice.publicKey());

    // SHA-256 of "TAVELIN-DIRECT-CHAT-V2|" + ids in code-unit order + "|" + the whole point.
    const QByteArray point =
        crypto::ecdhSharedPoint(*crypto::fromHex(kAlice.privateKey), kBob.publicKey());
    // An uncompressed point: one prefix byte and two 32-byte coordinates. All of it is hashed, not
    // just the x coordinate that many key agreements use.
    ASSERT_EQ(point.size(), 65);
    // Bob's id stands first because it sorts before Alice's. The order is written out by hand
    // here, so other test accounts may need the two swapped.
    const QByteArray key = crypto::sha256("TAVELIN-DIRECT-CHAT-V2|" + kBob.id.toUtf8() + "|" +
                                          kAlice.id.toUtf8() + "|" + point);
    EXPECT_EQ(crypto::aesGcmOpen(key, unb64(match.captured(2)), unb64(match.captured(3))), "hi");

    // The empty text seals to the tag alone and opens again.
    const QByteArray empty =
        DirectChatCrypto::encrypt(kBob.id, kBob.publicKey(), kAlice.id, kAlice.privateKey, {});
    EXPECT_EQ(unb64(envelopeObject(empty)["c"].toString()).size(), 16);
    // A null and an empty QString compare equal, so this accepts either.
    EXPECT_EQ(DirectChatCrypto::decrypt(kAlice.id, empty, kBob.id, kBob.privateKey), QString());
}

TEST(DirectChatCrypto, OpenerRefusesWhatIsNotAValidEnvelopeFromTheSender) {
    const QByteArray sealed = DirectChatCrypto::encrypt(kBob.id, kBob.publicKey(), kAlice.id,
                                                        kAlice.privateKey, QStringLiteral("hi"));
    const QJsonObject good = envelopeObject(sealed);

    // A 65-byte point that is not on the curve, and an id that matches its address, so that
    // the curve check is reached after the address binding passes.
    QByteArray offCurve(65, '\x01');
    // 0x04 marks an uncompressed point, so only the coordinates are wrong, not the form.
    offCurve[0] = 0x04;
    // The address is the last 20 of the 32 hash bytes, taken over the 64 coordinate bytes without
    // the prefix, which gives 40 hex digits.
    const QString offCurveId =
        QStringLiteral("0x") + crypto::toHex(crypto::keccak256(offCurve.mid(1)).mid(12));

    struct Case {
        const char* name;
        std::function<void(QJsonObject&)> change;
        QString sender;
        QString expected;
    };
    // The lambda is stored and runs later, so it captures by copy. Only the key's pointer is
    // copied, which is fine for the string literals passed here.
    const auto with = [](const char* key, QJsonValue value) {
        return [key, value](QJsonObject& o) {
            o[key] = value;
        };
    };
    // Each case spoils one thing, so that its own check is the one that answers. Wrong types,
    // empty strings and undecodable text count as encoding errors, while values that decode to a
    // wrong length count as damaged. The prefix 0x03 gets past the address check because the
    // address ignores the first byte, and is then refused as a key.
    const std::vector<Case> cases = {
        {"version 2", with("v", 2), kAlice.id, formatError("不支持的私聊消息")},
        {"version as text", with("v", "1"), kAlice.id, formatError("不支持的私聊消息")},
        {"empty p", with("p", ""), kAlice.id, formatError("私聊消息编码无效")},
        {"n is a number", with("n", 12), kAlice.id, formatError("私聊消息编码无效")},
        {"c missing", [](QJsonObject& o) { o.remove("c"); }, kAlice.id,
         formatError("私聊消息编码无效")},
        {"n not base64", with("n", "!!!!"), kAlice.id, formatError("私聊消息编码无效")},
        {"16-byte nonce", with("n", b64(QByteArray(16, 'n'))), kAlice.id,
         formatError("私聊消息已损坏")},
        {"64-byte key", with("p", b64(kAlice.publicKey().left(64))), kAlice.id,
         formatError("私聊消息已损坏")},
        {"15-byte c", with("c", b64(QByteArray(15, 'c'))), kAlice.id,
         formatError("私聊消息已损坏")},
        {"key of another account", with("p", b64(kCarol.publicKey())), kAlice.id,
         formatError("好友公钥与钱包地址不匹配")},
        {"claimed by another sender", [](QJsonObject&) {}, kCarol.id,
         formatError("好友公钥与钱包地址不匹配")},
        {"compressed-form prefix",
         with("p", b64(QByteArray(1, '\x03') + kAlice.publicKey().mid(1))), kAlice.id,
         formatError("好友公钥无效")},
        {"point off the curve", with("p", b64(offCurve)), offCurveId, formatError("好友公钥无效")},
        {"tampered c",
         [&](QJsonObject& o) {
             // Flipping one bit keeps the length and the encoding valid, so only the tag can
             // notice.
             QByteArray c = unb64(o["c"].toString());
             c[0] = char(c[0] ^ 1);
             o["c"] = b64(c);
         },
         kAlice.id, QStringLiteral("AuthenticationError: ")},
        // The id enters the derivation as given: an upper-case id passes the address check
        // but yields another key.
        {"upper-case sender id", [](QJsonObject&) {}, kAlice.id.toUpper().replace("0X", "0x"),
         QStringLiteral("AuthenticationError: ")},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that changes do not add up.
        QJsonObject object = good;
        c.change(object);
        const QString error = errorOf([&] {
            DirectChatCrypto::decrypt(c.sender, envelopeFrom(object), kBob.id, kBob.privateKey);
        });
        // The trailing space marks an expected text that is only a prefix, as the rest of an
        // authentication error is not pinned down. Format errors have to match in full.
        if (c.expected.endsWith(u' ')) {
            EXPECT_TRUE(error.startsWith(c.expected)) << c.name << ": " << error.toStdString();
        } else {
            EXPECT_EQ(error, c.expected) << c.name;
        }
    }

    // The array is valid JSON but no object, and the last input has version 1 but a byte that is
    // not UTF-8. The whole text is refused in both cases, so the version error appears and not one
    // about p.
    for (const QByteArray& notJson :
         {QByteArray("not json"), QByteArray("[1]"), QByteArray("{\"v\":1,\"p\":\"\xff\"}")}) {
        EXPECT_EQ(errorOf([&] {
                      DirectChatCrypto::decrypt(kAlice.id, notJson, kBob.id, kBob.privateKey);
                  }),
                  formatError("不支持的私聊消息"))
            << notJson.constData();
    }
}

TEST(DirectChatCrypto, OpenerAcceptsPaddedAndStandardBase64) {
    // 19 bytes of ciphertext and tag need padding; seal until the standard alphabet's own
    // characters ("+" or "/") appear in "c", so the other alphabet is really exercised.
    QJsonObject object;
    // Each seal has a new nonce and so new ciphertext. Of the 26 characters for 19 bytes, 25 can
    // be "+" or "/", so a single try misses both a little under half the time and 200 misses in a
    // row are practically impossible.
    for (int attempt = 0; attempt < 200; ++attempt) {
        object = envelopeObject(DirectChatCrypto::encrypt(
            kBob.id, kBob.publicKey(), kAlice.id, kAlice.privateKey, QStringLiteral("abc")));
        const QString standard = crypto::base64Encode(unb64(object["c"].toString()));
        if (standard.contains(u'+') || standard.contains(u'/')) {
            break;
        }
    }
    // Only the spelling changes, not the bytes. The 65 bytes of p end in one "=", the 19 of c in
    // two, and the 12 of n need none.
    for (const char* key : {"p", "n", "c"}) {
        object[key] = crypto::base64Encode(unb64(object[key].toString()));
    }
    ASSERT_TRUE(object["p"].toString().endsWith(u'=') && object["c"].toString().endsWith(u'='));
    // Stops the test if no attempt produced such a character, since the check below would then
    // prove nothing about the alphabet.
    ASSERT_TRUE(object["c"].toString().contains(QRegularExpression(QStringLiteral("[+/]"))));
    EXPECT_EQ(DirectChatCrypto::decrypt(kAlice.id, envelopeFrom(object), kBob.id, kBob.privateKey),
              QStringLiteral("abc"));
}

TEST(DirectChatCrypto, VisitorIdsSkipTheAddressBinding) {
    const QByteArray visitorPrivate = crypto::randomBytes(32);
    const QString visitorKey = crypto::toHex(visitorPrivate);
    const QByteArray visitorPublic = crypto::publicKeyFromPrivate(visitorPrivate);
    // This id is no address, so no public key could ever match it; the opener has to recognise the
    // form and skip the comparison.
    const QString visitorId = QStringLiteral("visitor:web-42");

    const QByteArray fromVisitor = DirectChatCrypto::encrypt(
        kAlice.id, kAlice.publicKey(), visitorId, visitorKey, QStringLiteral("来自访客"));
    EXPECT_EQ(DirectChatCrypto::decrypt(visitorId, fromVisitor, kAlice.id, kAlice.privateKey),
              QStringLiteral("来自访客"));
    const QByteArray toVisitor = DirectChatCrypto::encrypt(
        visitorId, visitorPublic, kAlice.id, kAlice.privateKey, QStringLiteral("reply"));
    EXPECT_EQ(DirectChatCrypto::decrypt(kAlice.id, toVisitor, visitorId, visitorKey),
              QStringLiteral("reply"));
    // Another visitor id derives another key.
    EXPECT_TRUE(errorOf([&] {
                    DirectChatCrypto::decrypt(QStringLiteral("visitor:web-43"), fromVisitor,
                                              kAlice.id, kAlice.privateKey);
                }).startsWith(QStringLiteral("AuthenticationError")));
}

TEST(DirectChatCrypto, BareOpenerChecksLengthsAndKeys) {
    // The sealed bytes have the length of 4 bytes of ciphertext and a 16-byte tag, so they pass
    // the length checks and fail only at the tag. Cutting them to 15 leaves less than a tag.
    const QByteArray nonce(12, 'n');
    const QByteArray sealed(20, 'c');
    struct Case {
        const char* name;
        QByteArray publicKey;
        QByteArray nonce;
        QByteArray sealed;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"short key", kAlice.publicKey().left(64), nonce, sealed, formatError("加密内容已损坏")},
        {"short nonce", kAlice.publicKey(), nonce.left(11), sealed, formatError("加密内容已损坏")},
        {"no tag", kAlice.publicKey(), nonce, sealed.left(15), formatError("加密内容已损坏")},
        {"wrong tag", kAlice.publicKey(), nonce, sealed, QStringLiteral("AuthenticationError: ")},
    };
    for (const Case& c : cases) {
        const QString error = errorOf([&] {
            // The argument order differs from decrypt: the sealed bytes come first and the
            // sender's public key last. Length faults also carry another message here than the one
            // decrypt gives for an envelope.
            DirectChatCrypto::decryptBytes(c.sealed, kAlice.id, c.nonce, kBob.id, kBob.privateKey,
                                           c.publicKey);
        });
        EXPECT_TRUE(error.startsWith(c.expected)) << c.name << ": " << error.toStdString();
    }
    // An own key that is no scalar cannot agree on anything.
    EXPECT_EQ(errorOf([&] {
                  DirectChatCrypto::encrypt(kBob.id, kBob.publicKey(), kAlice.id, QString(64, u'0'),
                                            QStringLiteral("x"));
              }),
              formatError("无法建立加密会话"));
}
