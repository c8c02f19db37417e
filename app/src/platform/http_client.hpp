#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <chrono>
#include <functional>

class QNetworkAccessManager;
class QHttpMultiPart;
class QIODevice;
class QNetworkReply;
class QUrl;

namespace tav {

// Whether `url` has the scheme, host and port (the scheme's default when none is given) of
// `origin`.
bool isSameOrigin(const QUrl& url, const QUrl& origin);

struct HttpResponse {
    int status = 0;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    // The value of a header (case-insensitive name), empty when absent.
    QByteArray header(QByteArrayView name) const;
    // The body as text, decoded by the charset named in Content-Type (Latin-1 when none).
    QString text() const;
};

// One HTTP/1.1 client shared by all requests. Each request is bounded as a whole by its
// time-out: when the deadline passes the request is aborted and TimeoutError is raised.
// A transport failure (refused connection, TLS error, ...) raises NetworkError with the
// platform's text. Any HTTP status is a response, not an error: callers check it.
class HttpClient : public QObject {
    Q_OBJECT
public:
    // What a request's time-out bounds.
    enum class Deadline {
        // Everything: sending, the response head and the whole body.
        wholeRequest,
        // Sending and the response status and headers; the body is then read without a bound.
        untilResponseHead,
    };

    explicit HttpClient(QObject* parent = nullptr);
    ~HttpClient() override;

    // `maxBodyBytes` >= 0 bounds the response body, as it arrives and once unpacked: a longer
    // one (announced or arriving) is aborted as soon as it shows, with ResponseTooLargeError
    // (a FormatError), so that it is never held in memory.
    QCoro::Task<HttpResponse> send(QNetworkRequest request, QByteArray verb, QByteArray body,
                                   std::chrono::milliseconds timeout, qint64 maxBodyBytes = -1);
    // Multipart upload; the client takes ownership of `multipart`. `maxBodyBytes` bounds the
    // answer as for send.
    QCoro::Task<HttpResponse> sendMultipart(QNetworkRequest request, QByteArray verb,
                                            QHttpMultiPart* multipart,
                                            std::chrono::milliseconds timeout,
                                            Deadline deadline = Deadline::wholeRequest,
                                            qint64 maxBodyBytes = -1);

    // Every request of the program leaves through an HttpClient. The observer, when set, is
    // told the address of each one just before it is sent (on the sending thread); setting
    // another replaces it, an empty one removes it.
    using RequestObserver = std::function<void(const QUrl&)>;
    static void setRequestObserver(RequestObserver observer);

    // Aborts what is in flight; no request may be sent afterwards.
    void close();
    bool isClosed() const { return _closed; }

private:
    QCoro::Task<HttpResponse> await(QNetworkReply* reply, std::chrono::milliseconds timeout,
                                    Deadline deadline, qint64 maxBodyBytes = -1);

    QNetworkAccessManager* _network;
    bool _closed = false;
};

} // namespace tav
