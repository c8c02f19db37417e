/*
 * Seals chat texts and one attachment between a fixed account and a web visitor with fresh keys,
 * then checks what opens, what turns into the failure text and what yields a visitor key.
 * Visitor::seal builds the page's side on DirectChatCrypto, while replies come from
 * ExternalWebCrypto::encryptText, so each direction is checked against the other's key agreement.
 * withMember alters a single JSON member of a finished text, which ties a refusal to that member.
 * The tests share only constants and draw their own visitor keys, so they can run in any order.
 */
#include "core/errors.hpp"
#include "crypto/aes_gcm.hpp"
#include "crypto/encoding.hpp"
#include "crypto/random.hpp"
#include "crypto/secp256k1.hpp"
#include "data/direct_chat_crypto.hpp"
#include "data/envelope_test_support.hpp"
#include "data/external_web_crypto.hpp"
#include "data/models.hpp"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace tav;
using tav::test::errorOf;
using tav::test::formatError;

namespace {

const test::TestAccount kAccount = test::accountOne();
// Holds a valid key pair as well, so a refusal for this account comes from the wrong key and id
// and not from malformed input.
const test::TestAccount kOther = test::accountTwo();
const QString kFailure = QString::fromUtf8("[加密消息无法解密]");
// The line feed belongs to the prefix: without it a text counts as plain and is shown unchanged.
const QString kPrefix = QStringLiteral("TAVELIN-WEB-ENC-V1\n");

// A visitor as its web page is: its own key pair and an id.
struct Visitor {
    QString id;
    // Drawn anew for each Visitor made from an id alone. Two visitors with the same id therefore
    // hold different keys, and a test must keep one object for sealing and opening.
    QByteArray privateKey = crypto::randomBytes(32);
    QByteArray publicKey() const { return crypto::publicKeyFromPrivate(privateKey); }

