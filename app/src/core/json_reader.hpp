#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

namespace tav::json {

using Json = nlohmann::ordered_json;

// Readers for the fields of node records. Shared rules:
// - an absent key or a null value gives the default;
// - a present value of another JSON type throws FormatError (the whole record fails);
// - integers accept any JSON number and truncate toward zero (clamped to the 64-bit range);
// - lists keep only members of the expected type;
// - time texts are ISO-8601; an unparseable text gives the default.
// `object` must be a JSON object; anything else throws FormatError.

QString readString(const Json& object, const char* key, const QString& fallback = {});
std::optional<QString> readOptionalString(const Json& object, const char* key);
qint64 readInt(const Json& object, const char* key, qint64 fallback = 0);
std::optional<qint64> readOptionalInt(const Json& object, const char* key);
double readDouble(const Json& object, const char* key, double fallback = 0);
bool readBool(const Json& object, const char* key);
std::optional<QDateTime> readTime(const Json& object, const char* key);
QStringList readStringList(const Json& object, const char* key);
// Members that are JSON objects; others are dropped.
std::vector<Json> readObjectList(const Json& object, const char* key);
// A nested object; absent or null gives nullopt, another type throws FormatError.
std::optional<Json> readObject(const Json& object, const char* key);

// Keys that are type-checked but not kept.
void checkString(const Json& object, const char* key);
void checkNumber(const Json& object, const char* key);
void checkBool(const Json& object, const char* key);

// Throws FormatError unless `value` is a JSON object.
void requireObject(const Json& value);

// ISO-8601 date-time. A trailing "Z" or an offset gives a UTC instant; without either the
// text is local time. Fractions beyond milliseconds are cut off.
std::optional<QDateTime> parseIsoTime(const QString& text);
// UTC instant with milliseconds and "Z": 2024-05-01T08:30:00.000Z.
QString toIsoUtc(const QDateTime& time);

// Compact UTF-8 text of a JSON value (keys in insertion order).
QByteArray dump(const Json& value);
// Parses UTF-8 JSON; throws FormatError on malformed input.
Json parse(QByteArrayView utf8);

std::string toStd(const QString& text);
QString fromStd(const std::string& text);

} // namespace tav::json
