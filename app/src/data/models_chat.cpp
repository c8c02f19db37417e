// Message records and the marker texts that travel inside message bodies.

#include "data/models.hpp"
#include "data/models_internal.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

namespace tav {

namespace {

// Turns chat records into JSON and back, and recognises structured content that travels as
// ordinary message text. A body framed by a prefix and "]]" around a JSON object is an attachment
// or a location; a join notice is a fixed first line followed by JSON. Each tryParse answers
// nullopt for other text, so callers can go on treating it as plain text, and the label methods
// turn a parsed value into display text. Chat entries store the raw body, and ChatEntry parses an
// attachment out of it on request.
const QString kAttachmentPrefix = QStringLiteral("[[TAVELIN_ATTACHMENT:");
const QString kLocationPrefix = QStringLiteral("[[TAVELIN_LOCATION:");
const QString kMarkerSuffix = QStringLiteral("]]");
// The newline belongs to the prefix, so the version line has to match in full: a first line ending
// in "V10" is not taken for "V1".
const QString kGroupEventPrefix = QStringLiteral("TAVELIN-GROUP-EVENT-V1\n");
// A detail that only says how far away the place is ("约 300 米") is not shown.
const QString kDistanceDetailPrefix = QStringLiteral("约 ");

// The JSON object framed by `prefix` and "]]", with nothing before or after; nullopt otherwise.
std::optional<json::Json> markerObject(const QString& text, const QString& prefix) {
    if (text.size() < prefix.size() + kMarkerSuffix.size() || !text.startsWith(prefix) ||
        !text.endsWith(kMarkerSuffix)) {
        return std::nullopt;
    }
    // The 2 is the length of kMarkerSuffix and has to change with it. The attachment prefix has 21
    // units, so a text of 30 units leaves 30 - 21 - 2 = 7 units of JSON. Only the end of the text
    // is tested, so a "]]" inside a file name does not cut the object short.
    const QString inside = text.mid(prefix.size(), text.size() - prefix.size() - 2);
    // An exception raised here passes through to the two tryParse callers, which turn it into
    // nullopt.
    json::Json object = json::parse(inside.toUtf8());
    if (!object.is_object()) {
        return std::nullopt;
    }
    return object;
}

// A text member kept only when it is a text within `limit` UTF-16 code units.
QString limitedText(const json::Json& object, const char* key, qsizetype limit) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return {};
    }
    // A text over the limit is dropped whole, not cut: with a limit of 120, a name of 121 units
    // comes back empty, and the location then falls back to its address.
    QString text = json::fromStd(it->get_ref<const std::string&>());
    return text.size() <= limit ? text : QString();
}

std::optional<double> finiteNumber(const json::Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) {
        return std::nullopt;
    }
    // Integers are accepted as well as decimals. NaN has to be stopped here, because it would pass
    // the range test in ChatLocation::tryParse: both NaN < -90 and NaN > 90 are false.
    const double value = it->get<double>();
    return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

} // namespace

// ---- ChatAttachment ----

ChatAttachment ChatAttachment::fromJson(const json::Json& object) {
    Fields fields;
    fields.name = json::readString(object, "name", fields.name);
    fields.url = json::readString(object, "url");
    fields.mimeType = json::readString(object, "mime_type", fields.mimeType);
    fields.size = json::readInt(object, "size");
    fields.durationMs = json::readOptionalInt(object, "duration_ms");
    // Only an object is a key record; any other value is ignored.
    const auto encryption = object.find("encryption");
    if (encryption != object.end() && encryption->is_object()) {
        // An exception from the key record ends the whole parse, so under tryParse the message
        // counts as plain text instead of as an attachment without its key.
        fields.encryption = ChatAttachmentEncryption::fromJson(*encryption);
    }
    return ChatAttachment(std::move(fields));
}

json::Json ChatAttachment::toJson() const {
    json::Json out = json::Json::object();
    out["name"] = json::toStd(_fields.name);
    out["url"] = json::toStd(_fields.url);
    out["mime_type"] = json::toStd(_fields.mimeType);
    out["size"] = _fields.size;
    // Unset optional members are left out, not written as null, whereas size is written even when
    // it is zero.
    if (_fields.durationMs) {
        out["duration_ms"] = *_fields.durationMs;
    }
    if (_fields.encryption) {
        out["encryption"] = _fields.encryption->toJson();
    }
    return out;
}

// The result has to be the entire message body, since tryParse accepts no text around it. The URL
// must be set first, because an attachment with an empty one is not recognised when read back.
QString ChatAttachment::encode() const {
    return kAttachmentPrefix + QString::fromUtf8(json::dump(toJson())) + kMarkerSuffix;
}

