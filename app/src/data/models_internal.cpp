/*
 * Reads Base64 and time members through the JSON reader in two ways: the strict reader throws on a
 * text it cannot decode, while the lenient one and the time reader put a substitute in place of an
 * unusable text so that the record still parses.
 */
#include "data/models_internal.hpp"

#include "core/errors.hpp"
#include "crypto/encoding.hpp"

#include <nlohmann/json.hpp>

namespace tav::records {

QByteArray readPaddedBase64(const json::Json& object, const char* key) {
    const QString text = json::readString(object, key);
    if (text.isEmpty()) {
        return {};
    }
    // The decoder takes padding as optional; a padded text is always a whole number of quads.
    if (text.size() % 4 == 0) {
        // A text of 6 characters does not get here and throws below, whatever the decoder would
        // make of it.
        if (auto bytes = crypto::base64DecodeLenient(text)) {
            return *bytes;
        }
    }
    throw FormatError(QStringLiteral("字段不是有效的 Base64：%1").arg(QString::fromUtf8(key)));
}

QByteArray readLenientBase64(const json::Json& object, const char* key) {
    json::requireObject(object);
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
        return {};
    }
    QString text = json::fromStd(it->get_ref<const std::string&>());
    // Restores dropped padding: 6 characters gain two "=" and 7 gain one. Whatever the decoder
    // still refuses ends as no bytes.
    while (text.size() % 4 != 0) {
        text.append(u'=');
    }
    return crypto::base64DecodeLenient(text).value_or(QByteArray());
}

QDateTime readTimeOrNow(const json::Json& object, const char* key) {
    if (auto time = json::readTime(object, key)) {
        return *time;
    }
    return QDateTime::currentDateTime();
}

} // namespace tav::records
