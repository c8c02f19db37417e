#pragma once

#include "build_settings.hpp"
#include "core/async.hpp"
#include "core/json_reader.hpp"
#include "data/models.hpp"
#include "data/wallet_identity.hpp"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QHttpMultiPart;

namespace tav {

class HttpClient;
struct HttpResponse;
class VornApiException;

// The group settings to change; only the given ones are sent.
struct GroupUpdate {
    std::optional<QString> announcement{};
    std::optional<QString> description{};
    std::optional<QString> joinPolicy{}; // "invite_only", "approval" or "open"
    std::optional<QString> name{};
    std::optional<QString> searchVisibility{}; // "hidden" or "visible"
    std::optional<QString> username{};
};

// The single client of the node's REST interface. Every operation is one request with a fixed
// time-out and exactly one accepted success status; nothing here retries, caches or queues.
// A refusal by the node raises VornApiException; a time-out or transport failure raises the
// HTTP client's TimeoutError or NetworkError unchanged.
class VornApiClient {
public:
    // `baseUrl` must be https, or plain http on a loopback host; anything else throws
    // FormatError. TLS certificates are always verified.
    // Identifiers that embed the time ("friend-…", "group_…") read `clock`.
    explicit VornApiClient(const QString& baseUrl = QString::fromUtf8(settings::kNodeBaseUrl),
                           const Clock& clock = Clock::system());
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

    // ---- Messaging ----

    // The items waiting in this account's mailbox; each stays there until acknowledged.
    QCoro::Task<QList<MailboxMessage>> mailbox();
    QCoro::Task<void> ackMailboxMessage(QString messageId);
    // Acknowledges each item; a failed acknowledgement is that item's own (it is read again
    // later), and resolves once every one was answered or failed. A backlog goes out from
    // worker threads on connections of their own, several at once on each.
    QCoro::Task<void> ackMailboxMessages(QStringList messageIds);
    // Stores one sealed item for one device of the recipient for seven days.
    QCoro::Task<void> sendMailboxMessage(QByteArray ciphertext, QString messageId,
                                         QString recipientAccountId, QString recipientDeviceId);
    // The assistant conversation in the node's order: entries with an id and a non-blank text.
    QCoro::Task<QList<SupportServerMessage>> supportMessages();
    QCoro::Task<SupportReply> sendSupportMessage(QString text);
    // Seals the file at `path` with a fresh attachment key and uploads the ciphertext under a
    // neutral name. The descriptor (with the key) is built here and travels only inside
    // end-to-end sealed messages.
    QCoro::Task<ChatAttachment> uploadEncryptedChatAttachment(QString fileName, QString path);
    // Uploads the file at `path` as it is, streamed from disk, under `fileName`. Only for the
    // assistant, whose attachments are not end-to-end encrypted.
    QCoro::Task<ChatAttachment> uploadAttachment(QString fileName, QString path);

    // The media type of a file name by its extension, case-insensitive.
    static QString _chatAttachmentMimeType(const QString& fileName);

    // ---- Contacts and friend requests ----

    QCoro::Task<QList<ContactSummary>> contacts();
    QCoro::Task<UserProfile> contactProfile(QString accountId);
    QCoro::Task<ContactIdentity> contactIdentity(QString accountId);
    // Incoming requests waiting for a decision.
    QCoro::Task<QList<FriendRequestSummary>> friendRequests();
    // True when the request waits for the other side; false when the node made the two
    // accounts contacts at once.
    QCoro::Task<bool> createFriendRequest(QString payload, QString targetAccountId);
    // `decision` is "accept" or "reject".
    QCoro::Task<void> resolveFriendRequest(QString requestId, QString decision);

    // ---- Groups ----

    QCoro::Task<QList<ChatGroup>> groups();
    QCoro::Task<ChatGroup> createGroup(QString name, QStringList memberAccountIds);
    QCoro::Task<QList<ChatGroupMember>> groupMembers(QString groupId);
    // `action`: "add_member", "remove_member", "mute_member" (with `muteMinutes`),
    // "unmute_member", "promote_admin", "demote_admin" or "leave_group".
    QCoro::Task<ChatGroup> manageGroupMember(QString groupId, QString action,
                                             QString targetAccountId,
                                             std::optional<qint64> muteMinutes = std::nullopt);
    QCoro::Task<ChatGroup> updateGroup(QString groupId, GroupUpdate update);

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
    // The newest page of a visitor conversation's messages, oldest first; with `before`, the
    // page before that message.
    QCoro::Task<QList<ExternalChatMessage>> externalMessages(QString conversationId,
                                                             QString before = {});
    QCoro::Task<ExternalChatMessage> sendExternalMessage(QString conversationId, QString text);
    QCoro::Task<std::pair<CallRoomReservation, ExternalChatMessage>>
    startExternalCall(QString conversationId);
    QCoro::Task<ExternalCallState> getExternalCall(QString conversationId, QString room);
    QCoro::Task<ExternalCallState> decideExternalCall(QString conversationId, QString room,
                                                      QString action);
    QCoro::Task<std::optional<ExternalCallState>> activeExternalCall();
    // The public share address of an account handle: on the share host, or, for a
    // development node (plain http, loopback only), on the node's own origin, which serves
    // the visitor page, so that a copied link opens.
    QUrl externalChatUrl(const QString& accountHandle) const;