std::optional<ChatAttachment> ChatAttachment::tryParse(const QString& text) {
    try {
        const auto object = markerObject(text, kAttachmentPrefix);
        if (!object) {
            return std::nullopt;
        }
        // fromJson accepts an object without a URL, so the requirement is enforced here, on the
        // marker path only.
        auto attachment = fromJson(*object);
        if (attachment.url().isEmpty()) {
            return std::nullopt;
        }
        return attachment;
    } catch (...) {
        return std::nullopt;
    }
}

bool ChatAttachment::isImage() const {
    return _fields.mimeType.startsWith(QStringLiteral("image/"));
}
bool ChatAttachment::isVideo() const {
    return _fields.mimeType.startsWith(QStringLiteral("video/"));
}
bool ChatAttachment::isAudio() const {
    return _fields.mimeType.startsWith(QStringLiteral("audio/"));
}
// The MIME type decides and the name is used only for the last case: "image/png" gives "[图片]",
// while "application/pdf" with the name a.pdf gives "[文件] a.pdf".
QString ChatAttachment::previewLabel() const {
    if (isImage()) {
        return QStringLiteral("[图片]");
    }
    if (isVideo()) {
        return QStringLiteral("[视频]");
    }
    if (isAudio()) {
        return QStringLiteral("[语音]");
    }
    return QStringLiteral("[文件] ") + _fields.name;
}

// ---- ChatLocation ----

std::optional<ChatLocation> ChatLocation::tryParse(const QString& text) {
    try {
        const auto object = markerObject(text, kLocationPrefix);
        if (!object) {
            return std::nullopt;
        }
        const auto lat = finiteNumber(*object, "lat");
        const auto lon = finiteNumber(*object, "lon");
        // Both coordinates are required and the limits themselves are valid: latitude 90 and
        // longitude -180 pass, latitude 90.5 does not. The three texts read below are optional and
        // never cause a refusal.
        if (!lat || !lon || *lat < -90 || *lat > 90 || *lon < -180 || *lon > 180) {
            return std::nullopt;
        }
        return ChatLocation({
            .lat = *lat,
            .lon = *lon,
            .address = limitedText(*object, "address", 200),
            .name = limitedText(*object, "name", 120),
            .detail = limitedText(*object, "detail", 180),
        });
    } catch (...) {
        return std::nullopt;
    }
}

bool ChatLocation::_legacyCoordinateOnly() const {
    // The address is a fixed phrase followed by more text, as in "地图中心位置 39.9, 116.4". label()
    // shows the generic word instead of such an address.
    return _fields.address.trimmed().startsWith(QStringLiteral("地图中心位置 "));
}

QString ChatLocation::displayName() const {
    const QString name = _fields.name.trimmed();
    // Calling label() cannot loop back here. With a blank name it skips its name branch, so the
    // result is the address or the generic word, without a detail.
    return name.isEmpty() ? label() : name;
}

QString ChatLocation::displayDetail() const {
    const QString detail = _fields.detail.trimmed();
    return detail.startsWith(kDistanceDetailPrefix) ? QString() : detail;
}

// Picks the first usable text in the order name, address, generic word. Name "公园" with detail "东门"
// gives "公园 东门"; with detail "约 300 米" it gives just "公园", because displayDetail() empties a
// distance.
QString ChatLocation::label() const {
    const QString name = _fields.name.trimmed();
    if (!name.isEmpty()) {
        const QString detail = displayDetail();
        return detail.isEmpty() ? name : name + u' ' + detail;
    }
    const QString address = _fields.address.trimmed();
    if (!address.isEmpty() && !_legacyCoordinateOnly()) {
        return address;
    }
    return QStringLiteral("位置");
}

// ---- GroupJoinNotice ----

QString GroupJoinNotice::encode() const {
    // There is no closing marker: the JSON runs to the end of the text. The account id must not be
    // empty, or tryParse will refuse the notice.
    json::Json event = json::Json::object();
    event["type"] = "member_joined";
    event["account_id"] = json::toStd(_accountId);
    event["name"] = json::toStd(_name.trimmed());
    return kGroupEventPrefix + QString::fromUtf8(json::dump(event));
}

