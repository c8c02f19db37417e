// Call rooms, call signalling, the conference page address, share links and the account's
// visitor conversations and visitor calls.

#include "data/vorn_api.hpp"
#include "data/vorn_api_timeouts.hpp"

#include "build_settings.hpp"
#include "core/errors.hpp"
#include "crypto/encoding.hpp"
#include "data/call_invite_text.hpp"

#include <nlohmann/json.hpp>

namespace tav {

using namespace std::chrono_literals;

using namespace api_timeouts;

namespace {

// Goes out with each media signal as its ttl_seconds: two minutes.
constexpr int kSignalTtlSeconds = 120;

// Lives in the unnamed namespace, so it does not clash with the function of the same name in the
// client's other source file.
[[noreturn]] void formatFailure(const char* utf8Message) {
    throw VornApiException(QString::fromUtf8(utf8Message));
}

} // namespace

// ---- Call rooms and signalling ----

QCoro::Task<CallRoomReservation> VornApiClient::createCallRoom(QString targetAccountId, bool video,
                                                               QString groupId) {
    json::Json request = json::Json::object();
    // The kind follows from the group id alone: "g1" gives "group", an empty id gives "direct".
    // Both ids are sent either way, the unused one as whatever the caller passed, normally an
    // empty text.
    request["kind"] = groupId.isEmpty() ? "direct" : "group";
    request["target_account_id"] = json::toStd(targetAccountId);
    request["group_id"] = json::toStd(groupId);
    request["video"] = video;
    auto requesting = _request("POST", QStringLiteral("/v1/calls/rooms"), _authorizedHeaders(true),
                               json::dump(request), kCallTimeout, 201);
    const json::Json body = co_await std::move(requesting);
    if (!body.is_object()) {
        formatFailure("通话房间资料不正确");
    }
    co_return CallRoomReservation::fromJson(body);
}

QCoro::Task<QList<MediaSignal>> VornApiClient::mediaSignals() {
    auto requesting = _request("GET", QStringLiteral("/v1/media/signals"), _authorizedHeaders(), {},
                               kCallTimeout, 200);
    const json::Json body = co_await std::move(requesting);
    QList<MediaSignal> signalList;
    // _objectList returns its vector by value, and the loop keeps that vector alive until it ends.
    // Entries that are no objects are skipped there, while an exception from parsing one entry
    // ends the whole call, since nothing is caught here.
    for (const auto& item : _objectList(body, "signals", QStringLiteral("音视频信令格式不正确"))) {
        signalList.push_back(MediaSignal::fromJson(item));
    }
    co_return signalList;
}

QCoro::Task<void> VornApiClient::sendMediaSignal(QByteArray encryptedPayload, QString kind,
                                                 QString mediaSessionId, QString signalId,
                                                 QString signalType, QString targetAccountId,
                                                 QString targetDeviceId) {
    json::Json request = json::Json::object();
    request["signal_id"] = json::toStd(signalId);
    request["media_session_id"] = json::toStd(mediaSessionId);
    request["kind"] = json::toStd(kind);
    request["signal_type"] = json::toStd(signalType);
    request["target_account_id"] = json::toStd(targetAccountId);
    request["target_device_id"] = json::toStd(targetDeviceId);
    // JSON text cannot hold arbitrary bytes, so the payload travels as base64url. This is encoding
    // and nothing more: the caller must pass bytes that are already encrypted.
    request["encrypted_payload"] = json::toStd(crypto::base64UrlEncode(encryptedPayload));
    request["ttl_seconds"] = kSignalTtlSeconds;
    auto requesting = _request("POST", QStringLiteral("/v1/media/signals"),
                               _authorizedHeaders(true), json::dump(request), kCallTimeout, 202);
    // The decoded answer is dropped, but the await is still needed: it is where a refused signal
    // or a transport error reaches the caller.
    co_await std::move(requesting);
}

QCoro::Task<void> VornApiClient::ackMediaSignal(QString signalId) {
    auto requesting =
        _request("POST", QStringLiteral("/v1/media/signals/") + _pathSegment(signalId) + "/ack",
                 _authorizedHeaders(), {}, kCallTimeout, 204);
    // Success is status 204, which has no body. _request then yields a discarded value, which is
    // ignored here.
    co_await std::move(requesting);
}

QUrl VornApiClient::callMediaPageUrl(const CallRoomReservation& reservation) const {
    // The room is put into the path below without percent-encoding, so this check decides what may
    // stand there. If it were ever widened to names with "/", "?" or "%", the room would have to
    // be encoded as well.
    if (!isCallRoomName(reservation.room())) {
        throw VornApiException(QStringLiteral("通话房间名称无效"));
    }
    // The text is parsed as path and query together, so "?" starts the query: a video call ends in
    // "?video=true", an audio call in "?video=false".
    return _resolve(QStringLiteral("/v1/calls/media/") + reservation.room() +
                    QStringLiteral("?video=") +
                    (reservation.video() ? QStringLiteral("true") : QStringLiteral("false")));
}

QString VornApiClient::callMediaAuthorizationHeader() const {
    // The same refusal as in _authorizedHeaders, but thrown directly at the call, as this is no
    // coroutine.
    if (!_sessionToken) {
        throw VornApiException(QStringLiteral("钱包尚未注册"));
    }
    return QStringLiteral("Bearer ") + *_sessionToken;
}

// ---- Share links and visitor conversations ----

ExternalChatMessage VornApiClient::_externalMessageFromJson(const json::Json& object) const {
    const ExternalChatMessage message = ExternalChatMessage::fromJson(object);
    const auto& attachment = message.attachment();
    // The test for a missing attachment comes first because the second one dereferences it.
    // Messages without an attachment, or with one whose address lies elsewhere, are returned as
    // parsed.
    if (!attachment || !attachment->url().startsWith(QStringLiteral("/uploads/"))) {
        return message;
    }
    // Works on copies of the field sets and builds new objects from them; the parsed message is
    // not altered.
    ChatAttachment::Fields attachmentFields = attachment->fields();
    attachmentFields.url = _resolve(attachment->url()).toString(QUrl::FullyEncoded);
    const ChatAttachment absolute(std::move(attachmentFields));
    ExternalChatMessage::Fields fields = message.fields();
    // The text is encoded from the rebuilt attachment, so text and attachment name the same
    // absolute address. Replacing the attachment alone would leave the text with the "/uploads/…"
    // path, which cannot be opened without the node's address.
    fields.text = absolute.encode();
    fields.attachment = absolute;
    return ExternalChatMessage(std::move(fields));
}

QCoro::Task<QList<ExternalLinkSummary>> VornApiClient::externalLinks() {
    auto requesting = _request("GET", QStringLiteral("/v1/external-links"), _authorizedHeaders(),
                               {}, kCallTimeout, 200);
    const json::Json body = co_await std::move(requesting);
    QList<ExternalLinkSummary> links;
    for (const auto& item : _objectList(body, "links", QStringLiteral("外链列表格式不正确"))) {
        links.push_back(ExternalLinkSummary::fromJson(item));
    }
    co_return links;
}

QCoro::Task<ExternalLinkSummary> VornApiClient::createExternalLink() {
    json::Json request = json::Json::object();
    // The label is the same for each link created here; the caller has no say in it.
    request["label"] = "连接聊";
    auto requesting = _request("POST", QStringLiteral("/v1/external-links"),
                               _authorizedHeaders(true), json::dump(request), kCallTimeout, 201);
    const json::Json body = co_await std::move(requesting);
    // _objectMember returns a reference into `body`, which is a local of this coroutine and so
    // lives until parsing is done.
    co_return ExternalLinkSummary::fromJson(
        _objectMember(body, "link", QStringLiteral("外链数据格式不正确")));
}

QCoro::Task<QList<ExternalConversation>> VornApiClient::externalConversations() {
    auto requesting = _request("GET", QStringLiteral("/v1/external-chats"), _authorizedHeaders(),
                               {}, kCallTimeout, 200);
    const json::Json body = co_await std::move(requesting);
    QList<ExternalConversation> conversations;
    for (const auto& item :
         _objectList(body, "conversations", QStringLiteral("外链会话格式不正确"))) {
        conversations.push_back(ExternalConversation::fromJson(item));
    }
    co_return conversations;
}

QCoro::Task<QList<ExternalChatMessage>> VornApiClient::externalMessages(QString conversationId,
                                                                        QString before) {
    QString path =
        QStringLiteral("/v1/external-chats/") + _pathSegment(conversationId) + "/messages";
    // Without `before` no query is added at all. The value goes through encodeComponent and not
    // _pathSegment, as "." has no special meaning in a query. "a&b" becomes "?before=a%26b", so it
    // cannot start a second parameter.
    if (!before.isEmpty()) {
        path += QStringLiteral("?before=") + encodeComponent(before);
    }
    auto requesting = _request("GET", path, _authorizedHeaders(), {}, kCallTimeout, 200);
    const json::Json body = co_await std::move(requesting);
    QList<ExternalChatMessage> messages;
    for (const auto& item : _objectList(body, "messages", QStringLiteral("外链消息格式不正确"))) {
        // Read through _externalMessageFromJson so that attachments under "/uploads/" arrive with
        // an address that can be opened. The order of the node's array is kept.
        messages.push_back(_externalMessageFromJson(item));
    }
    co_return messages;
}

QCoro::Task<ExternalChatMessage> VornApiClient::sendExternalMessage(QString conversationId,
                                                                    QString text) {
    json::Json request = json::Json::object();
    // Sent exactly as given, with leading and trailing space, unlike the display name and the bio.
    request["text"] = json::toStd(text);
    auto requesting = _request(
        "POST", QStringLiteral("/v1/external-chats/") + _pathSegment(conversationId) + "/messages",
        _authorizedHeaders(true), json::dump(request), kCallTimeout, 201);
    const json::Json body = co_await std::move(requesting);
    co_return ExternalChatMessage::fromJson(
        _objectMember(body, "message", QStringLiteral("外链消息格式不正确")));
}

QCoro::Task<std::pair<CallRoomReservation, ExternalChatMessage>>
VornApiClient::startExternalCall(QString conversationId) {
    // The endpoint takes no arguments, but the headers announce JSON, so an empty object is sent
    // in place of an empty body.
    auto requesting = _request(
        "POST", QStringLiteral("/v1/external-chats/") + _pathSegment(conversationId) + "/calls",
        _authorizedHeaders(true), QByteArrayLiteral("{}"), kCallTimeout, 201);
    const json::Json body = co_await std::move(requesting);
    // Both members are checked before either is parsed, so an answer with just one of them fails
    // as a whole. They share one message.
    const json::Json call = _objectMember(body, "call", QStringLiteral("外链通话资料不正确"));
    const json::Json message = _objectMember(body, "message", QStringLiteral("外链通话资料不正确"));
    co_return std::pair{CallRoomReservation::fromJson(call), _externalMessageFromJson(message)};
}

QCoro::Task<ExternalCallState> VornApiClient::getExternalCall(QString conversationId,
                                                              QString room) {
    // Conversation and room are encoded separately, so a "/" in either cannot shift the other to a
    // different place in the path.
    auto requesting = _request("GET",
                               QStringLiteral("/v1/external-chats/") +
                                   _pathSegment(conversationId) + "/calls/" + _pathSegment(room),
                               _authorizedHeaders(), {}, kCallTimeout, 200);
    const json::Json body = co_await std::move(requesting);
    // Here the body itself is the call state; activeExternalCall finds it one level down, under
    // "active".
    co_return ExternalCallState::fromJson(body);
}

QCoro::Task<ExternalCallState> VornApiClient::decideExternalCall(QString conversationId,
                                                                 QString room, QString action) {
    json::Json request = json::Json::object();
    // The action is passed on as given. The answer carries the state after the decision, so no
    // second request is needed to learn it.
    request["action"] = json::toStd(action);
    auto requesting = _request("POST",
                               QStringLiteral("/v1/external-chats/") +
                                   _pathSegment(conversationId) + "/calls/" + _pathSegment(room),
                               _authorizedHeaders(true), json::dump(request), kCallTimeout, 200);
    const json::Json body = co_await std::move(requesting);
    co_return ExternalCallState::fromJson(body);
}

QCoro::Task<std::optional<ExternalCallState>> VornApiClient::activeExternalCall() {
    auto requesting = _request("GET", QStringLiteral("/v1/external-calls/active"),
                               _authorizedHeaders(), {}, kCallTimeout, 200);
    const json::Json body = co_await std::move(requesting);
    json::requireObject(body);
    const auto active = body.find("active");
    // Having no active call is a normal result: a missing "active", null or another type that is
    // no object gives an empty optional, not an exception.
    if (active == body.end() || !active->is_object()) {
        co_return std::nullopt;
    }
    co_return ExternalCallState::fromJson(*active);
}

QUrl VornApiClient::externalChatUrl(const QString& accountHandle) const {
    QUrl url;
    // QUrl stores the scheme in lower case, so this comparison also holds for a base address
    // written with "HTTP".
    if (_baseUrl.scheme() == QLatin1String("http")) {
        url.setScheme(_baseUrl.scheme());
        url.setHost(_baseUrl.host());
        // port() is -1 when the base address names none, and setPort(-1) again means no explicit
        // port, so nothing is appended in that case.
        url.setPort(_baseUrl.port());
    } else {
        url.setScheme(QStringLiteral("https"));
        url.setHost(QString::fromUtf8(settings::kShareLinkHost));
    }
    // The handle is already percent-encoded, and StrictMode takes it as such. The default mode
    // would treat the "%" as plain text and encode it again: "a/b" is meant to give "/a%2Fb", not
    // "/a%252Fb".
    url.setPath(QStringLiteral("/") + encodeComponent(accountHandle), QUrl::StrictMode);
    return url;
}

} // namespace tav
