// Transport of the node client and the node, registration and account endpoints.

#include "data/vorn_api.hpp"
#include "data/vorn_api_timeouts.hpp"

#include "core/errors.hpp"
#include "platform/client_options.hpp"
#include "platform/http_client.hpp"

#include <QHttpMultiPart>
#include <QNetworkRequest>
#include <nlohmann/json.hpp>

namespace tav {

using namespace std::chrono_literals;

using namespace api_timeouts;

namespace {

// The message literals are UTF-8 bytes, hence fromUtf8. The noreturn mark tells the compiler that
// the checked iterators and optionals used after a failing branch are valid there. No HTTP status
// goes with this exception, because the answer had the right status but the wrong shape.
[[noreturn]] void formatFailure(const char* utf8Message) {
    throw VornApiException(QString::fromUtf8(utf8Message));
}

// What an answer over its bound fails with.
[[noreturn]] void answerTooLarge(qint64 maxBytes) {
    // Integer division turns the byte bound into whole MiB: 8388608 bytes read as 8. A bound that
    // is no multiple of 1 MiB would be shown rounded down.
    throw VornApiException(
        QStringLiteral("节点返回的内容过大（超过 %1 MiB）").arg(maxBytes / (1024 * 1024)));
}

QString statusMessage(int status) {
    return QStringLiteral("节点返回 ") + QString::number(status);
}

// The text under `key` when it is a non-empty text.
std::optional<QString> nonEmptyText(const json::Json& object, const char* key) {
    // A missing key, another type and an empty text look the same to the caller, so one test
    // covers all three. Blank text such as " " still counts as present. The type is tested before
    // get_ref, which fails on a value that is no string.
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    return json::fromStd(it->get_ref<const std::string&>());
}

// The body as JSON; a discarded value when it cannot be decoded (no JSON, unknown charset).
json::Json decodeBody(const HttpResponse& response) {
    // text() yields decoded characters, which go back to UTF-8 because that is what the parser
    // reads. The catch returns a value that is neither object nor array, so callers need no
    // handler of their own: their is_object tests reject it with their own message, and calls that
    // expect no body ignore it.
    try {
        return json::parse(response.text().toUtf8());
    } catch (const std::exception&) {
        return json::Json(json::Json::value_t::discarded);
    }
}

} // namespace

// The clock is kept by address, so it must outlive the client. The address is checked in the body,
// after the members exist; when the check throws, they are destroyed again and no client comes
// into being.
VornApiClient::VornApiClient(const QString& baseUrl, const Clock& clock)
    : _baseUrl(baseUrl, QUrl::StrictMode), _clock(&clock), _http(std::make_unique<HttpClient>()),
      _workersStop(std::make_shared<std::atomic<bool>>(false)) {
    checkNodeBaseUrl(baseUrl);
}

VornApiClient::~VornApiClient() {
    // The flag is shared, so a worker that holds a copy can still read it after the client is
    // gone. Setting it does not wait for such workers.
    _workersStop->store(true);
}

void VornApiClient::close() {
    // The client's own transfers are ended first, then the workers are told to stop. The
    // destructor sets the same flag again, which changes nothing. The session token is left as it
    // was.
    _http->close();
    _workersStop->store(true);
}

QString VornApiClient::encodeComponent(const QString& text) {
    // Qt leaves letters, digits and "-._~" alone by itself; the second argument adds the other
    // marks that stay readable. "a b/é" becomes "a%20b%2F%C3%A9". The result is pure ASCII, so
    // fromLatin1 loses nothing.
    return QString::fromLatin1(QUrl::toPercentEncoding(text, "!~*'()"));
}

QString VornApiClient::_pathSegment(const QString& value) {
    // Resolution removes dot segments, even percent-encoded ones, so "." or ".." would
    // address another endpoint than the one named.
    if (value == u"." || value == u"..") {
        throw FormatError(QStringLiteral("请求参数无效"));
    }
    // A slash inside the value is encoded as well: "a/b" becomes "a%2Fb" and stays one segment.
    // "..." is no dot segment and passes.
    return encodeComponent(value);
}

QUrl VornApiClient::_resolve(const QString& path) const {
    // A path that begins with "/" replaces the whole path of the base URL, so a base ending in
    // "/x" still gives "/v1/node" and not "/x/v1/node". Scheme, host and port come from the base.
    return _baseUrl.resolved(QUrl(path, QUrl::TolerantMode));
}

VornApiClient::Headers VornApiClient::_authorizedHeaders(bool jsonBody) const {
    // Endpoints call this while building the arguments of _request, so a missing session stops
    // them before a request exists. Inside a coroutine the exception reaches the caller when the
    // task is awaited.
    if (!_sessionToken) {
        throw VornApiException(QStringLiteral("钱包尚未注册"));
    }
    Headers headers{{"Accept", "application/json"},
                    {"Authorization", "Bearer " + _sessionToken->toUtf8()}};
    if (jsonBody) {
        headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    }
    return headers;
}

QCoro::Task<HttpResponse> VornApiClient::_send(QByteArray method, QString path, Headers headers,
                                               QByteArray body, std::chrono::milliseconds timeout,
                                               qint64 maxAnswerBytes) {
    // The parameters are taken by value because a coroutine can outlive the caller's temporaries;
    // its frame then owns what it still needs after suspending.
    QNetworkRequest request(_resolve(path));
    for (const auto& [name, value] : headers) {
        request.setRawHeader(name, value);
    }
    auto sending = _http->send(std::move(request), std::move(method), std::move(body), timeout,
                               maxAnswerBytes);
    // Failures of the transfer surface at this co_await, so it has to stand inside the try. Just
    // the size error is translated into the client's own exception; a time-out or network error
    // passes through unchanged.
    try {
        co_return co_await std::move(sending);
    } catch (const ResponseTooLargeError&) {
        answerTooLarge(maxAnswerBytes);
    }
}

QCoro::Task<json::Json> VornApiClient::_request(QByteArray method, QString path, Headers headers,
                                                QByteArray body, std::chrono::milliseconds timeout,
                                                int successStatus, qint64 maxAnswerBytes) {
    auto sending = _send(std::move(method), std::move(path), std::move(headers), std::move(body),
                         timeout, maxAnswerBytes);
    const HttpResponse response = co_await std::move(sending);
    // The status is judged before the body is decoded, and the match is exact: an endpoint that
    // expects 201 treats 200 as a refusal too.
    if (response.status != successStatus) {
        throw _apiError(response);
    }
    // An empty body, as with status 204, is no error here. It comes back as a discarded value, and
    // the endpoint decides whether it needed one.
    co_return decodeBody(response);
}

QCoro::Task<json::Json> VornApiClient::_requestMultipart(QString path, Headers headers,
                                                         QHttpMultiPart* form,
                                                         std::chrono::milliseconds timeout,
                                                         int successStatus) {
    QNetworkRequest request(_resolve(path));
    for (const auto& [name, value] : headers) {
        request.setRawHeader(name, value);
    }
    // The upload itself is bounded by its kind; its answer is a small record.
    auto sending = _http->sendMultipart(std::move(request), "POST", form, timeout,
                                        HttpClient::Deadline::untilResponseHead, kMaxAnswerBytes);
    // Declared outside the try because the status check and the decoding below still need it.
    HttpResponse response;
    try {
        response = co_await std::move(sending);
    } catch (const ResponseTooLargeError&) {
        answerTooLarge(kMaxAnswerBytes);
    }
    if (response.status != successStatus) {
        throw _apiError(response);
    }
    co_return decodeBody(response);
}

VornApiException VornApiClient::_apiError(const HttpResponse& response) const {
    // Decoding cannot throw for a body that is no JSON, so an error page in HTML still ends in a
    // plain status message. With status 404 and {"error": {"message": "x"}} the text is "x"; with
    // status 502 and an HTML page it is "节点返回 502". The status travels with the exception in both
    // cases.
    const json::Json body = decodeBody(response);
    if (body.is_object()) {
        const auto error = body.find("error");
        if (error != body.end() && error->is_object()) {
            if (auto message = nonEmptyText(*error, "message")) {
                return VornApiException(std::move(*message), response.status);
            }
        }
    }
    return VornApiException(statusMessage(response.status), response.status);
}

json::Json VornApiClient::_withAbsoluteAvatar(json::Json object) const {
    // Works on its own copy, so the decoded answer stays as received. A value that is no object
    // goes back unchanged.
    if (!object.is_object()) {
        return object;
    }
    const auto avatar = object.find("avatar_url");
    if (avatar != object.end() && avatar->is_string()) {
        // The text is copied out before the same JSON member is overwritten below. "/a/b.png" gets
        // the node's scheme and host in front; a value that does not begin with "/" is kept, and
        // so is null.
        const QString url = json::fromStd(avatar->get_ref<const std::string&>());
        if (url.startsWith(u'/')) {
            *avatar = json::toStd(_resolve(url).toString(QUrl::FullyEncoded));
        }
    }
    return object;
}

UserProfile VornApiClient::_profileMember(const json::Json& body, const char* key,
                                          const QString& formatError) const {
    // The avatar is made absolute before parsing, so the profile carries an address that can be
    // fetched without knowing the node.
    return UserProfile::fromJson(_withAbsoluteAvatar(_objectMember(body, key, formatError)));
}

const json::Json& VornApiClient::_objectMember(const json::Json& body, const char* key,
                                               const QString& formatError) {
    // The result is a reference into `body`, so `body` must outlive it. Callers therefore hold the
    // answer in a named local and do not pass a temporary. A wrong body, a missing key and a wrong
    // member type all fail with the same text.
    if (!body.is_object()) {
        throw VornApiException(formatError);
    }
    const auto member = body.find(key);
    if (member == body.end() || !member->is_object()) {
        throw VornApiException(formatError);
    }
    return *member;
}

std::vector<json::Json> VornApiClient::_objectList(const json::Json& body, const char* key,
                                                   const QString& formatError) {
    if (!body.is_object()) {
        throw VornApiException(formatError);
    }
    const auto list = body.find(key);
    if (list == body.end() || !list->is_array()) {
        throw VornApiException(formatError);
    }
    // Members that are no objects are skipped without an error: [{…}, 3, null, {…}] gives two
    // entries, and an empty array an empty list. The entries are copies, so they do not depend on
    // `body` staying alive.
    std::vector<json::Json> objects;
    for (const auto& member : *list) {
        if (member.is_object()) {
            objects.push_back(member);
        }
    }
    return objects;
}

// ---- Node and registration ----

QCoro::Task<NodeInfo> VornApiClient::nodeInfo() {
    // Uses _send and not _request, because _request would throw the node's own text on a bad
    // status. No session is needed.
    auto sending = _send("GET", QStringLiteral("/v1/node"), {{"Accept", "application/json"}}, {},
                         kShortTimeout);
    const HttpResponse response = co_await std::move(sending);
    // The node's own error text is not shown here: only the status says what went wrong.
    if (response.status != 200) {
        throw VornApiException(statusMessage(response.status), response.status);
    }
    const json::Json body = decodeBody(response);
    // Also catches a body that is no JSON at all, since its discarded value is no object.
    if (!body.is_object()) {
        formatFailure("节点信息格式不正确");
    }
    co_return NodeInfo::fromJson(body);
}

QCoro::Task<RegistrationCaptcha> VornApiClient::registrationCaptcha() {
    // Sent without authorisation, as the captcha has to be available before registration has
    // produced a session.
    auto requesting =
        _request("GET", QStringLiteral("/v1/registration/captcha"), {}, {}, kShortTimeout, 200);
    const json::Json body = co_await std::move(requesting);
    if (!body.is_object()) {
        formatFailure("滑动验证数据格式不正确");
    }
    const auto token = body.find("token");
    const auto target = body.find("target");
    // Each test for a missing member precedes the use of its iterator; swapping them would
    // dereference the end.
    if (token == body.end() || !token->is_string() || target == body.end() ||
        !target->is_number()) {
        formatFailure("滑动验证数据格式不正确");
    }
    co_return RegistrationCaptcha(json::fromStd(token->get_ref<const std::string&>()),
                                  json::readInt(body, "target"));
}

QCoro::Task<WalletRegistrationResult> VornApiClient::registerWallet(WalletRegistrationProof proof,
                                                                    QString captchaToken,
                                                                    qint64 captchaPosition) {
    // The captcha fields are added beside the fields of the proof. `proof` itself stays untouched,
    // since the answer is compared with it and the session token is taken from it further down.
    json::Json request = proof.toJson();
    request["captcha_token"] = json::toStd(captchaToken);
    request["captcha_position"] = captchaPosition;
    auto requesting =
        _request("POST", QStringLiteral("/v1/wallet/register"),
                 {{"Accept", "application/json"}, {"Content-Type", "application/json"}},
                 json::dump(request), kAccountTimeout, 201);
    const json::Json body = co_await std::move(requesting);
    if (!body.is_object()) {
        formatFailure("服务器注册结果格式不正确");
    }
    const auto accountId = nonEmptyText(body, "account_id");
    const auto vornAccount = nonEmptyText(body, "vorn_account");
    const auto deviceId = nonEmptyText(body, "device_id");
    const auto expiresAt = body.find("expires_at");
    // expires_at has to be present and readable as a time, but its value is not kept.
    if (!accountId || !vornAccount || !deviceId || expiresAt == body.end() ||
        !expiresAt->is_string() ||
        !json::parseIsoTime(json::fromStd(expiresAt->get_ref<const std::string&>()))) {
        formatFailure("服务器未返回完整的账号资料");
    }
    // An answer that is complete but names another account or device is refused, so the client
    // cannot take up a session for an identity that is not the local one.
    if (*accountId != proof.accountId() || *vornAccount != proof.vornAccount() ||
        *deviceId != proof.deviceId()) {
        formatFailure("服务器返回的账号资料与本机身份不一致");
    }
    // Stored after the last check, so a failed registration leaves an earlier token in place. The
    // token is the one from the proof; the answer does not supply it.
    _sessionToken = proof.sessionToken();
    co_return WalletRegistrationResult(*vornAccount);
}

// ---- Account ----

QCoro::Task<UserProfile> VornApiClient::accountProfile() {
    auto requesting = _request("GET", QStringLiteral("/v1/account"), _authorizedHeaders(), {},
                               kAccountTimeout, 200);
    const json::Json body = co_await std::move(requesting);
    co_return _profileMember(body, "account", QStringLiteral("账号资料格式不正确"));
}

QCoro::Task<bool> VornApiClient::friendApprovalRequired() {
    auto requesting = _request("GET", QStringLiteral("/v1/account/friend-approval"),
                               _authorizedHeaders(), {}, kAccountTimeout, 200);
    const json::Json body = co_await std::move(requesting);
    // A malformed answer, a missing field and a value that is no boolean, such as 1 or "true",
    // count as "not required". A refused request still throws, because _request does so before
    // this point.
    if (!body.is_object()) {
        co_return false;
    }
    const auto required = body.find("required");
    co_return required != body.end() && required->is_boolean() && required->get<bool>();
}

QCoro::Task<UserProfile> VornApiClient::updateDisplayName(QString name) {
    json::Json request = json::Json::object();
    // Space at both ends is dropped and inner space kept: "  Ann Lee " is sent as "Ann Lee". The
    // profile returned is the one in the node's answer, not one built from this text.
    request["display_name"] = json::toStd(name.trimmed());
    auto requesting = _request("PUT", QStringLiteral("/v1/account/display-name"),
                               _authorizedHeaders(true), json::dump(request), kAccountTimeout, 200);
    const json::Json body = co_await std::move(requesting);
    co_return _profileMember(body, "account", QStringLiteral("昵称更新结果格式不正确"));
}

QCoro::Task<UserProfile> VornApiClient::updateBio(QString bio) {
    json::Json request = json::Json::object();
    // A bio of nothing but spaces is sent as an empty text; it is not left out of the request.
    request["bio"] = json::toStd(bio.trimmed());
    auto requesting = _request("PUT", QStringLiteral("/v1/account/bio"), _authorizedHeaders(true),
                               json::dump(request), kAccountTimeout, 200);
    const json::Json body = co_await std::move(requesting);
    co_return _profileMember(body, "account", QStringLiteral("个人简介更新结果格式不正确"));
}

QCoro::Task<QString> VornApiClient::resolveUsername(QString handle) {
    // One "@" goes, wherever it stands: "@ann" becomes "ann" and "a@b" becomes "ab". This precedes
    // _pathSegment, so "@.." is reduced to ".." and then refused there.
    if (const qsizetype at = handle.indexOf(u'@'); at >= 0) {
        handle.remove(at, 1);
    }
    auto requesting =
        _request("GET", QStringLiteral("/v1/users/by-username/") + _pathSegment(handle),
                 _authorizedHeaders(), {}, kAccountTimeout, 200);
    const json::Json body = co_await std::move(requesting);
    // No format text of its own: a body of the wrong shape fails as a type error.
    const auto account = json::readObject(body, "account");
    if (!account) {
        throw FormatError(QStringLiteral("字段类型不正确：account"));
    }
    co_return json::readString(*account, "account_id");
}

QCoro::Task<QString> VornApiClient::accountUsername() {
    auto requesting = _request("GET", QStringLiteral("/v1/membership"), _authorizedHeaders(), {},
                               kAccountTimeout, 200);
    const json::Json body = co_await std::move(requesting);
    if (!body.is_object()) {
        formatFailure("会员资料格式不正确");
    }
    const auto membership = body.find("membership");
    // The two checks share one message, so the user sees the same text whether the body or its
    // "membership" member is wrong.
    if (membership == body.end() || !membership->is_object()) {
        formatFailure("会员资料格式不正确");
    }
    co_return json::readString(*membership, "username");
}

QCoro::Task<AppUpdateInfo> VornApiClient::appVersion() {
    // Carries no authorisation, so the version can be asked for without a registered account.
    auto requesting = _request("GET", QStringLiteral("/v1/app-version"),
                               {{"Accept", "application/json"}}, {}, kShortTimeout, 200);
    const json::Json body = co_await std::move(requesting);
    if (!body.is_object()) {
        formatFailure("版本信息格式不正确");
    }
    co_return AppUpdateInfo::fromJson(body);
}

} // namespace tav