std::optional<GroupJoinNotice> GroupJoinNotice::tryParse(const QString& text) {
    try {
        if (!text.startsWith(kGroupEventPrefix)) {
            return std::nullopt;
        }
        const json::Json event = json::parse(text.mid(kGroupEventPrefix.size()).toUtf8());
        if (!event.is_object()) {
            return std::nullopt;
        }
        const auto type = event.find("type");
        const auto accountId = event.find("account_id");
        const auto name = event.find("name");
        // The tests against end() have to stay ahead of the dereferences they guard. A type that
        // is not a text simply compares unequal. The account id must be non-empty, but an empty
        // name is allowed, since label() has a replacement for it.
        if (type == event.end() || *type != "member_joined" || accountId == event.end() ||
            !accountId->is_string() || accountId->get_ref<const std::string&>().empty() ||
            name == event.end() || !name->is_string()) {
            return std::nullopt;
        }
        return GroupJoinNotice(json::fromStd(accountId->get_ref<const std::string&>()),
                               json::fromStd(name->get_ref<const std::string&>()));
    } catch (...) {
        return std::nullopt;
    }
}

QString GroupJoinNotice::label() const {
    // Trimmed again because tryParse keeps the name as received. A blank name gives "新成员加入群聊".
    const QString name = _name.trimmed();
    return (name.isEmpty() ? QStringLiteral("新成员") : name) + QStringLiteral("加入群聊");
}

// ---- Messages ----

ChatEntry ChatEntry::fromJson(const json::Json& object) {
    // The two times differ when missing: sent_at becomes the current time, so reading the same
    // record later gives a later value, while received_at becomes an invalid QDateTime, which
    // means not set.
    return ChatEntry({
        .messageId = json::readString(object, "message_id"),
        .text = json::readString(object, "text"),
        .fromMe = json::readBool(object, "from_me"),
        .sentAt = records::readTimeOrNow(object, "sent_at"),
        .receivedAt = json::readTime(object, "received_at").value_or(QDateTime()),
    });
}

json::Json ChatEntry::toJson() const {
    json::Json out = json::Json::object();
    out["message_id"] = json::toStd(_fields.messageId);
    out["text"] = json::toStd(_fields.text);
    out["from_me"] = _fields.fromMe;
    out["sent_at"] = json::toStd(json::toIsoUtc(_fields.sentAt));
    // An invalid time is omitted, so an unset received_at is still unset after writing and reading
    // back.
    if (_fields.receivedAt.isValid()) {
        out["received_at"] = json::toStd(json::toIsoUtc(_fields.receivedAt));
    }
    return out;
}

std::optional<ChatAttachment> ChatEntry::attachment() const {
    // Parsed anew on each call, so the text remains the only source; keep the result when it is
    // needed repeatedly.
    return ChatAttachment::tryParse(_fields.text);
}

GroupChatEntry GroupChatEntry::fromJson(const json::Json& object) {
    return GroupChatEntry({
        .messageId = json::readString(object, "message_id"),
        .text = json::readString(object, "text"),
        .senderAccountId = json::readString(object, "sender_account_id"),
        .sentAt = records::readTimeOrNow(object, "sent_at"),
        .mentionedAccountIds = json::readStringList(object, "mentioned_account_ids"),
        .receivedAt = json::readTime(object, "received_at").value_or(QDateTime()),
    });
}

json::Json GroupChatEntry::toJson() const {
    json::Json out = json::Json::object();
    out["message_id"] = json::toStd(_fields.messageId);
    out["text"] = json::toStd(_fields.text);
    out["sender_account_id"] = json::toStd(_fields.senderAccountId);
    out["sent_at"] = json::toStd(json::toIsoUtc(_fields.sentAt));
    json::Json mentions = json::Json::array();
    for (const QString& id : _fields.mentionedAccountIds) {
        mentions.push_back(json::toStd(id));
    }
    // Written even when empty, as [], unlike received_at.
    out["mentioned_account_ids"] = std::move(mentions);
    if (_fields.receivedAt.isValid()) {
        out["received_at"] = json::toStd(json::toIsoUtc(_fields.receivedAt));
    }
    return out;
}

MailboxMessage MailboxMessage::fromJson(const json::Json& object) {
    // The ciphertext is read strictly: one that does not decode throws FormatError out of this
    // method, while an absent one gives empty bytes.
    return MailboxMessage({
        .messageId = json::readString(object, "message_id"),
        .senderAccountId = json::readString(object, "sender_account_id"),
        .ciphertext = records::readPaddedBase64(object, "ciphertext"),
        .createdAt = records::readTimeOrNow(object, "created_at"),
    });
}

SupportServerMessage SupportServerMessage::fromJson(const json::Json& object) {
    Fields fields;
    fields.messageId = json::readString(object, "message_id");
    fields.sender = json::readString(object, "sender", fields.sender);
    fields.text = json::readString(object, "text");
    // Falls back to the current time in UTC, where readTimeOrNow would give local time.
    fields.createdAt =
        json::readTime(object, "created_at").value_or(QDateTime::currentDateTimeUtc());
    return SupportServerMessage(std::move(fields));
}

} // namespace tav
