/*
 * Builds and parses the plain text frame that carries a group message, and forms the ids for
 * messages and their mailbox copies. Encoding puts a marker line before a JSON object; decoding
 * checks that marker, then validates the members one by one and gives up at the first that breaks
 * a required rule. Join notices take the same path, with their encoded form as the message text.
 * The functions share no changing state.
 */
#include "data/group_envelope.hpp"

#include "data/models.hpp"

#include <nlohmann/json.hpp>

namespace tav {

namespace {

constexpr char16_t kFramePrefix[] = u"TAVELIN-GROUP-MESSAGE-V2\n";
// The array size counts the terminating null, which is not part of the frame.
constexpr qsizetype kFramePrefixLength = std::size(kFramePrefix) - 1;

std::string toStd(const QString& text) {
    return text.toStdString();
}

QString fromStd(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace

QString _encodeGroupMessage(const QString& groupId, const QString& messageId, const QString& text,
                            const QStringList& mentionedAccountIds) {
    // Created explicitly as an array so that an empty list is written as [] and not as null.
    nlohmann::ordered_json mentions = nlohmann::ordered_json::array();
    for (const QString& id : mentionedAccountIds) {
        mentions.push_back(toStd(id));
    }
    // ordered_json keeps insertion order; the plain json type would sort the keys and change the
    // frame's layout.
    nlohmann::ordered_json object;
    object["group_id"] = toStd(groupId);
    object["message_id"] = toStd(messageId);
    object["text"] = toStd(text);
    object["mentioned_account_ids"] = std::move(mentions);
    // Texts hold UTF-16 that need not be well formed; replace rather than throw.
    const std::string json =
        object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return QStringView(kFramePrefix).toString() + fromStd(json);
}

std::optional<GroupMessageFrame> _decodeGroupMessage(const QString& frame) {
    if (!frame.startsWith(QStringView(kFramePrefix))) {
        return std::nullopt;
    }
    const QByteArray utf8 = QStringView(frame).sliced(kFramePrefixLength).toUtf8();
    // With exceptions off, a syntax error gives a discarded value, which the is_object() test
    // below refuses along with arrays and scalars.
    const nlohmann::json object =
        nlohmann::json::parse(utf8.begin(), utf8.end(), nullptr, /*allow_exceptions=*/false);
    if (!object.is_object()) {
        return std::nullopt;
    }

    GroupMessageFrame decoded;
    const auto groupId = object.find("group_id");
    if (groupId == object.end() || !groupId->is_string()) {
        return std::nullopt;
    }
    decoded.groupId = fromStd(groupId->get_ref<const std::string&>());

    const auto text = object.find("text");
    if (text == object.end() || !text->is_string()) {
        return std::nullopt;
    }
    decoded.text = fromStd(text->get_ref<const std::string&>());
    // Trimming serves only this test; the stored text keeps its outer white space.
    if (decoded.text.trimmed().isEmpty()) {
        return std::nullopt;
    }

    // A missing or non-text id does not refuse the frame; the field just stays empty.
    const auto messageId = object.find("message_id");
    if (messageId != object.end() && messageId->is_string()) {
        decoded.messageId = fromStd(messageId->get_ref<const std::string&>());
    }

    const auto mentions = object.find("mentioned_account_ids");
    if (mentions != object.end() && !mentions->is_null()) {
        if (!mentions->is_array()) {
            return std::nullopt;
        }
        for (const auto& member : *mentions) {
            // The limit counts accepted members, so skipped non-text entries do not use it up.
            if (decoded.mentionedAccountIds.size() >= kMaxGroupMentions) {
                break;
            }
            if (member.is_string()) {
                decoded.mentionedAccountIds.append(fromStd(member.get_ref<const std::string&>()));
            }
        }
    }
    return decoded;
}

// For example, 35 gives "gmsg-z" and 36 gives "gmsg-10".
QString groupMessageId(qint64 sentAtMicros) {
    return QStringLiteral("gmsg-") + QString::number(sentAtMicros, 36);
}

// The two indexes keep copies made at the same send time apart: time 36, recipient 0, device 1
// gives "gm-36-0-1".
QString groupMailboxItemId(qint64 sentAtMicros, int recipientIndex, int deviceIndex) {
    return QStringLiteral("gm-%1-%2-%3").arg(sentAtMicros).arg(recipientIndex).arg(deviceIndex);
}

QString encodeGroupJoinEvent(const QString& groupId, const QString& messageId,
                             const GroupJoinNotice& notice) {
    return _encodeGroupMessage(groupId, messageId, notice.encode(), {});
}

} // namespace tav
