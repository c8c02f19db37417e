/*
 * Exercises the HTTP client against small loopback servers that live in the test's own thread. The
 * servers work through signals, so they make progress while waitTask runs the event loop for the
 * client's request. They do not parse what they receive: the first bytes of a request trigger the
 * prepared answer. The tests use this to fix exactly when the head and the body arrive and how
 * long the body is, then check which response or error type comes out.
 */
#include "core/errors.hpp"
#include "platform/http_client.hpp"
#include "support/async_test.hpp"

#include <QElapsedTimer>
#include <QHttpMultiPart>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

using namespace tav;
using namespace std::chrono_literals;

namespace {

// A loopback server that answers every request with one canned response, or never answers.
class CannedServer {
public:
    // An empty response means silence: the request is read and the connection stays open, which
    // leaves the client to its deadline. The port is picked by the system and read back in url().
    explicit CannedServer(QByteArray response) : _response(std::move(response)) {
        QObject::connect(&_server, &QTcpServer::newConnection, [this] {
            // One signal may stand for several waiting connections, so they are taken until the
            // queue is empty.
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    socket->readAll();
                    if (!_response.isEmpty()) {
                        socket->write(_response);
                        // Bytes still queued are sent before the socket closes. The close also
                        // marks the end of a body that has no Content-Length.
                        socket->disconnectFromHost();
                    }
                });
            }
        });
        _server.listen(QHostAddress::LocalHost);
    }
    QUrl url() const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(_server.serverPort()));
    }

private:
    QTcpServer _server;
    QByteArray _response;
};

// Answers with the status line and headers at once and the body only after `bodyDelayMs`.
class SlowBodyServer {
public:
    SlowBodyServer(QByteArray body, int bodyDelayMs) {
        QObject::connect(&_server, &QTcpServer::newConnection, [this, body, bodyDelayMs] {
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [socket, body, bodyDelayMs] {
                                     socket->readAll();
                                     // A form can arrive in several pieces, each raising
                                     // readyRead. Without this mark every piece would send another
                                     // head and start another timer.
                                     if (socket->property("answered").toBool()) {
                                         return;
                                     }
                                     socket->setProperty("answered", true);
                                     socket->write("HTTP/1.1 201 Created\r\nContent-Length: " +
                                                   QByteArray::number(body.size()) +
                                                   "\r\nConnection: close\r\n\r\n");
                                     // The socket is the timer's context, so if it is destroyed
                                     // before the delay ends, the pending write is dropped with
                                     // it.
                                     QTimer::singleShot(bodyDelayMs, socket, [socket, body] {
                                         socket->write(body);
                                         socket->disconnectFromHost();
                                     });
                                 });
            }
        });
        _server.listen(QHostAddress::LocalHost);
    }
    QUrl url() const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/up").arg(_server.serverPort()));
    }

private:
    QTcpServer _server;
};

// Each request gets a new form; the tests hand the pointer to sendMultipart and do not use it
// again.
QHttpMultiPart* smallForm() {
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader, "form-data; name=\"a\"");
    part.setBody("1");
    form->append(part);
    return form;
}

} // namespace

