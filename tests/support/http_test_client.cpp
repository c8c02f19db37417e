/*
 * Sends HTTP requests from tests and waits for each answer in a local event loop, so other work on
 * that thread's loop goes on meanwhile. The NodeHttp methods build a URL and a body and pass them
 * to one request function, which uses a new network manager each time; no connection or cookie is
 * shared between calls. Failures are not thrown but come back in the reply, whose JSON helpers
 * accept a body of any form.
 */
#include "support/http_test_client.hpp"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <nlohmann/json.hpp>

namespace tav::test {

nlohmann::json HttpReply::json() const {
    return nlohmann::json::parse(body.constData(), body.constData() + body.size(), nullptr,
                                 /*allow_exceptions=*/false);
}

std::string HttpReply::errorMessage() const {
    // Each level is checked before it is entered, because `value` throws on anything but an
    // object. A body such as {"error":"x"} therefore gives an empty string, as does one that is
    // not JSON.
    const auto parsed = json();
    if (!parsed.is_object() || !parsed.contains("error") || !parsed["error"].is_object()) {
        return {};
    }
    const auto& message = parsed["error"].value("message", nlohmann::json());
    return message.is_string() ? message.get<std::string>() : std::string();
}

HttpReply httpRequest(const QByteArray& method, const QUrl& url, const QByteArray& body,
                      const QByteArray& bearerToken, int timeoutMs, const QByteArray& contentType) {
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    if (!body.isEmpty()) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    }
    if (!bearerToken.isEmpty()) {
        request.setRawHeader("Authorization", "Bearer " + bearerToken);
    }
    QElapsedTimer clock;
    clock.start();
    QNetworkReply* reply = manager.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    bool timedOut = false;
    // abort() makes the reply emit finished, so a time-out leaves the loop by the same way as an
    // answer. The flag is set first, to tell the two apart below.
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    deadline.start(timeoutMs);
    // A reply that has already finished will not emit the signal again, so the loop would wait for
    // nothing.
    if (!reply->isFinished()) {
        loop.exec();
    }

    HttpReply result;
    result.elapsedMs = clock.elapsed();
    // Without an answer the attribute is missing and toInt() gives 0. A 404 keeps its status and
    // leaves `transportError` empty, since the node did answer.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    if (timedOut) {
        result.transportError = QStringLiteral("timed out after %1 ms").arg(timeoutMs);
    } else if (result.status == 0) {
        result.transportError = reply->errorString();
    }
    delete reply;
    return result;
}

QUrl NodeHttp::url(const QString& path) const {
    return QUrl(_baseUrl + path);
}

HttpReply NodeHttp::get(const QString& path, const QByteArray& token) const {
    return httpRequest("GET", url(path), {}, token);
}

HttpReply NodeHttp::post(const QString& path, const nlohmann::json& body,
                         const QByteArray& token) const {
    // A null value is dumped as the text "null", so a body and its content type are still sent;
    // `raw` can send an empty one.
    return httpRequest("POST", url(path), QByteArray::fromStdString(body.dump()), token);
}

HttpReply NodeHttp::put(const QString& path, const nlohmann::json& body,
                        const QByteArray& token) const {
    return httpRequest("PUT", url(path), QByteArray::fromStdString(body.dump()), token);
}

HttpReply NodeHttp::patch(const QString& path, const nlohmann::json& body,
                          const QByteArray& token) const {
    return httpRequest("PATCH", url(path), QByteArray::fromStdString(body.dump()), token);
}

HttpReply NodeHttp::upload(const QString& path, const QByteArray& content, const QString& fileName,
                           bool encrypted, const QByteArray& token) const {
    // Delimiter lines put two more dashes in front of this. The content must not contain such a
    // line, and the file name goes into the header unescaped, so it must hold no quotes or line
    // breaks.
    const QByteArray boundary = "----tavelin-test-boundary-7f3a";
    QByteArray body;
    if (encrypted) {
        body +=
            "--" + boundary + "\r\nContent-Disposition: form-data; name=\"encrypted\"\r\n\r\n1\r\n";
    }
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
            fileName.toUtf8() + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    body += content;
    // The leading line break belongs to the delimiter, not to the file, so the content arrives
    // byte for byte.
    body += "\r\n--" + boundary + "--\r\n";
    return httpRequest("POST", url(path), body, token, 120000,
                       "multipart/form-data; boundary=" + boundary);
}

HttpReply NodeHttp::del(const QString& path, const QByteArray& token) const {
    return httpRequest("DELETE", url(path), {}, token);
}

HttpReply NodeHttp::raw(const QByteArray& method, const QString& path, const QByteArray& body,
                        const QByteArray& token) const {
    // A body that is not empty still goes out as application/json, even when it is malformed.
    return httpRequest(method, url(path), body, token);
}

} // namespace tav::test
