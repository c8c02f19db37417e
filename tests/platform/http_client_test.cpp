#include "core/errors.hpp"
#include "platform/http_client.hpp"
#include "support/async_test.hpp"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

using namespace tav;
using namespace std::chrono_literals;

namespace {

// A loopback server that answers every request with one canned response, or never answers.
class CannedServer {
public:
    explicit CannedServer(QByteArray response) : _response(std::move(response)) {
        QObject::connect(&_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    socket->readAll();
                    if (!_response.isEmpty()) {
                        socket->write(_response);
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

} // namespace

TEST(HttpClient, ReturnsStatusHeadersAndCharsetDecodedText) {
    const QByteArray body = QString::fromUtf8("{\"m\":\"节点\"}").toUtf8();
    CannedServer server("HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json; "
                        "charset=utf-8\r\nContent-Length: " +
                        QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    HttpClient client;
    const HttpResponse response =
        test::waitTask(client.send(QNetworkRequest(server.url()), "GET", {}, 5s));
    EXPECT_EQ(response.status, 503);
    EXPECT_EQ(response.text(), QString::fromUtf8("{\"m\":\"节点\"}"));

    // Without a charset the body is Latin-1.
    HttpResponse latin;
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
    EXPECT_LT(elapsed.elapsed(), 5000);
}

TEST(HttpClient, TransportFailureIsANetworkError) {
    quint16 port = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        port = probe.serverPort();
    }
    HttpClient client;
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/").arg(port));
    EXPECT_THROW(test::waitTask(client.send(QNetworkRequest(url), "GET", {}, 5s)), NetworkError);
    client.close();
    EXPECT_THROW(test::waitTask(client.send(QNetworkRequest(url), "GET", {}, 5s)), StateError);
}