    // What the page sends: the direct-chat envelope for the account plus "visitor_id".
    QString seal(const QString& text) const {
        // The envelope is sealed under the name "visitor:" plus the id, while the added member
        // carries the bare id. The two have to agree: changing only the member makes the text
        // unreadable, as the "another visitor's id" case shows.
        QJsonObject object =
            QJsonDocument::fromJson(DirectChatCrypto::encrypt(kAccount.id, kAccount.publicKey(),
                                                              QStringLiteral("visitor:") + id,
                                                              crypto::toHex(privateKey), text))
                .object();
        object[QStringLiteral("visitor_id")] = id;
        // QJsonObject writes its keys sorted by name and not in the fixed order of a reply, so
        // opening a visitor's text must not depend on member order.
        return kPrefix + QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    }
};

// Replaces or adds one member and leaves the rest as sealed. The text must begin with kPrefix,
// because its length is cut off without a check. A default QJsonValue stores null, so the key
// stays present.
QString withMember(const QString& sealed, const QString& key, const QJsonValue& value) {
    QJsonObject object = QJsonDocument::fromJson(sealed.sliced(kPrefix.size()).toUtf8()).object();
    object[key] = value;
    return kPrefix + QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

TEST(ExternalWebCrypto, TheAccountOpensItsOwnRepliesAndTheVisitorsTexts) {
    const Visitor visitor{QStringLiteral("v-42")};
    const QString text = QString::fromUtf8("你好，访客 👋");
    const QString reply = ExternalWebCrypto::encryptText(kAccount.id, text, visitor.id,
                                                         visitor.publicKey(), kAccount.privateKey);

    // The frame: the version line, then v, p, n, c, visitor_id and r in this order, unpadded.
    const QRegularExpression layout(QStringLiteral(
        "^TAVELIN-WEB-ENC-V1\\n[{]\"v\":1,\"p\":\"([A-Za-z0-9_-]{87})\",\"n\":\"[A-Za-z0-9_-]{16}"
        "\","
        "\"c\":\"[A-Za-z0-9_-]+\",\"visitor_id\":\"v-42\",\"r\":\"([A-Za-z0-9_-]{87})\"[}]$"));
    // The lengths follow from base64 without padding: a 65-byte key is 520 bits and takes 87
    // characters, a 12-byte nonce is 96 bits and takes exactly 16.
    const QRegularExpressionMatch match = layout.match(reply);
    ASSERT_TRUE(match.hasMatch()) << reply.toStdString();
    EXPECT_EQ(*crypto::base64DecodeLenient(match.captured(1)), kAccount.publicKey());
    EXPECT_EQ(*crypto::base64DecodeLenient(match.captured(2)), visitor.publicKey());

    // Its "p" is the account's own key, yet it opens on the account through "r".
    EXPECT_TRUE(ExternalWebCrypto::isEncryptedText(reply));
    EXPECT_EQ(ExternalWebCrypto::decryptText(kAccount.id, reply, kAccount.privateKey), text);
    // The visitor opens it with the account's key from "p".
    const QJsonObject object =
        QJsonDocument::fromJson(reply.sliced(kPrefix.size()).toUtf8()).object();
    // Both ends reach the same key: the account joins its private key with the visitor's public
    // key, the visitor its private key with the account's. Here the account is the peer and
    // "visitor:v-42" the opening side.
    EXPECT_EQ(
        QString::fromUtf8(DirectChatCrypto::decryptBytes(
            *crypto::base64DecodeLenient(object["c"].toString()), kAccount.id,
            *crypto::base64DecodeLenient(object["n"].toString()), QStringLiteral("visitor:v-42"),
            crypto::toHex(visitor.privateKey), kAccount.publicKey())),
        text);

    const QString fromVisitor = visitor.seal(QStringLiteral("hello"));
    EXPECT_EQ(ExternalWebCrypto::decryptText(kAccount.id, fromVisitor, kAccount.privateKey),
              QStringLiteral("hello"));
    // No private key is passed in: the key and the id are read from the envelope itself, and the
    // id comes back without "visitor:".
    EXPECT_EQ(ExternalWebCrypto::visitorKeyFromText(fromVisitor),
              (VisitorPublicKey{visitor.publicKey(), visitor.id}));
}

TEST(ExternalWebCrypto, TextsThatDoNotOpenShowTheFailureText) {
    const Visitor visitor{QStringLiteral("v-1")};
    const QString sealed = visitor.seal(QStringLiteral("secret"));
    const QString reply =
        ExternalWebCrypto::encryptText(kAccount.id, QStringLiteral("answer"), visitor.id,
                                       visitor.publicKey(), kAccount.privateKey);
    // The first two texts lack the exact prefix and come back as they are. From there on the
    // prefix matches, and each case must give the failure text, neither an exception nor the raw
    // envelope. "AAAA" decodes to 3 bytes and so cannot be a 65-byte key.
    const struct {
        const char* name;
        QString text;
        QString expected;
    } cases[] = {
        {"plain text", QStringLiteral("just words"), QStringLiteral("just words")},
        {"prefix without line feed", QStringLiteral("TAVELIN-WEB-ENC-V1 x"),
         QStringLiteral("TAVELIN-WEB-ENC-V1 x")},
        {"empty visitor_id", withMember(sealed, "visitor_id", QString()), kFailure},
        {"visitor_id not a text", withMember(sealed, "visitor_id", 7), kFailure},
        {"another visitor's id", withMember(sealed, "visitor_id", QStringLiteral("v-2")), kFailure},
        {"not JSON", kPrefix + QStringLiteral("{oops"), kFailure},
        {"a JSON array", kPrefix + QStringLiteral("[1]"), kFailure},
        {"reply with another r",
         withMember(reply, "r", crypto::base64UrlEncode(Visitor{"x"}.publicKey())), kFailure},
        {"reply with r that is no key", withMember(reply, "r", QStringLiteral("AAAA")), kFailure},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExternalWebCrypto::decryptText(kAccount.id, c.text, kAccount.privateKey),
                  c.expected)
            << c.name;
    }
    // Another account cannot open either side's texts.
    EXPECT_EQ(ExternalWebCrypto::decryptText(kOther.id, sealed, kOther.privateKey), kFailure);
    EXPECT_EQ(ExternalWebCrypto::decryptText(kOther.id, reply, kOther.privateKey), kFailure);
}

TEST(ExternalWebCrypto, OnlyAWholeUncompressedKeyIsAVisitorKey) {
    const Visitor visitor{QStringLiteral("v-5")};
    const QString sealed = visitor.seal(QStringLiteral("hi"));
    const QByteArray key = visitor.publicKey();
    QByteArray compressedForm = key;
    // Only the leading byte changes and the length stays 65, so this case tests the prefix check
    // apart from the length check.
    compressedForm[0] = 0x02;
    // Both base64 forms of the key are taken: 65 bytes give 87 characters, or 88 with the padding
    // sign. A null visitor_id counts as none.
    const struct {
        const char* name;
        QString text;
        bool yields;
    } cases[] = {
        {"sealed by the visitor", sealed, true},
        {"padded standard base64", withMember(sealed, "p", crypto::base64Encode(key)), true},
        {"plain text", QStringLiteral("hi"), false},
        {"64 bytes", withMember(sealed, "p", crypto::base64UrlEncode(key.first(64))), false},
        {"no 0x04 prefix", withMember(sealed, "p", crypto::base64UrlEncode(compressedForm)), false},
        {"no visitor_id", withMember(sealed, "visitor_id", QJsonValue()), false},
        {"p not a text", withMember(sealed, "p", 1), false},
        {"not JSON", kPrefix + QStringLiteral("{"), false},
    };
    for (const auto& c : cases) {
        const auto found = ExternalWebCrypto::visitorKeyFromText(c.text);
        EXPECT_EQ(found.has_value(), c.yields) << c.name;
        if (found) {
            EXPECT_EQ(found->publicKey, key) << c.name;
            EXPECT_EQ(found->visitorId, visitor.id) << c.name;
        }
    }
}

TEST(ExternalWebCrypto, VisitorFilesNeedTheirKeyRecord) {
    const Visitor visitor{QStringLiteral("v-9")};
    // Derived from the visitor's side. The account has to arrive at the same key from its own
    // private key and the public key in the record.
    const QByteArray key = DirectChatCrypto::_sharedKey(kAccount.id, kAccount.publicKey(),
                                                        QStringLiteral("visitor:v-9"),
                                                        crypto::toHex(visitor.privateKey));
    const QByteArray nonce = crypto::randomBytes(12);
    const QByteArray file = crypto::aesGcmSeal(key, nonce, "file body");
    const auto record = ChatAttachmentEncryption::visitor(
        crypto::base64UrlEncode(visitor.publicKey()), crypto::base64UrlEncode(nonce), visitor.id);
    const ChatAttachment sealed({.name = QStringLiteral("a.txt"),
                                 .url = QStringLiteral("/uploads/x"),
                                 .encryption = record});
    EXPECT_EQ(ExternalWebCrypto::decryptAttachment(kAccount.id, sealed, file, kAccount.privateKey),
              QByteArray("file body"));

    // Without a key record there is nothing to derive a key from. Unlike texts, attachments report
    // this by throwing FormatError and not by a substitute value.
    const ChatAttachment plain(
        {.name = QStringLiteral("a.txt"), .url = QStringLiteral("/uploads/x")});
    EXPECT_EQ(errorOf([&] {
                  ExternalWebCrypto::decryptAttachment(kAccount.id, plain, file,
                                                       kAccount.privateKey);
              }),
              formatError("不是加密附件"));
    // 15 bytes are one short of a full 16-byte GCM tag, so they cannot hold any sealed content.
    EXPECT_EQ(errorOf([&] {
                  ExternalWebCrypto::decryptAttachment(kAccount.id, sealed, file.first(15),
                                                       kAccount.privateKey);
              }),
              formatError("加密内容已损坏"));
}
