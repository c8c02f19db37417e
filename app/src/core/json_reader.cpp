/*
 * Turns loosely typed JSON records into Qt values and back. The field readers look a key up
 * through one helper, which folds absent and null into a null pointer; each reader then checks the
 * type and converts, or throws FormatError. Time fields pass through the string reader and then a
 * regular expression. Parsing and dumping sit at the two ends, with strings crossing as UTF-8.
 */
#include "core/json_reader.hpp"

#include "core/errors.hpp"

#include <QRegularExpression>
#include <QTimeZone>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace tav::json {

namespace {

[[noreturn]] void typeError(const char* key) {
    throw FormatError(QStringLiteral("字段类型不正确：%1").arg(QString::fromUtf8(key)));
}

// The member for `key`, or nullptr when absent or null.
const Json* member(const Json& object, const char* key) {
    // This check has to come first: find() on an array or a number just returns end(), so a
    // malformed record would otherwise read as one with every field absent.
    requireObject(object);
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    // Points into the caller's object, so it is valid only while that object lives unchanged.
    return &*it;
}

// Converting an out-of-range double to an integer is undefined behaviour, so NaN gives 0 and both
// ends are clamped before the cast. For example, 2.9 gives 2 and -2.9 gives -2.
qint64 truncateToInt(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    constexpr double lo = static_cast<double>(std::numeric_limits<qint64>::min());
    // The 64-bit maximum, 2^63 - 1, has no exact double and rounds up to 2^63. Hence the test
    // below uses >=: a value equal to hi is already too large to cast.
    constexpr double hi = static_cast<double>(std::numeric_limits<qint64>::max());
    if (value <= lo) {
        return std::numeric_limits<qint64>::min();
    }
    if (value >= hi) {
        return std::numeric_limits<qint64>::max();
    }
    return static_cast<qint64>(std::trunc(value));
}

} // namespace

void requireObject(const Json& value) {
    if (!value.is_object()) {
        throw FormatError(QStringLiteral("数据不是 JSON 对象"));
    }
}

std::optional<QString> readOptionalString(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        typeError(key);
    }
    return fromStd(value->get_ref<const std::string&>());
}

QString readString(const Json& object, const char* key, const QString& fallback) {
    return readOptionalString(object, key).value_or(fallback);
}

std::optional<qint64> readOptionalInt(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value) {
        return std::nullopt;
    }
    if (value->is_number_integer()) {
        // The JSON library stores parsed non-negative integers as unsigned. Values above the
        // signed maximum are capped before the cast, so 9223372036854775808 gives
        // 9223372036854775807 rather than a negative number.
        return value->is_number_unsigned()
                   ? static_cast<qint64>(std::min<std::uint64_t>(
                         value->get<std::uint64_t>(),
                         static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())))
                   : value->get<qint64>();
    }
    if (value->is_number_float()) {
        return truncateToInt(value->get<double>());
    }
    typeError(key);
}

qint64 readInt(const Json& object, const char* key, qint64 fallback) {
    return readOptionalInt(object, key).value_or(fallback);
}

double readDouble(const Json& object, const char* key, double fallback) {
    const Json* value = member(object, key);
    if (!value) {
        return fallback;
    }
    if (!value->is_number()) {
        typeError(key);
    }
    // Integers are accepted too and converted; beyond 2^53 they may lose their lowest digits.
    return value->get<double>();
}

bool readBool(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value) {
        return false;
    }
    if (!value->is_boolean()) {
        typeError(key);
    }
    return value->get<bool>();
}

std::optional<QDateTime> readTime(const Json& object, const char* key) {
    auto text = readOptionalString(object, key);
    if (!text) {
        return std::nullopt;
    }
    return parseIsoTime(*text);
}

QStringList readStringList(const Json& object, const char* key) {
    QStringList result;
    const Json* value = member(object, key);
    if (!value) {
        return result;
    }
    if (!value->is_array()) {
        typeError(key);
    }
    for (const auto& item : *value) {
        if (item.is_string()) {
            result.push_back(fromStd(item.get_ref<const std::string&>()));
        }
    }
    return result;
}

