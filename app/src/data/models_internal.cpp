#include "data/models_internal.hpp"

#include "core/errors.hpp"

#include <nlohmann/json.hpp>

namespace tav::records {

namespace {

std::optional<QByteArray> decode(const QByteArray& text, QByteArray::Base64Options alphabet) {
    auto result =
        QByteArray::fromBase64Encoding(text, alphabet | QByteArray::AbortOnBase64DecodingErrors);
    if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok) {
        return std::nullopt;
    }
    return std::move(result.decoded);
}

} // namespace

QByteArray readPaddedBase64(const json::Json& object, const char* key) {
    const QString text = json::readString(object, key);
    if (text.isEmpty()) {
        return {};
    }
    const QByteArray ascii = text.toLatin1();
    // The decoder accepts a missing padding; a padded text is always a whole number of quads.
    if (ascii.size() % 4 == 0) {
        if (auto bytes = decode(ascii, QByteArray::Base64Encoding)) {
            return *bytes;
        }
        if (auto bytes = decode(ascii, QByteArray::Base64UrlEncoding)) {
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
    QByteArray text = QByteArray::fromStdString(it->get_ref<const std::string&>());
    while (text.size() % 4 != 0) {
        text.append('=');
    }
    if (auto bytes = decode(text, QByteArray::Base64UrlEncoding)) {
        return *bytes;
    }
    return decode(text, QByteArray::Base64Encoding).value_or(QByteArray());
}

QDateTime readTimeOrNow(const json::Json& object, const char* key) {
    if (auto time = json::readTime(object, key)) {
        return *time;
    }
    return QDateTime::currentDateTime();
}

} // namespace tav::records
