/*
 * Turns a finished call into a record, the record into a text line and back, and the record into
 * words for display. callRecordOf picks the outcome from the session's state and message, encode
 * writes the marker and JSON, tryParse accepts only what passes its checks, and label words the
 * result. Writing and reading share one prefix and one table of outcome names, so a change to
 * either makes lines already stored unreadable.
 */
#include "features/calls/call_record.hpp"

#include "core/json_reader.hpp"
#include "features/calls/live_call_controller.hpp"

#include <nlohmann/json.hpp>

namespace tav {

namespace {

const QString kPrefix = QStringLiteral("TAVELIN-CALL-RECORD-V1\n");

struct OutcomeName {
    CallRecord::Outcome outcome;
    const char* name;
};

// Read in both directions: encode looks up the name, tryParse the value. An outcome left out here
// would be encoded without an "outcome" member, and tryParse would then refuse the line.
constexpr OutcomeName kOutcomes[] = {
    {CallRecord::Outcome::missed, "missed"},       {CallRecord::Outcome::declined, "declined"},
    {CallRecord::Outcome::failed, "failed"},       {CallRecord::Outcome::ended, "ended"},
    {CallRecord::Outcome::cancelled, "cancelled"}, {CallRecord::Outcome::unanswered, "unanswered"},
};

} // namespace

QString CallRecord::encode() const {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const OutcomeName& entry : kOutcomes) {
        if (entry.outcome == outcome) {
            object["outcome"] = entry.name;
        }
    }
    object["incoming"] = incoming;
    object["video"] = video;
    object["seconds"] = seconds;
    return kPrefix + QString::fromUtf8(json::dump(object));
}

// The prefix test comes first, so ordinary message text is turned away before any JSON is parsed.
std::optional<CallRecord> CallRecord::tryParse(const QString& text) {
    if (!text.startsWith(kPrefix)) {
        return std::nullopt;
    }
    try {
        const auto object = nlohmann::json::parse(text.mid(kPrefix.size()).toStdString());
        if (!object.is_object()) {
            return std::nullopt;
        }
        CallRecord record;
        const auto outcome = object.find("outcome");
        if (outcome == object.end() || !outcome->is_string()) {
            return std::nullopt;
        }
        // Needed because a new record already holds `ended`: without the flag an unknown name
        // would pass as a connected call.
        bool known = false;
        for (const OutcomeName& entry : kOutcomes) {
            if (*outcome == entry.name) {
                record.outcome = entry.outcome;
                known = true;
            }
        }
        const auto seconds = object.find("seconds");
        // A missing flag reads as JSON null here and so fails the boolean test. The end() test
        // must stand before `seconds` is dereferenced. The upper bound is 100 days, 8,640,000
        // seconds.
        if (!known || !object.value("incoming", nlohmann::json()).is_boolean() ||
            !object.value("video", nlohmann::json()).is_boolean() || seconds == object.end() ||
            !seconds->is_number_integer() || seconds->get<qint64>() < 0 ||
            seconds->get<qint64>() > 100LL * 24 * 3600) {
            return std::nullopt;
        }
        // `object` is const, so operator[] must not meet an absent key; the checks above guarantee
        // that both flags exist.
        record.incoming = object["incoming"].get<bool>();
        record.video = object["video"].get<bool>();
        record.seconds = seconds->get<qint64>();
        return record;
    } catch (...) {
        return std::nullopt;
    }
}

QString CallRecord::label() const {
    switch (outcome) {
    case Outcome::missed:
        return QStringLiteral("未接来电");
    case Outcome::declined:
        return QStringLiteral("已拒绝");
    case Outcome::failed:
        return QStringLiteral("通话失败");
    case Outcome::ended:
        // Minutes are padded to two digits but not capped, and there is no hour field: 192 seconds
        // give 03:12, 3725 seconds give 62:05.
        return QStringLiteral("通话时长 %1:%2")
            .arg(seconds / 60, 2, 10, QChar(u'0'))
            .arg(seconds % 60, 2, 10, QChar(u'0'));
    case Outcome::cancelled:
        return QStringLiteral("已取消");
    case Outcome::unanswered:
        return QStringLiteral("对方未接听");
    }
    return {};
}

// The order of the branches decides the outcome, since several conditions can hold at once. Except
// for a connected call, `seconds` stays 0.
std::optional<CallRecord> callRecordOf(const LiveCallSession& call, bool wasConnecting,
                                       const QDateTime& endedAt) {
    CallRecord record;
    record.incoming = call.incoming;
    record.video = call.video;
    const QString message = call.message.value_or(QString());
    // A connection time outranks any message, so a call that connected and later failed still
    // counts as ended. If the clock was set back during the call, the negative difference becomes
    // 0.
    if (call.connectedAt) {
        record.outcome = CallRecord::Outcome::ended;
        record.seconds = std::max<qint64>(0, call.connectedAt->secsTo(endedAt));
    } else if (call.status == LiveCallStatus::failed || message == QStringLiteral("通话连接失败") ||
               message.startsWith(QStringLiteral("对方通话连接失败"))) {
        // Failed here, or the peer said its side failed.
        record.outcome = CallRecord::Outcome::failed;
    } else if (message == QString::fromUtf8(kAnsweredElsewhereReason)) {
        // Must be decided before the `incoming` branch, which would otherwise leave a missed call
        // for one that was in fact answered.
        return std::nullopt;
    } else if (message == QStringLiteral("已拒绝") || message == QStringLiteral("对方已拒绝")) {
        record.outcome = CallRecord::Outcome::declined;
    } else if (wasConnecting) {
        // Answered, then given up before it connected.
        record.outcome = CallRecord::Outcome::cancelled;
    } else if (call.incoming) {
        // Reached only when the call was not being connected, so an incoming call that was
        // accepted and then dropped is not offered for calling back.
        record.outcome = CallRecord::Outcome::missed;
    } else if (message == QStringLiteral("无人接听") || message == QStringLiteral("对方无人接听")) {
        record.outcome = CallRecord::Outcome::unanswered;
    } else {
        record.outcome = CallRecord::Outcome::cancelled;
    }
    return record;
}

} // namespace tav
