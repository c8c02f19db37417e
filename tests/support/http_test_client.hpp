#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace tav::test {

struct HttpReply {
    int status = 0; // 0 when no answer came (see transportError)
    QByteArray body;
    QByteArray contentType;
    QString transportError; // empty when an answer came
    qint64 elapsedMs = 0;

    // The body as JSON; a body that is not JSON gives a discarded value.
    nlohmann::json json() const;
    // The text under "error" → "message", or "" when the body has none.
    std::string errorMessage() const;
};

// Blocking HTTP for tests: runs a local event loop until the answer or the time-out.
HttpReply httpRequest(const QByteArray& method, const QUrl& url, const QByteArray& body = {},
                      const QByteArray& bearerToken = {}, int timeoutMs = 15000,
                      const QByteArray& contentType = "application/json");

// JSON requests against one node. Paths are appended to the base URL as given.
class NodeHttp {
public:
    explicit NodeHttp(QString baseUrl) : _baseUrl(std::move(baseUrl)) {}

    HttpReply get(const QString& path, const QByteArray& token = {}) const;
    HttpReply post(const QString& path, const nlohmann::json& body,
                   const QByteArray& token = {}) const;
    HttpReply put(const QString& path, const nlohmann::json& body,
                  const QByteArray& token = {}) const;
    HttpReply del(const QString& path, const QByteArray& token = {}) const;
    HttpReply patch(const QString& path, const nlohmann::json& body,
                    const QByteArray& token = {}) const;
    // multipart/form-data with the file part "file" (and "encrypted" = "1" when asked).
    HttpReply upload(const QString& path, const QByteArray& content, const QString& fileName,
                     bool encrypted, const QByteArray& token = {}) const;
    // A body sent exactly as given (malformed JSON and the like).
    HttpReply raw(const QByteArray& method, const QString& path, const QByteArray& body,
                  const QByteArray& token = {}) const;

private:
    QUrl url(const QString& path) const;
    QString _baseUrl;
};

} // namespace tav::test
