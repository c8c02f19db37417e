/*
 * Converts attachment key records between JSON and their in-memory fields. Reading picks the kind
 * of record by `v` and requires every text member of that kind, while writing emits just the
 * members of the kind held. Other members of the object are ignored on reading, so they do not
 * reappear when the record is written.
 */
#include "data/chat_attachment_encryption.hpp"

#include "core/errors.hpp"

#include <nlohmann/json.hpp>

namespace tav {

namespace {

const QString kMalformed = QStringLiteral("加密附件格式不正确");

// Comparing as double accepts 2 and 2.0 alike; 2.5 or the text "2" does not match.
bool versionIs(const json::Json& object, int version) {
    const auto it = object.find("v");
    return it != object.end() && it->is_number() && it->get<double>() == version;
}

// The text under `key`, or nullopt when it is absent or not a text.
std::optional<QString> textMember(const json::Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    // get_ref borrows the stored string without a copy and throws for another type, so the
    // is_string test must come first.
    return json::fromStd(it->get_ref<const std::string&>());
}

} // namespace

ChatAttachmentEncryption ChatAttachmentEncryption::symmetric(QString k, QString n) {
    return ChatAttachmentEncryption({.k = std::move(k), .n = std::move(n)});
}

ChatAttachmentEncryption ChatAttachmentEncryption::visitor(QString p, QString n,
                                                           QString visitorId) {
    return ChatAttachmentEncryption(
        {.version = 1, .n = std::move(n), .p = std::move(p), .visitorId = std::move(visitorId)});
}

ChatAttachmentEncryption ChatAttachmentEncryption::fromJson(const json::Json& object) {
    if (!object.is_object()) {
        throw FormatError(kMalformed);
    }
    // A missing or non-text member falls through to the throw at the end, since `v` cannot also be
    // 1. An empty text is accepted.
    if (versionIs(object, 2)) {
        auto k = textMember(object, "k");
        auto n = textMember(object, "n");
        if (k && n) {
            return symmetric(std::move(*k), std::move(*n));
        }
    }
    if (versionIs(object, 1)) {
        auto p = textMember(object, "p");
        auto n = textMember(object, "n");
        auto visitorId = textMember(object, "visitor_id");
        if (p && n && visitorId) {
            return visitor(std::move(*p), std::move(*n), std::move(*visitorId));
        }
    }
    throw FormatError(kMalformed);
}

json::Json ChatAttachmentEncryption::toJson() const {
    json::Json out = json::Json::object();
    if (_fields.version == 2) {
        out["v"] = 2;
        out["k"] = json::toStd(_fields.k);
        out["n"] = json::toStd(_fields.n);
    } else {
        out["v"] = 1;
        out["p"] = json::toStd(_fields.p);
        out["n"] = json::toStd(_fields.n);
        out["visitor_id"] = json::toStd(_fields.visitorId);
    }
    return out;
}

} // namespace tav
