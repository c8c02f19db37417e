#include "features/home/call_invite_kinds.hpp"

#include <QDateTime>
#include <QRegularExpression>
#include <nlohmann/json.hpp>

namespace tav {

namespace {

// The JSON object after `prefix` at the start of `text`, or nothing.
std::optional<nlohmann::json> framedObject(const QString& text, const QString& prefix) {
    if (!text.startsWith(prefix)) {
        return std::nullopt;
    }
    auto value = nlohmann::json::parse(text.mid(prefix.size()).toStdString(), nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
        return std::nullopt;
    }
    return value;
}

// The fields every call invitation carries: a call room name and an expiry time.
bool callInviteFieldsValid(const nlohmann::json& object) {
    static const QRegularExpression roomPattern(QStringLiteral("^tavelin-[0-9a-f]{48}$"));
    const auto room = object.find("room");
    const auto expires = object.find("expires_at");
    if (room == object.end() || !room->is_string() || expires == object.end() ||
        !expires->is_string()) {
        return false;
    }
    if (!roomPattern.match(QString::fromStdString(room->get<std::string>())).hasMatch()) {
        return false;
    }
    return QDateTime::fromString(QString::fromStdString(expires->get<std::string>()),
                                 Qt::ISODateWithMs)
        .isValid();
}

} // namespace

bool isVisitorCallInvite(const QString& text) {
    const auto object = framedObject(text, QStringLiteral("TAVELIN-EXTERNAL-CALL-V1\n"));
    if (!object || !callInviteFieldsValid(*object)) {
        return false;
    }
    const auto video = object->find("video");
    return video != object->end() && video->is_boolean() && !video->get<bool>();
}

std::optional<bool> groupCallInviteVideo(const QString& text) {
    const auto object = framedObject(text, QStringLiteral("TAVELIN-CALL-INVITE-V1\n"));
    if (!object || !callInviteFieldsValid(*object)) {
        return std::nullopt;
    }
    const auto video = object->find("video");
    if (video == object->end() || !video->is_boolean()) {
        return std::nullopt;
    }
    return video->get<bool>();
}

} // namespace tav