    // Aborts what is in flight; the client is not used afterwards.
    void close();

    // One URI component: everything but A-Z a-z 0-9 - _ . ! ~ * ' ( ) percent-encoded as UTF-8.
    static QString encodeComponent(const QString& text);

private:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    // Accept and Bearer authorisation (and Content-Type for a JSON body). Throws
    // VornApiException "钱包尚未注册" without a session, before anything is sent.
    Headers _authorizedHeaders(bool jsonBody = false) const;

public:
    // Every answer is read up to a bound and refused beyond it, never held whole: a few MiB
    // for lists and records, more for the mailbox, whose page of 200 items may hold sealed
    // texts of 256 KiB each.
    static constexpr qint64 kMaxAnswerBytes = 8LL * 1024 * 1024;
    static constexpr qint64 kMaxMailboxAnswerBytes = 72LL * 1024 * 1024;

private:
    // Sends one request and returns the response, whatever its status. An answer over
    // `maxAnswerBytes` throws VornApiException "节点返回的内容过大（超过 N MiB）".
    QCoro::Task<HttpResponse> _send(QByteArray method, QString path, Headers headers,
                                    QByteArray body, std::chrono::milliseconds timeout,
                                    qint64 maxAnswerBytes = kMaxAnswerBytes);
    // Sends one request; any status but `successStatus` throws `_apiError`. Returns the body
    // decoded as JSON, or a discarded value when it is empty or no JSON.
    QCoro::Task<json::Json> _request(QByteArray method, QString path, Headers headers,
                                     QByteArray body, std::chrono::milliseconds timeout,
                                     int successStatus, qint64 maxAnswerBytes = kMaxAnswerBytes);
    // `_request` for a multipart POST whose time-out ends with the response head. Takes
    // ownership of `form`.
    QCoro::Task<json::Json> _requestMultipart(QString path, Headers headers, QHttpMultiPart* form,
                                              std::chrono::milliseconds timeout, int successStatus);
    // The "attachment" object of an upload's answer and its download URL made absolute;
    // otherwise VornApiException "上传结果格式不正确".
    std::pair<json::Json, QString> _uploadedAttachment(const json::Json& body) const;

    // The node's own message from {"error": {"message": …}}, else "节点返回 " + status.
    VornApiException _apiError(const HttpResponse& response) const;
    // A profile-like object whose "avatar_url" path ("/…") is resolved against the base URL.
    json::Json _withAbsoluteAvatar(json::Json object) const;
    // The object under `key` of `body` with an absolute avatar, parsed as a profile; otherwise
    // VornApiException `formatError`.
    UserProfile _profileMember(const json::Json& body, const char* key,
                               const QString& formatError) const;
    // The object under `key` of the object `body`; otherwise VornApiException `formatError`.
    static const json::Json& _objectMember(const json::Json& body, const char* key,
                                           const QString& formatError);
    // The members of the array under `key` of the object `body` that are objects, in order;
    // otherwise VornApiException `formatError`.
    static std::vector<json::Json> _objectList(const json::Json& body, const char* key,
                                               const QString& formatError);
    // A path parameter as one percent-encoded segment. A dot segment throws FormatError: it
    // would leave the endpoint's path.
    static QString _pathSegment(const QString& value);
    // `path` (beginning with "/") resolved against the base URL.
    QUrl _resolve(const QString& path) const;
    // A visitor message whose attachment lives under "/uploads/" gets the absolute address,
    // and its text the marker of the rebuilt attachment.
    ExternalChatMessage _externalMessageFromJson(const json::Json& object) const;

    QUrl _baseUrl;
    const Clock* _clock;
    std::unique_ptr<HttpClient> _http;
    std::optional<QString> _sessionToken;
    // Set when the client closes: requests on their way from worker threads stop.
    std::shared_ptr<std::atomic<bool>> _workersStop;
};

} // namespace tav
