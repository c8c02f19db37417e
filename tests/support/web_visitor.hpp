#pragma once

// A web visitor as the node's visitor page is, made with the client's own primitives: an id
// and a key pair of its own, texts sealed with the direct-chat key between "visitor:" + id
// and the account.

#include "support/http_test_client.hpp"

#include <QByteArray>
#include <QList>
#include <QString>

namespace tav::test {

class WebVisitor {
public:
    WebVisitor(QString baseUrl, QString handle, QString visitorId = QStringLiteral("web-test"));

    // Opens a conversation through the share link; fails the calling test when it cannot.
    void open();

    const QString& visitorId() const { return _visitorId; }
    const QString& conversationId() const { return _conversationId; }
    const QString& accountId() const { return _accountId; }
    QByteArray publicKey() const;

    // The visitor frame of `text` for the account.
    QString seal(const QString& text) const;
    // AES-256-GCM under the pair key, no associated data: {ciphertext || tag, nonce}.
    std::pair<QByteArray, QByteArray> sealFile(const QByteArray& plain) const;
    // Posts `text` exactly as given.
    HttpReply send(const QString& text) const;
    HttpReply sendSealed(const QString& text) const { return send(seal(text)); }
    // Stores `sealed` through the visitor upload; the answer's "attachment".
    HttpReply upload(const QByteArray& sealed, const QString& fileName) const;

    // Calls the account (201 with "call", "message" and "state").
    HttpReply startCall() const;
    // "accept", "decline" or "end" on the call in `room`; the answer is the call's state.
    HttpReply decideCall(const QString& room, const QString& action) const;

    struct Seen {
        QString sender;
        QString text; // opened with the pair key when sealed
    };
    // The conversation as the visitor sees it.
    QList<Seen> read() const;

private:
    QByteArray pairKey() const;

    NodeHttp _node;
    QString _handle;
    QString _visitorId;
    QByteArray _privateKey;
    QString _conversationId;
    QByteArray _token;
    QString _accountId;
    QByteArray _accountPublicKey;
};

} // namespace tav::test
