/*
 * Recognises call invitations in message texts and turns them into a CallInvitation. A group text
 * passes through groupInviteObject, which strips the prefix, parses the JSON and checks room,
 * expiry and video flag, so later code reads those fields without checking again. Visitor texts
 * are left to ExternalCallInvite. Failure at any step gives an empty optional or false, and no
 * state is kept between calls.
 */
#include "features/home/call_invite_kinds.hpp"

#include "features/calls/external_call_invite.hpp"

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
    // With exceptions switched off, malformed JSON comes back as a discarded value instead of
    // throwing. Anything but white space after the object also discards it.
    auto value = nlohmann::json::parse(text.mid(prefix.size()).toStdString(), nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
        return std::nullopt;
    }
    return value;
}

// A missing, non-string or unreadable expiry gives an invalid QDateTime, which
// callInviteFieldsValid turns into a refusal.
QDateTime inviteExpiry(const nlohmann::json& object) {
    const auto expires = object.find("expires_at");
    if (expires == object.end() || !expires->is_string()) {
        return {};
    }
    return QDateTime::fromString(QString::fromStdString(expires->get<std::string>()),
                                 Qt::ISODateWithMs);
}

// The fields every call invitation carries: a call room name and an expiry time.
bool callInviteFieldsValid(const nlohmann::json& object) {
    static const QRegularExpression roomPattern(QStringLiteral("^tavelin-[0-9a-f]{48}$"));
    const auto room = object.find("room");
    if (room == object.end() || !room->is_string()) {
        return false;
    }
    if (!roomPattern.match(QString::fromStdString(room->get<std::string>())).hasMatch()) {
        return false;
    }
    // Only readability counts here: an invitation that has already expired still parses, and
    // expiredAt() tells it apart.
    return inviteExpiry(object).isValid();
}

// Needs an object that groupInviteObject returned, as at() and get() throw on an absent field or a
// wrong type.
CallInvitation invitationOf(const nlohmann::json& object, CallInvitation::Kind kind) {
    return CallInvitation{
        .kind = kind,
        .room = QString::fromStdString(object.at("room").get<std::string>()),
        .video = object.at("video").get<bool>(),
        .expiresAt = inviteExpiry(object),
    };
}

std::optional<nlohmann::json> groupInviteObject(const QString& text) {
    // The line feed belongs to the prefix, so a first line ending in "V12" instead of "V1" does
    // not match.
    auto object = framedObject(text, QStringLiteral("TAVELIN-CALL-INVITE-V1\n"));
    if (!object || !callInviteFieldsValid(*object)) {
        return std::nullopt;
    }
    const auto video = object->find("video");
    if (video == object->end() || !video->is_boolean()) {
        return std::nullopt;
    }
    return object;
}

} // namespace

bool isVisitorCallInvite(const QString& text) {
    return ExternalCallInvite::tryParse(text).has_value();
}

std::optional<bool> groupCallInviteVideo(const QString& text) {
    const auto object = groupInviteObject(text);
    if (!object) {
        return std::nullopt;
    }
    return object->at("video").get<bool>();
}

std::optional<CallInvitation> parseCallInvitation(const QString& text) {
    if (const auto object = groupInviteObject(text)) {
        return invitationOf(*object, CallInvitation::Kind::group);
    }
    if (const auto invite = ExternalCallInvite::tryParse(text)) {
        return CallInvitation{.kind = CallInvitation::Kind::visitor,
                              .room = invite->room,
                              .video = false,
                              .expiresAt = invite->expiresAt};
    }
    return std::nullopt;
}

} // namespace tav
