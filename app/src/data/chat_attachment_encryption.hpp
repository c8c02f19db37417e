#pragma once

#include "core/json_reader.hpp"

#include <QString>

namespace tav {

// The key record that travels inside an attachment descriptor. A symmetric record (version 2)
// carries the AES key and nonce of the file; a visitor record (version 1) names the web visitor
// whose page sealed the file for this account. The texts are kept as received: their lengths
// are checked only when a file is opened.
class ChatAttachmentEncryption {
public:
    struct Fields {
        // 2 for a symmetric record, 1 for a visitor record. Kept apart from `k` so that a
        // version-2 record with an empty key is written back as it came.
        int version = 2;
        QString k{};
        QString n{};
        QString p{};
        QString visitorId{};
        bool operator==(const Fields&) const = default;
    };

    explicit ChatAttachmentEncryption(Fields fields) : _fields(std::move(fields)) {}

    static ChatAttachmentEncryption symmetric(QString k, QString n);
    static ChatAttachmentEncryption visitor(QString p, QString n, QString visitorId);

    // {"v": 2, "k", "n"} or {"v": 1, "p", "n", "visitor_id"}; anything else throws FormatError
    // "加密附件格式不正确".
    static ChatAttachmentEncryption fromJson(const json::Json& object);
    json::Json toJson() const;

    int version() const { return _fields.version; }
    const QString& k() const { return _fields.k; }
    const QString& n() const { return _fields.n; }
    const QString& p() const { return _fields.p; }
    const QString& visitorId() const { return _fields.visitorId; }
    bool isSymmetric() const { return !_fields.k.isEmpty(); }
    const Fields& fields() const { return _fields; }

    bool operator==(const ChatAttachmentEncryption&) const = default;

private:
    Fields _fields;
};

} // namespace tav
