// Mailbox, assistant and upload endpoints of the node client.

#include "data/vorn_api.hpp"
#include "data/vorn_api_timeouts.hpp"

#include "core/errors.hpp"
#include "core/fan_out.hpp"
#include "crypto/encoding.hpp"
#include "data/chat_attachment_crypto.hpp"
#include "platform/http_client.hpp"
#include "platform/http_workers.hpp"

#include <QFile>
#include <QHttpMultiPart>
#include <nlohmann/json.hpp>

namespace tav {

using namespace std::chrono_literals;

using namespace api_timeouts;

namespace {

// Mailbox items expire on the node after seven days.
constexpr qint64 kMailboxTtlSeconds = 604800;
// Acknowledgements on their way at the same time, per connection set (HTTP/1.1 takes six
// connections per host; HTTP/2 carries them all on one).
constexpr int kAcksInFlight = 6;
// From this many items on, a read's acknowledgements go out from worker threads.
constexpr qsizetype kAcksFromWorkersFrom = 32;
constexpr int kAckWorkerThreads = 3;

// 52428800 bytes, against 10485760 for other files. Both bounds are inclusive.
constexpr qint64 kMaxVideoBytes = 50LL * 1024 * 1024;
constexpr qint64 kMaxFileBytes = 10LL * 1024 * 1024;

// Each of these also needs a video entry in kMimeTypes; otherwise a new extension would get the
// video limits but be described as application/octet-stream.
constexpr const char* kVideoExtensions[] = {".mp4", ".m4v", ".mov", ".webm",
                                            ".3gp", ".mkv", ".avi"};

struct MimeType {
    const char* extension;
    const char* type;
};

// Keys are compared whole against a lowercased extension, so they must be lowercase and include
// the dot. Order does not matter, since no key occurs twice.
constexpr MimeType kMimeTypes[] = {
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".png", "image/png"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".heic", "image/heic"},
    {".heif", "image/heic"},
    {".mp4", "video/mp4"},
    {".m4v", "video/mp4"},
    {".mov", "video/quicktime"},
    {".webm", "video/webm"},
    {".3gp", "video/3gpp"},
    {".mkv", "video/x-matroska"},
    {".avi", "video/x-msvideo"},
    {".m4a", "audio/mp4"},
    {".aac", "audio/mp4"},
    {".mp3", "audio/mpeg"},
    {".wav", "audio/wav"},
    {".ogg", "audio/ogg"},
    {".oga", "audio/ogg"},
    {".flac", "audio/flac"},
    {".txt", "text/plain; charset=utf-8"},
    {".log", "text/plain; charset=utf-8"},
    {".md", "text/plain; charset=utf-8"},
    {".csv", "text/csv; charset=utf-8"},
    {".json", "application/json"},
    {".pdf", "application/pdf"},
    {".zip", "application/zip"},
};

// The name decides, not the path: a video may be up to 50 MiB and gets a longer time-out.
bool isVideoName(const QString& fileName) {
    // Case is ignored and only the end counts: "clip.MOV" is a video, "clip.mov.zip" is not.
    for (const char* extension : kVideoExtensions) {
        if (fileName.endsWith(QLatin1StringView(extension), Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

// Accepts 1 up to and including the bound. A file of 20 MiB therefore passes as "a.mp4" but is
// refused as "a.zip".
void checkUploadSize(qint64 size, bool video) {
    if (size < 1 || size > (video ? kMaxVideoBytes : kMaxFileBytes)) {
        throw VornApiException(video ? QStringLiteral("视频文件须大于 0 且不超过 50MB")
                                     : QStringLiteral("文件须大于 0 且不超过 10MB"));
    }
}

// Opens the file to upload and checks its length against the bounds of its kind.
std::unique_ptr<QFile> openUpload(const QString& path, bool video) {
    auto file = std::make_unique<QFile>(path);
    // Opening comes before the size test, so a missing or unreadable file is reported as a file
    // system error and not as an empty one. On either throw the unique_ptr closes the file.
    if (!file->open(QIODevice::ReadOnly)) {
        throw FileSystemError(file->errorString());
    }
    checkUploadSize(file->size(), video);
    return file;
}

// A form-data name or file name as a quoted header parameter. Quotes and line breaks would end
// the parameter or the header, so they are percent-encoded as browsers do.
QByteArray quotedParameter(const QString& value) {
    QByteArray bytes = value.toUtf8();
    // A name like a"b.txt becomes "a%22b.txt" with its outer quotes intact. The replacements work
    // in place on the local copy.
    bytes.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    return '"' + bytes + '"';
}

QHttpPart textPart(const QString& name, const QByteArray& value) {
    QHttpPart part;
    part.setRawHeader("Content-Disposition", "form-data; name=" + quotedParameter(name));
    part.setBody(value);
    return part;
}

// Sets only the headers and leaves the body to the caller, which attaches either an open device or
// bytes. The content type is the same for every file, so the part itself does not reveal the kind.
QHttpPart filePart(const QString& fileName) {
    QHttpPart part;
    part.setRawHeader("Content-Disposition",
                      "form-data; name=\"file\"; filename=" + quotedParameter(fileName));
    part.setRawHeader("Content-Type", "application/octet-stream");
    return part;
}

} // namespace

QString VornApiClient::_chatAttachmentMimeType(const QString& fileName) {
    // The last dot decides: "a.tar.ZIP" gives ".zip" and application/zip. A name without a dot, or
    // with an unknown extension, falls back to application/octet-stream.
    const qsizetype dot = fileName.lastIndexOf(u'.');
    if (dot < 0) {
        return QStringLiteral("application/octet-stream");
    }
    const QString extension = fileName.mid(dot).toLower();
    for (const auto& [known, type] : kMimeTypes) {
        if (extension == QLatin1StringView(known)) {
            return QString::fromLatin1(type);
        }
    }
    return QStringLiteral("application/octet-stream");
}

// ---- Mailbox ----

QCoro::Task<QList<MailboxMessage>> VornApiClient::mailbox() {
    auto requesting = _request("GET", QStringLiteral("/v1/mailbox"), _authorizedHeaders(), {},
                               kMessagingTimeout, 200, kMaxMailboxAnswerBytes);
    const json::Json body = co_await std::move(requesting);
    QList<MailboxMessage> messages;
    for (const auto& item : _objectList(body, "messages", QStringLiteral("私聊消息格式不正确"))) {
        messages.append(MailboxMessage::fromJson(item));
    }
    co_return messages;
}

QCoro::Task<void> VornApiClient::ackMailboxMessage(QString messageId) {
    auto requesting =
        _request("POST", QStringLiteral("/v1/mailbox/%1/ack").arg(_pathSegment(messageId)),
                 _authorizedHeaders(), {}, kMessagingTimeout, 204);
    co_await std::move(requesting);
}

QCoro::Task<void> VornApiClient::ackMailboxMessages(QStringList messageIds) {
    if (messageIds.size() < kAcksFromWorkersFrom) {
        // A few go on the client's own connections, which a read keeps warm.
        FanOut::Job job = [this, messageIds](int index) -> QCoro::Task<void> {
            auto ack = ackMailboxMessage(messageIds.at(index));
            co_await std::move(ack);
        };
        auto acks = FanOut::run(static_cast<int>(messageIds.size()), kAcksInFlight, std::move(job));
        co_await std::move(acks);
        co_return;
    }
    if (!_sessionToken) {
        // Each acknowledgement would fail for want of a session.
        co_return;
    }
    QList<QNetworkRequest> requests;
    requests.reserve(messageIds.size());
    const Headers headers = _authorizedHeaders();
    for (const QString& id : std::as_const(messageIds)) {
        QString segment;
        try {
            segment = _pathSegment(id);
        } catch (const FormatError&) {
            // An id that names no item path fails alone, as its own request would.
            continue;
        }
        QNetworkRequest request(_resolve(QStringLiteral("/v1/mailbox/%1/ack").arg(segment)));
        for (const auto& [name, value] : headers) {
            request.setRawHeader(name, value);
        }
        requests.append(std::move(request));
    }
    // Nothing of this client is touched after the wait: it may be gone by then.
    auto sending = sendFromWorkers(std::move(requests), "POST", kMessagingTimeout,
                                   kAckWorkerThreads, kAcksInFlight, _workersStop);
    co_await std::move(sending);
}

// Expects finished ciphertext for one device of the recipient; it is only base64url encoded here.
// The caller also supplies the message id.
QCoro::Task<void> VornApiClient::sendMailboxMessage(QByteArray ciphertext, QString messageId,
                                                    QString recipientAccountId,
                                                    QString recipientDeviceId) {
    json::Json request = json::Json::object();
    request["message_id"] = json::toStd(messageId);
    request["recipient_account_id"] = json::toStd(recipientAccountId);
    request["recipient_device_id"] = json::toStd(recipientDeviceId);
    request["ciphertext"] = json::toStd(crypto::base64UrlEncode(ciphertext));
    request["ttl_seconds"] = kMailboxTtlSeconds;
    auto requesting = _request("POST", QStringLiteral("/v1/messages"), _authorizedHeaders(true),
                               json::dump(request), kMessagingTimeout, 202);
    // The expected status is 202, which in HTTP means accepted for processing, so returning
    // normally does not prove delivery.
    co_await std::move(requesting);
}

// ---- Assistant ----

QCoro::Task<QList<SupportServerMessage>> VornApiClient::supportMessages() {
    auto requesting = _request("GET", QStringLiteral("/v1/support/messages?limit=300"),
                               _authorizedHeaders(), {}, kMessagingTimeout, 200);
    const json::Json body = co_await std::move(requesting);
    QList<SupportServerMessage> messages;
    for (const auto& item : _objectList(body, "messages", QStringLiteral("客服消息格式不正确"))) {
        SupportServerMessage message = SupportServerMessage::fromJson(item);
        // Entries without an id or with only white space as text are skipped without an error, so
        // the list can be shorter than the node's. Trimming is for the test alone: " hi " is kept
        // with its blanks.
        if (!message.messageId().isEmpty() && !message.text().trimmed().isEmpty()) {
            messages.append(std::move(message));
        }
    }
    co_return messages;
}

QCoro::Task<SupportReply> VornApiClient::sendSupportMessage(QString text) {
    json::Json request = json::Json::object();
    request["text"] = json::toStd(text);
    auto requesting =
        _request("POST", QStringLiteral("/v1/support/messages"), _authorizedHeaders(true),
                 json::dump(request), kMessagingTimeout, 200);
    const json::Json body = co_await std::move(requesting);
    const QString formatError = QStringLiteral("节点回复格式不正确");
    if (!body.is_object()) {
        throw VornApiException(formatError);
    }
    const auto reply = body.find("reply");
    // A string reply is required, though it may be empty. The checks run from missing to wrong
    // type because get_ref below throws on anything but a string.
    if (reply == body.end() || !reply->is_string()) {
        throw VornApiException(formatError);
    }
    // The time is optional, unlike the reply: when sent_at is absent or not a string, the client's
    // own clock supplies it. Either source is converted to UTC, so replies compare on one scale.
    std::optional<QDateTime> sentAt;
    const auto sent = body.find("sent_at");
    if (sent != body.end() && sent->is_string()) {
        sentAt = json::parseIsoTime(json::fromStd(sent->get_ref<const std::string&>()));
    }
    co_return SupportReply(json::fromStd(reply->get_ref<const std::string&>()),
                           sentAt ? sentAt->toUTC() : _clock->now().toUTC());
}

// ---- Uploads ----

std::pair<json::Json, QString> VornApiClient::_uploadedAttachment(const json::Json& body) const {
    const QString formatError = QStringLiteral("上传结果格式不正确");
    const json::Json& attachment = _objectMember(body, "attachment", formatError);
    // An upload without a download address could never be opened: it is no success.
    const auto url = attachment.find("url");
    // The tests must keep this order: the iterator is valid only after the first, and get_ref
    // works only on a string.
    if (url == attachment.end() || !url->is_string() ||
        url->get_ref<const std::string&>().empty()) {
        throw VornApiException(formatError);
    }
    const QUrl resolved = _resolve(json::fromStd(url->get_ref<const std::string&>()));
    // The attachment is returned with its own "url" member untouched, possibly relative. Callers
    // must take the address from the second element.
    return {attachment, resolved.toString(QUrl::FullyEncoded)};
}

QCoro::Task<ChatAttachment> VornApiClient::uploadAttachment(QString fileName, QString path) {
    const bool video = isVideoName(fileName);
    std::unique_ptr<QFile> file = openUpload(path, video);
    // Fetched before the form is allocated: the form is a raw pointer, and an exception in between
    // would leak it.
    Headers headers = _authorizedHeaders();

    // The part reads the file while the request is sent; it is never held in memory whole.
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part = filePart(fileName);
    // The part only borrows the device, which must stay open until the body is sent. This line
    // must precede the release below, after which file.get() is null.
    part.setBodyDevice(file.get());
    // Ownership passes to the form through Qt's parent link, so the file lives as long as the form
    // and is closed and deleted with it.
    file.release()->setParent(form);
    form->append(part);

    auto requesting = _requestMultipart(QStringLiteral("/v1/uploads"), std::move(headers), form,
                                        video ? kVideoUploadTimeout : kUploadTimeout, 201);
    const json::Json body = co_await std::move(requesting);
    // Name, type and size are taken from the node's answer, with defaults where it omits the name
    // or the type.
    const auto [attachment, url] = _uploadedAttachment(body);
    co_return ChatAttachment({
        .name = json::readString(attachment, "name", QStringLiteral("文件")),
        .url = url,
        .mimeType =
            json::readString(attachment, "mime_type", QStringLiteral("application/octet-stream")),
        .size = json::readInt(attachment, "size"),
    });
}

QCoro::Task<ChatAttachment> VornApiClient::uploadEncryptedChatAttachment(QString fileName,
                                                                         QString path) {
    const bool video = isVideoName(fileName);
    std::unique_ptr<QFile> file = openUpload(path, video);
    Headers headers = _authorizedHeaders();

    // Encryption takes the whole content at once, so this path cannot stream as uploadAttachment
    // does. Plaintext and ciphertext are briefly in memory together, about 100 MiB for the largest
    // video.
    QByteArray plain = file->readAll();
    // readAll has no error result of its own and may return a shortened array, so the device must
    // be asked. Without this a partial file would be sealed and sent.
    if (file->error() != QFileDevice::NoError) {
        throw FileSystemError(file->errorString());
    }
    file.reset();
    // The file may have changed since its length was read; the bounds hold for what is sealed.
    checkUploadSize(plain.size(), video);
    // Taken before the plaintext is cleared: the descriptor reports the length of the original
    // file, not that of the ciphertext.
    const qint64 size = plain.size();
    auto [encrypted, key] = ChatAttachmentCrypto::encrypt(plain);
    plain.clear();

    // Neither the user's file name nor its kind beyond "video or not" reaches the node.
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    // Tells the node that the file part is ciphertext; the plain upload sends no such field.
    form->append(textPart(QStringLiteral("encrypted"), "1"));
    QHttpPart part = filePart(video ? QStringLiteral("media.mp4") : QStringLiteral("payload.bin"));
    part.setBody(encrypted);
    form->append(part);
    // Drops only this function's reference. QByteArray shares its data, so the copy held by the
    // form stays intact until it is sent.
    encrypted.clear();

    auto requesting = _requestMultipart(QStringLiteral("/v1/uploads"), std::move(headers), form,
                                        video ? kVideoUploadTimeout : kUploadTimeout, 201);
    const json::Json body = co_await std::move(requesting);
    // Only the address is used. The name, type and size in the node's answer would describe the
    // disguised ciphertext.
    const QString url = _uploadedAttachment(body).second;
    // The descriptor is this client's own: the node only knows where the ciphertext lies.
    co_return ChatAttachment({
        .name = fileName,
        .url = url,
        .mimeType = _chatAttachmentMimeType(fileName),
        .size = size,
        .encryption = std::move(key),
    });
}

} // namespace tav
