#pragma once

// The trace a one-to-one or visitor call leaves in its conversation: one line kept in the
// local history only, never sent. Its text is a marker that only this client writes.

#include <QDateTime>
#include <QString>
#include <optional>

namespace tav {

class LiveCallSession;

// The sender of a call line in a visitor conversation: neither the owner nor the visitor.
inline constexpr const char* kLocalCallRecordSender = "local";

struct CallRecord {
    enum class Outcome {
        missed,     // an incoming call that nobody here answered
        declined,   // refused, by either side
        failed,     // it never connected because something failed
        ended,      // it was connected: `seconds` long
        cancelled,  // an outgoing call given up before anyone answered
        unanswered, // an outgoing call that nobody answered
    };
    Outcome outcome = Outcome::ended;
    bool incoming = false;
    bool video = false;
    qint64 seconds = 0;

    // "TAVELIN-CALL-RECORD-V1\n" + {"outcome":…,"incoming":…,"video":…,"seconds":…}.
    QString encode() const;
    // Never throws; nothing for any other text.
    static std::optional<CallRecord> tryParse(const QString& text);

    // "未接来电", "已拒绝", "通话失败", "通话时长 03:12", "已取消" or "对方未接听".
    QString label() const;
    // A missed call's line calls back when it is tapped.
    bool callsBack() const { return outcome == Outcome::missed; }

    bool operator==(const CallRecord&) const = default;
};

// What a finished call leaves: nothing for a call another device of this account answered.
// `endedAt` measures a connected call.
std::optional<CallRecord> callRecordOf(const LiveCallSession& call, bool wasConnecting,
                                       const QDateTime& endedAt);

} // namespace tav
