/*
 * Reads and writes the call invitations carried in message texts. write puts the prefix before a
 * JSON object, and read takes the same prefix off, checks the members and gives Fields only when
 * all of them pass. The caller picks the kind of call by the prefix it hands in; Fields does not
 * record it.
 */
#include "data/call_invite_text.hpp"

#include "core/errors.hpp"
#include "core/json_reader.hpp"

#include <QRegularExpression>
#include <nlohmann/json.hpp>

namespace tav {

bool isCallRoomName(const QString& room) {
    static const QRegularExpression pattern(QStringLiteral("^tavelin-[0-9a-f]{48}$"));
    return pattern.match(room).hasMatch();
}

namespace call_invite {

const QString& groupPrefix() {
    static const QString prefix = QStringLiteral("TAVELIN-CALL-INVITE-V1\n");
    return prefix;
}

const QString& visitorPrefix() {
    static const QString prefix = QStringLiteral("TAVELIN-EXTERNAL-CALL-V1\n");
    return prefix;
}

std::optional<Fields> read(const QString& text, const QString& prefix) {
    // Every text starts with an empty prefix, so that one is refused outright.
    if (prefix.isEmpty() || !text.startsWith(prefix)) {
        return std::nullopt;
    }
    json::Json object;
    try {
        object = json::parse(QStringView(text).mid(prefix.size()).toUtf8());
    } catch (const FormatError&) {
        return std::nullopt;
    }
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto room = object.find("room");
    const auto video = object.find("video");
    const auto expires = object.find("expires_at");
    // The types are tested before any value is taken, because get_ref and get throw on a member of
    // another type.
    if (room == object.end() || !room->is_string() || video == object.end() ||
        !video->is_boolean() || expires == object.end() || !expires->is_string()) {
        return std::nullopt;
    }
    Fields fields;
    fields.room = json::fromStd(room->get_ref<const std::string&>());
    if (!isCallRoomName(fields.room)) {
        return std::nullopt;
    }
    const auto expiresAt =
        json::parseIsoTime(json::fromStd(expires->get_ref<const std::string&>()));
    if (!expiresAt || !expiresAt->isValid()) {
        return std::nullopt;
    }
    fields.video = video->get<bool>();
    fields.expiresAt = *expiresAt;
    return fields;
}

// The room is not checked here; read refuses the text if isCallRoomName does not hold for it.
QString write(const QString& prefix, const Fields& fields) {
    json::Json object;
    object["room"] = json::toStd(fields.room);
    object["video"] = fields.video;
    object["expires_at"] = json::toStd(json::toIsoUtc(fields.expiresAt));
    return prefix + QString::fromUtf8(json::dump(object));
}

} // namespace call_invite
} // namespace tav
