#pragma once

#include "build_settings.hpp"
#include "core/json_reader.hpp"
#include "data/models.hpp"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "data/wallet_identity.hpp"

namespace tav {

class HttpClient;
struct HttpResponse;
class VornApiException;

// The single client of the node's REST interface. Every operation is one request with a fixed
// time-out and exactly one accepted success status; nothing here retries, caches or queues.
// A refusal by the node raises VornApiException; a time-out or transport failure raises the
// HTTP client's TimeoutError or NetworkError unchanged.
class VornApiClient {
public:
    // `baseUrl` must be https, or plain http on a loopback host; anything else throws
    // FormatError. TLS certificates are always verified.
    explicit VornApiClient(const QString& baseUrl = QString::fromUtf8(settings::kNodeBaseUrl));
    ~VornApiClient();
    VornApiClient(const VornApiClient&) = delete;
    VornApiClient& operator=(const VornApiClient&) = delete;

    const QUrl& baseUrl() const { return _baseUrl; }

    // Set by each accepted registration; cleared only when the account is disconnected.
    const std::optional<QString>& sessionToken() const { return _sessionToken; }
    void clearSessionToken() { _sessionToken.reset(); }

    // ---- Node and account ----

    QCoro::Task<NodeInfo> nodeInfo();
    QCoro::Task<RegistrationCaptcha> registrationCaptcha();
    QCoro::Task<WalletRegistrationResult>
    registerWallet(WalletRegistrationProof proof, QString captchaToken, qint64 captchaPosition);
    QCoro::Task<UserProfile> accountProfile();
    QCoro::Task<bool> friendApprovalRequired();
    QCoro::Task<UserProfile> updateDisplayName(QString name);
    QCoro::Task<UserProfile> updateBio(QString bio);
    // The account id behind a username; the first "@" of the handle is dropped.
    QCoro::Task<QString> resolveUsername(QString handle);
    // The local account's username ("" when it has none).
    QCoro::Task<QString> accountUsername();
    QCoro::Task<AppUpdateInfo> appVersion();

    // ---- Call rooms and signalling ----

    // A room for a one-to-one call (callee, empty group) or a group call (group id).
    QCoro::Task<CallRoomReservation> createCallRoom(QString targetAccountId, bool video,
                                                    QString groupId = {});
    QCoro::Task<QList<MediaSignal>> mediaSignals();
    QCoro::Task<void> sendMediaSignal(QByteArray encryptedPayload, QString kind,
                                      QString mediaSessionId, QString signalId, QString signalType,
                                      QString targetAccountId, QString targetDeviceId);
    QCoro::Task<void> ackMediaSignal(QString signalId);
    // The node's conference page of a room; throws "通话房间名称无效" for a malformed room.
    QUrl callMediaPageUrl(const CallRoomReservation& reservation) const;
    // "Bearer " + the session token; throws "钱包尚未注册" without a session.
    QString callMediaAuthorizationHeader() const;

    // ---- Share links and visitor conversations ----

    QCoro::Task<QList<ExternalLinkSummary>> externalLinks();
    QCoro::Task<ExternalLinkSummary> createExternalLink();
    QCoro::Task<QList<ExternalConversation>> externalConversations();
    QCoro::Task<QList<ExternalChatMessage>> externalMessages(QString conversationId);
    QCoro::Task<ExternalChatMessage> sendExternalMessage(QString conversationId, QString text);
    QCoro::Task<std::pair<CallRoomReservation, ExternalChatMessage>>
    startExternalCall(QString conversationId);
    QCoro::Task<ExternalCallState> getExternalCall(QString conversationId, QString room);
    QCoro::Task<ExternalCallState> decideExternalCall(QString conversationId, QString room,
                                                      QString action);
    QCoro::Task<std::optional<ExternalCallState>> activeExternalCall();
    // The public share address of an account handle.
    static QUrl externalChatUrl(const QString& accountHandle);

    // Aborts what is in flight; the client is not used afterwards.
    void close();

    // One URI component: everything but A-Z a-z 0-9 - _ . ! ~ * ' ( ) percent-encoded as UTF-8.
    static QString encodeComponent(const QString& text);

private:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    // Accept and Bearer authorisation (and Content-Type for a JSON body). Throws
    // VornApiException "钱包尚未注册" without a session, before anything is sent.
    Headers _authorizedHeaders(bool jsonBody = false) const;

    // Sends one request and returns the response, whatever its status.
    QCoro::Task<HttpResponse> _send(QByteArray method, QString path, Headers headers,
                                    QByteArray body, std::chrono::milliseconds timeout);
    // Sends one request; any status but `successStatus` throws `_apiError`. Returns the body
    // decoded as JSON, or a discarded value when it is empty or no JSON.
    QCoro::Task<json::Json> _request(QByteArray method, QString path, Headers headers,
                                     QByteArray body, std::chrono::milliseconds timeout,
                                     int successStatus);

    // The node's own message from {"error": {"message": …}}, else "节点返回 " + status.
    VornApiException _apiError(const HttpResponse& response) const;
    // A profile-like object whose "avatar_url" path ("/…") is resolved against the base URL.
    json::Json _withAbsoluteAvatar(json::Json object) const;
    // The object under `key` of `body` with an absolute avatar, parsed as a profile; otherwise
    // VornApiException `formatError`.
    UserProfile _profileMember(const json::Json& body, const char* key,
                               const QString& formatError) const;
    // A path parameter as one percent-encoded segment. A dot segment throws FormatError: it
    // would leave the endpoint's path.
    static QString _pathSegment(const QString& value);
    // `path` (beginning with "/") resolved against the base URL.
    QUrl _resolve(const QString& path) const;
    // A visitor message whose attachment lives under "/uploads/" gets the absolute address,
    // and its text the marker of the rebuilt attachment.
    ExternalChatMessage _externalMessageFromJson(const json::Json& object) const;

    QUrl _baseUrl;
    std::unique_ptr<HttpClient> _http;
    std::optional<QString> _sessionToken;
};

} // namespace tav
