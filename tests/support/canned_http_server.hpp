#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>
#include <optional>

namespace tav::test {

// A loopback HTTP/1.1 server that answers each request with the canned response registered for
// its method and path, and records what it received. It speaks just enough HTTP for one request
// per connection: every answer closes the connection.
class CannedHttpServer {
public:
    struct Request {
        QByteArray method;
        QByteArray target; // as on the request line: path and query, percent-encoded
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;

        // The value of a header (case-insensitive name); nullopt when absent.
        std::optional<QByteArray> header(QByteArrayView name) const {
            for (const auto& [key, value] : headers) {
                if (key.compare(name, Qt::CaseInsensitive) == 0) {
                    return value;
                }
            }
            return std::nullopt;
        }
    };

    struct Response {
        int status = 200;
        QByteArray body{};
        QByteArray contentType = "application/json; charset=utf-8";
        // Never answer: the client's deadline must end the request.
        bool silent = false;
    };

    CannedHttpServer() {
        QObject::connect(&_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                ++_connections;
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    if (auto request = takeRequest(*buffer)) {
                        answer(socket, *request);
                    }
                });
            }
        });
        _server.listen(QHostAddress::LocalHost);
    }

    // Answers `method` requests for `path` (the target without its query) with `response`.
    void on(QByteArray method, QByteArray path, Response response) {
        _routes.insert(method + ' ' + path, std::move(response));
    }
    void json(QByteArray method, QByteArray path, int status, QByteArray body) {
        on(std::move(method), std::move(path), Response{.status = status, .body = std::move(body)});
    }

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }
    quint16 port() const { return _server.serverPort(); }
    const QList<Request>& requests() const { return _requests; }
    int connections() const { return _connections; }

private:
    // A whole request taken off the front of `buffer`, or nullopt while it is incomplete.
    static std::optional<Request> takeRequest(QByteArray& buffer) {
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0) {
            return std::nullopt;
        }
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        Request request;
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        qsizetype contentLength = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon < 0) {
                continue;
            }
            const QByteArray name = lines[i].left(colon).trimmed();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
                contentLength = value.toLongLong();
            }
        }
        const qsizetype bodyStart = headerEnd + 4;
        if (buffer.size() < bodyStart + contentLength) {
            return std::nullopt;
        }
        request.body = buffer.mid(bodyStart, contentLength);
        buffer.remove(0, bodyStart + contentLength);
        return request;
    }

    void answer(QTcpSocket* socket, const Request& request) {
        _requests.append(request);
        QByteArray path = request.target;
        if (const qsizetype query = path.indexOf('?'); query >= 0) {
            path.truncate(query);
        }
        const auto route = _routes.constFind(request.method + ' ' + path);
        const Response response =
            route != _routes.cend() ? *route : Response{.status = 404, .body = "{}"};
        if (response.silent) {
            return;
        }
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Canned\r\n";
        if (!response.contentType.isEmpty()) {
            head += "Content-Type: " + response.contentType + "\r\n";
        }
        head += "Content-Length: " + QByteArray::number(response.body.size()) +
                "\r\nConnection: close\r\n\r\n";
        socket->write(head + response.body);
        socket->disconnectFromHost();
    }

    QTcpServer _server;
    QHash<QByteArray, Response> _routes;
    QList<Request> _requests;
    int _connections = 0;
};

} // namespace tav::test
