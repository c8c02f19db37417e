/*
 * Plays a visitor's side of a conversation over the node's HTTP interface, with its own key pair
 * and sealing. open() has to succeed first: it stores the conversation id, the token and the
 * account's id and public key, which the later requests and pairKey() build on. Texts leave
 * through seal() and send(), and read() fetches the conversation and undoes the sealing with the
 * same pair key.
 */
#include "support/web_visitor.hpp"

#include "crypto/aes_gcm.hpp"
#include "crypto/encoding.hpp"
#include "crypto/random.hpp"
#include "crypto/secp256k1.hpp"
#include "data/direct_chat_crypto.hpp"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tav::test {

namespace {

// Marks a text as sealed: seal() puts it in front and read() looks for it, line break included,
// before parsing the rest as JSON.
const QString kPrefix = QStringLiteral("TAVELIN-WEB-ENC-V1\n");

} // namespace

// The private key is new for each object, so two visitors with the same id still have different
// keys.
WebVisitor::WebVisitor(QString baseUrl, QString handle, QString visitorId)
    : _node(std::move(baseUrl)), _handle(std::move(handle)), _visitorId(std::move(visitorId)),
      _privateKey(crypto::randomBytes(32)) {}

void WebVisitor::open() {
    const HttpReply reply =
        _node.post(QStringLiteral("/v1/visitor/links/") + _handle + "/conversations",
                   nlohmann::json::object());
    // ASSERT_ macros leave only the function they stand in, which must return void. A caller that
    // does not check for a fatal failure goes on with empty ids and no token.
    ASSERT_EQ(reply.status, 201) << reply.body.toStdString();
    const auto body = reply.json();
    _conversationId = QString::fromStdString(body["conversation_id"].get<std::string>());
    _token = QByteArray::fromStdString(body["visitor_token"].get<std::string>());
    _accountId = QString::fromStdString(body["account"]["account_id"].get<std::string>());
    _accountPublicKey = *crypto::base64DecodeLenient(
        QString::fromStdString(body["account"]["root_public_key"].get<std::string>()));
}

QByteArray WebVisitor::publicKey() const {
    return crypto::publicKeyFromPrivate(_privateKey);
}

// Derived anew on each call from both ids and both keys; with the default id the visitor's side is
// named "visitor:web-test". The key is the same for texts and files in both directions.
QByteArray WebVisitor::pairKey() const {
    return DirectChatCrypto::_sharedKey(_accountId, _accountPublicKey,
                                        QStringLiteral("visitor:") + _visitorId,
                                        crypto::toHex(_privateKey));
}

QString WebVisitor::seal(const QString& text) const {
    // The pair key stays the same from text to text, and AES-GCM must not see a nonce twice under
    // one key, so each text draws its own 12 bytes. The frame carries the nonce, 16 characters in
    // base64url, along with the public key and the visitor id.
    const QByteArray nonce = crypto::randomBytes(12);
    const QByteArray sealed = crypto::aesGcmSeal(pairKey(), nonce, text.toUtf8());
    QJsonObject frame{{"v", 1},
                      {"p", crypto::base64UrlEncode(publicKey())},
                      {"n", crypto::base64UrlEncode(nonce)},
                      {"c", crypto::base64UrlEncode(sealed)},
                      {"visitor_id", _visitorId}};
    return kPrefix + QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact));
}

// The nonce is not part of the sealed bytes. upload() takes only the first element, so the test
// has to pass the nonce on by another way.
std::pair<QByteArray, QByteArray> WebVisitor::sealFile(const QByteArray& plain) const {
    const QByteArray nonce = crypto::randomBytes(12);
    return {crypto::aesGcmSeal(pairKey(), nonce, plain), nonce};
}

HttpReply WebVisitor::send(const QString& text) const {
    return _node.post(QStringLiteral("/v1/visitor/conversations/") + _conversationId + "/messages",
                      nlohmann::json{{"text", text.toStdString()}}, _token);
}

HttpReply WebVisitor::upload(const QByteArray& sealed, const QString& fileName) const {
    return _node.upload(QStringLiteral("/v1/visitor/conversations/") + _conversationId + "/uploads",
                        sealed, fileName, true, _token);
}

HttpReply WebVisitor::startCall() const {
    return _node.post(QStringLiteral("/v1/visitor/conversations/") + _conversationId + "/calls",
                      nlohmann::json::object(), _token);
}

HttpReply WebVisitor::decideCall(const QString& room, const QString& action) const {
    return _node.post(QStringLiteral("/v1/visitor/conversations/") + _conversationId + "/calls/" +
                          room,
                      nlohmann::json{{"action", action.toStdString()}}, _token);
}

QList<WebVisitor::Seen> WebVisitor::read() const {
    QList<Seen> seen;
    const HttpReply reply = _node.get(
        QStringLiteral("/v1/visitor/conversations/") + _conversationId + "/messages", _token);
    // EXPECT_ rather than ASSERT_, because this function returns a value; after a wrong status it
    // goes on to parse the body.
    EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
    const nlohmann::json body = reply.json();
    for (const auto& message : body["messages"]) {
        QString text = QString::fromStdString(message["text"].get<std::string>());
        // A text without the prefix is kept as it is. The visitor's own sealed texts open here as
        // well, since both directions share the key.
        if (text.startsWith(kPrefix)) {
            const QJsonObject frame =
                QJsonDocument::fromJson(text.sliced(kPrefix.size()).toUtf8()).object();
            // Anything thrown while opening turns into a placeholder, so one bad message does not
            // hide the others from the test.
            try {
                text = QString::fromUtf8(crypto::aesGcmOpen(
                    pairKey(), *crypto::base64DecodeLenient(frame["n"].toString()),
                    *crypto::base64DecodeLenient(frame["c"].toString()), {}));
            } catch (...) {
                text = QStringLiteral("<does not open>");
            }
        }
        seen.append({QString::fromStdString(message["sender"].get<std::string>()), text});
    }
    return seen;
}

} // namespace tav::test