std::vector<Json> readObjectList(const Json& object, const char* key) {
    std::vector<Json> result;
    const Json* value = member(object, key);
    if (!value) {
        return result;
    }
    if (!value->is_array()) {
        typeError(key);
    }
    for (const auto& item : *value) {
        if (item.is_object()) {
            // Stores a copy, so the list stays usable after the source record is gone.
            result.push_back(item);
        }
    }
    return result;
}

std::optional<Json> readObject(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_object()) {
        typeError(key);
    }
    return *value;
}

void checkString(const Json& object, const char* key) {
    (void)readOptionalString(object, key);
}
void checkNumber(const Json& object, const char* key) {
    (void)readOptionalInt(object, key);
}
void checkBool(const Json& object, const char* key) {
    (void)readBool(object, key);
}

std::optional<QDateTime> parseIsoTime(const QString& text) {
    // Groups 1 to 3 hold the date, 4 to 7 hour, minute, second and fraction, 8 the Z, and 9 to 11
    // the offset's sign, hours and minutes. The time parts nest, so minutes need hours and a
    // fraction needs seconds. The zone is optional on its own and may follow a bare date.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^\s*([+-]?\d{4,6})-(\d{2})-(\d{2})(?:[Tt ](\d{2})(?::?(\d{2})(?::?(\d{2})(?:[.,](\d+))?)?)?)?\s*(?:([Zz])|([+-])(\d{2})(?::?(\d{2}))?)?\s*$)"));
    const auto match = pattern.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    auto number = [&](int group) {
        return match.captured(group).toInt();
    };
    // The pattern checks only digit counts; this rejects impossible days such as 2023-02-29.
    const QDate date(number(1), number(2), number(3));
    if (!date.isValid()) {
        return std::nullopt;
    }
    int millis = 0;
    if (match.hasCaptured(7)) {
        // Padding on the right keeps the decimal place: ".5" becomes "500", thus 500 ms instead of
        // 5, while ".123456" is cut to 123.
        QString fraction = match.captured(7).left(3);
        while (fraction.size() < 3) {
            fraction.append(u'0');
        }
        millis = fraction.toInt();
    }
    // Missing time parts count as zero, so a bare date means midnight.
    const int hour = match.hasCaptured(4) ? number(4) : 0;
    const int minute = match.hasCaptured(5) ? number(5) : 0;
    const int second = match.hasCaptured(6) ? number(6) : 0;
    // Two digits can reach 99, so the ranges are tested here. A leap second written as 60 is
    // rejected as well.
    if (hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    const QTime time(hour, minute, second, millis);
    if (match.hasCaptured(8)) {
        return QDateTime(date, time, QTimeZone::utc());
    }
    if (match.hasCaptured(9)) {
        const int sign = match.captured(9) == u"-" ? -1 : 1;
        const int offsetHours = number(10);
        const int offsetMinutes = match.hasCaptured(11) ? number(11) : 0;
        if (offsetHours > 23 || offsetMinutes > 59) {
            return std::nullopt;
        }
        // The sign covers hours and minutes together. The written time is taken as UTC and the
        // offset subtracted: 08:30+08:00 has an offset of 28800 seconds and gives 00:30 UTC.
        const int offsetSeconds = sign * (offsetHours * 3600 + offsetMinutes * 60);
        return QDateTime(date, time, QTimeZone::utc()).addSecs(-offsetSeconds);
    }
    return QDateTime(date, time, Qt::LocalTime);
}

QString toIsoUtc(const QDateTime& time) {
    // The Z is plain appended text, so the conversion to UTC must come first for it to be true.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + u'Z';
}

QByteArray dump(const Json& value) {
    // Indent -1 writes a single line, and the false leaves non-ASCII characters unescaped. With
    // the replace handler, invalid UTF-8 in a string becomes U+FFFD; the default handler would
    // throw.
    const std::string text =
        value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

Json parse(QByteArrayView utf8) {
    // With exceptions turned off the library marks bad input as discarded, so callers meet
    // FormatError and not the library's own parse error. Any JSON type is accepted at the top
    // level.
    auto value = Json::parse(utf8.begin(), utf8.end(), nullptr, false);
    if (value.is_discarded()) {
        throw FormatError(QStringLiteral("JSON 格式不正确"));
    }
    return value;
}

std::string toStd(const QString& text) {
    return text.toStdString();
}

QString fromStd(const std::string& text) {
    // Passing the size keeps text after an embedded NUL character.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace tav::json