TEST(HttpClient, ReturnsStatusHeadersAndCharsetDecodedText) {
    const QByteArray body = QString::fromUtf8("{\"m\":\"节点\"}").toUtf8();
    // The length is counted in bytes, not characters: the body has 10 characters but 14 bytes,
    // since each of the two Chinese characters takes three in UTF-8.
    CannedServer server("HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json; "
                        "charset=utf-8\r\nContent-Length: " +
                        QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    HttpClient client;
    const HttpResponse response =
        test::waitTask(client.send(QNetworkRequest(server.url()), "GET", {}, 5s));
    // An error status is still an answer: it is returned in the response and not thrown.
    EXPECT_EQ(response.status, 503);
    EXPECT_EQ(response.text(), QString::fromUtf8("{\"m\":\"节点\"}"));

    // Without a charset the body is Latin-1.
    HttpResponse latin;
    // This response is built by hand and has no headers, so each of the 14 bytes becomes one
    // character.
    latin.body = body;
    EXPECT_EQ(latin.text(), QString::fromLatin1(body));
}

TEST(HttpClient, BoundsTheWholeRequestByItsTimeout) {
    CannedServer silent({});
    HttpClient client;
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_THROW(test::waitTask(client.send(QNetworkRequest(silent.url()), "GET", {}, 300ms)),
                 TimeoutError);
    // The limit is far above the 300 ms deadline, so a slow machine passes while a request that
    // outlives its deadline by seconds does not.
    EXPECT_LT(elapsed.elapsed(), 5000);
}

TEST(HttpClient, TransportFailureIsANetworkError) {
    quint16 port = 0;
    {
        // The probe finds a free port and gives it up at the end of the block, so the request
        // below meets a port where nobody listens.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        port = probe.serverPort();
    }
    HttpClient client;
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/").arg(port));
    EXPECT_THROW(test::waitTask(client.send(QNetworkRequest(url), "GET", {}, 5s)), NetworkError);
    client.close();
    // The same request now fails for another reason: a closed client refuses it with a StateError
    // instead of reporting the network failure.
    EXPECT_THROW(test::waitTask(client.send(QNetworkRequest(url), "GET", {}, 5s)), StateError);
}

TEST(HttpClient, AHeadOnlyDeadlineLetsASlowBodyFinish) {
    SlowBodyServer server("{\"ok\":true}", 800);
    HttpClient client;
    // The head comes at once, within the 300 ms, and that ends the deadline; the body follows 800
    // ms later and is still read in full.
    const HttpResponse response =
        test::waitTask(client.sendMultipart(QNetworkRequest(server.url()), "POST", smallForm(),
                                            300ms, HttpClient::Deadline::untilResponseHead));
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, "{\"ok\":true}");

    // The same body is too slow when the deadline covers the whole request.
    EXPECT_THROW(test::waitTask(client.sendMultipart(QNetworkRequest(server.url()), "POST",
                                                     smallForm(), 300ms)),
                 TimeoutError);
    // And a head that never comes is still bounded.
    CannedServer silent({});
    EXPECT_THROW(
        test::waitTask(client.sendMultipart(QNetworkRequest(silent.url()), "POST", smallForm(),
                                            300ms, HttpClient::Deadline::untilResponseHead)),
        TimeoutError);
}

TEST(HttpClient, ABodyOverItsBoundIsRefused) {
    const QByteArray body(64 * 1024, 'x');
    const QByteArray head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
    // With its length announced, and without (read until the connection closes).
    CannedServer announced(head + "Content-Length: " + QByteArray::number(body.size()) +
                           "\r\n\r\n" + body);
    CannedServer unannounced(head + "\r\n" + body);
    HttpClient client;
    for (const CannedServer* server : {&announced, &unannounced}) {
        const QNetworkRequest request(server->url());
        // The bound is inclusive: the body of 65536 bytes is refused at 65535 and accepted at
        // 65536, whether or not its length was announced.
        EXPECT_THROW(test::waitTask(client.send(request, "GET", {}, 5s, body.size() - 1)),
                     FormatError);
        EXPECT_EQ(test::waitTask(client.send(request, "GET", {}, 5s, body.size())).body, body);
    }
    // Packed small, the body is bounded by what it unpacks to.
    const QByteArray packed = qCompress(QByteArray(4 * 1024 * 1024, 'x')).mid(4);
    // qCompress puts four length bytes before the zlib stream; they are cut off because HTTP's
    // deflate coding expects the stream alone. This check keeps the packed size well under the 1
    // MiB bound used below, so the refusal can only come from the 4 MiB it unpacks to.
    ASSERT_LT(packed.size(), 64 * 1024);
    CannedServer compressed(head + "Content-Encoding: deflate\r\nContent-Length: " +
                            QByteArray::number(packed.size()) + "\r\n\r\n" + packed);
    EXPECT_THROW(
        test::waitTask(client.send(QNetworkRequest(compressed.url()), "GET", {}, 5s, 1024 * 1024)),
        ResponseTooLargeError);
}
