/*
 * Starts requests on one QNetworkAccessManager and turns each reply into an HttpResponse or an
 * exception. send and sendMultipart refuse when the client is closed, tell the process-wide
 * observer the address, start the request and pass the reply to await. There a timer and a size
 * check are armed, the coroutine suspends until the reply finishes, and status, headers and body
 * are read. Both limits end a reply through abort(), so they set a flag first, and the flags are
 * looked at before the reply is.
 */
#include "platform/http_client.hpp"

#include "core/errors.hpp"

#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>

namespace tav {

QByteArray HttpResponse::header(QByteArrayView name) const {
    // The list is searched in order, so a header that was sent twice gives its first value.
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

QString HttpResponse::text() const {
    const QByteArray contentType = header("Content-Type");
    QByteArray charset;
    // Parameter names match in either case and quotes come off the value: 'text/html;
    // Charset="UTF-8"' gives UTF-8. A later charset replaces an earlier one.
    for (QByteArray part : contentType.split(';')) {
        part = part.trimmed();
        if (part.toLower().startsWith("charset=")) {
            charset = part.mid(8).trimmed();
            // The size check keeps a lone quote character from counting as both the opening and
            // the closing one.
            if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"')) {
                charset = charset.mid(1, charset.size() - 2);
            }
        }
    }
    if (charset.isEmpty()) {
        return QString::fromLatin1(body);
    }
    QStringDecoder decoder(charset.constData());
    if (!decoder.isValid()) {
        throw FormatError(QStringLiteral("无法识别的字符集：%1").arg(QString::fromLatin1(charset)));
    }
    QString result = decoder.decode(body);
    return result;
}

namespace {

int effectivePort(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    // An explicit default port equals a missing one: https with port 443 and https without a port
    // both give 443. Other schemes without a port give -1.
    return url.port(scheme == u"https" ? 443 : scheme == u"http" ? 80 : -1);
}

HttpClient::RequestObserver& requestObserver() {
    static HttpClient::RequestObserver observer;
    return observer;
}

void announce(const QNetworkRequest& request) {
    if (const HttpClient::RequestObserver& observer = requestObserver()) {
        observer(request.url());
    }
}

} // namespace

bool isSameOrigin(const QUrl& url, const QUrl& origin) {
    // Two URLs without a host would otherwise compare equal, so an invalid or hostless URL has no
    // origin here.
    return url.isValid() && origin.isValid() && !url.host().isEmpty() &&
           url.scheme().compare(origin.scheme(), Qt::CaseInsensitive) == 0 &&
           url.host().compare(origin.host(), Qt::CaseInsensitive) == 0 &&
           effectivePort(url) == effectivePort(origin);
}

void HttpClient::setRequestObserver(RequestObserver observer) {
    requestObserver() = std::move(observer);
}

HttpClient::HttpClient(QObject* parent)
    : QObject(parent), _network(new QNetworkAccessManager(this)) {
    // Redirects are not followed: every endpoint answers directly.
    _network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

HttpClient::~HttpClient() = default;

void HttpClient::close() {
    // Set before the aborts, so that a caller woken by one of them finds the client closed and
    // cannot start another request.
    _closed = true;
    for (auto* reply : _network->findChildren<QNetworkReply*>()) {
        reply->abort();
    }
}

QCoro::Task<HttpResponse> HttpClient::send(QNetworkRequest request, QByteArray verb,
                                           QByteArray body, std::chrono::milliseconds timeout,
                                           qint64 maxBodyBytes) {
    if (_closed) {
        throw StateError(QStringLiteral("HTTP client closed"));
    }
    announce(request);
    // A null body with GET or DELETE sends no body at all. An empty but non-null array, or another
    // verb, takes the overload with data.
    QNetworkReply* reply = body.isNull() && (verb == "GET" || verb == "DELETE")
                               ? _network->sendCustomRequest(request, verb)
                               : _network->sendCustomRequest(request, verb, body);
    co_return co_await await(reply, timeout, Deadline::wholeRequest, maxBodyBytes);
}

QCoro::Task<HttpResponse> HttpClient::sendMultipart(QNetworkRequest request, QByteArray verb,
                                                    QHttpMultiPart* multipart,
                                                    std::chrono::milliseconds timeout,
                                                    Deadline deadline, qint64 maxBodyBytes) {
    if (_closed) {
        // Ownership passed to this call, so the parts are freed on the refusal path too.
        delete multipart;
        throw StateError(QStringLiteral("HTTP client closed"));
    }
    announce(request);
    QNetworkReply* reply = _network->sendCustomRequest(request, verb, multipart);
    // The parts are read while the upload runs; as a child of the reply they live exactly as long
    // as it does.
    multipart->setParent(reply);
    co_return co_await await(reply, timeout, deadline, maxBodyBytes);
}

QCoro::Task<HttpResponse> HttpClient::await(QNetworkReply* reply, std::chrono::milliseconds timeout,
                                            Deadline scope, qint64 maxBodyBytes) {
    // The coroutine may resume from inside a signal of the reply, so the reply is deleted later
    // from the event loop, not here.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(
        reply, [](QNetworkReply* r) { r->deleteLater(); });
    // Shared with the lambda, which is connected to the reply and may outlast this coroutine's
    // frame.
    auto timedOut = std::make_shared<bool>(false);
    QTimer deadline;
    deadline.setSingleShot(true);
    // A coarse timer may fire up to 5 % early, cutting off requests that are within their time.
    deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    // The timer is also the context of this connection, so the lambda's reference to it cannot
    // outlive it.
    if (scope == Deadline::untilResponseHead) {
        // The head has arrived once the reply knows its status; the body may take its time.
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &deadline, [reply, &deadline] {
            if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
                deadline.stop();
            }
        });
    }
    auto tooLarge = std::make_shared<bool>(false);
    if (maxBodyBytes >= 0) {
        // Checked as the body arrives; the announced length stops it before any of it.
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                         [reply, tooLarge, maxBodyBytes](qint64 received, qint64 total) {
                             // An unknown total is -1 and passes. The flag keeps progress reported
                             // during the abort from aborting again.
                             if (!*tooLarge && (received > maxBodyBytes || total > maxBodyBytes)) {
                                 *tooLarge = true;
                                 reply->abort();
                             }
                         });
    }
    deadline.start(timeout);
    // A reply that has already finished will not emit the signal again, and waiting for it would
    // hang.
    if (!reply->isFinished()) {
        co_await qCoro(reply, &QNetworkReply::finished);
    }
    deadline.stop();
    if (*tooLarge) {
        throw ResponseTooLargeError(QStringLiteral("响应内容过大"));
    }
    if (*timedOut) {
        throw TimeoutError(QStringLiteral("请求超时（%1 秒）").arg(timeout.count() / 1000.0));
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        throw NetworkError(reply->errorString());
    }
    HttpResponse response;
    response.status = status.toInt();
    response.headers = reply->rawHeaderPairs();
    response.body = reply->readAll();
    co_return response;
}

} // namespace tav
