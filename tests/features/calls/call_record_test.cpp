// The line a finished call leaves in its conversation: what each ending reads, and the marker
// text that carries it in the local history.

#include "features/calls/call_record.hpp"
#include "features/calls/live_call_controller.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace tav;

namespace {

// One finished call and the line it should leave. A label of nullopt means that no record at all
// is expected, which is different from a record with an empty label.
struct Ending {
    const char* name;
    bool incoming;
    LiveCallStatus status;
    std::optional<QString> message;
    bool wasConnecting;
    qint64 connectedFor; // seconds before the end; -1: never connected
    std::optional<QString> label;
};

} // namespace

// Each row becomes a session whose status, message and connection time are set by hand, so
// callRecordOf is tested without a controller. The same message can read differently by direction:
// 无人接听 is a missed call when incoming and an unanswered one when outgoing. Time talked wins over a
// failure: 4005 seconds are 66 * 60 + 45, shown as 66:45 with no hours part.
TEST(CallRecords, EachEndingReadsAsItsLine) {
    const QDateTime end(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC);
    const std::vector<Ending> endings = {
        {"ring timer here", true, LiveCallStatus::ended, "无人接听", false, -1, "未接来电"},
        {"caller gave up", true, LiveCallStatus::ended, "对方已挂断", false, -1, "未接来电"},
        {"declined here", true, LiveCallStatus::ended, "已拒绝", false, -1, "已拒绝"},
        {"declined there", false, LiveCallStatus::ended, "对方已拒绝", false, -1, "已拒绝"},
        {"nobody answered", false, LiveCallStatus::ended, "无人接听", false, -1, "对方未接听"},
        {"their ring timer", false, LiveCallStatus::ended, "对方无人接听", false, -1, "对方未接听"},
        {"cancelled", false, LiveCallStatus::ended, "已挂断", false, -1, "已取消"},
        {"failed to connect", true, LiveCallStatus::failed, "通话连接超时，请重试", true, -1,
         "通话失败"},
        {"failed there", false, LiveCallStatus::ended, "通话连接失败", true, -1, "通话失败"},
        {"failed there, with why", false, LiveCallStatus::ended, "对方通话连接失败：没有找到麦克风",
         true, -1, "通话失败"},
        {"answered, not connected", true, LiveCallStatus::ended, "已挂断", true, -1, "已取消"},
        {"talked", false, LiveCallStatus::ended, "对方已挂断", true, 192, "通话时长 03:12"},
        {"talked, then failed", true, LiveCallStatus::failed, "通话连接失败", true, 4005,
         "通话时长 66:45"},
        {"answered elsewhere", true, LiveCallStatus::ended, "已在其他设备接听", false, -1,
         std::nullopt},
    };
    for (const Ending& e : endings) {
        SCOPED_TRACE(e.name);
        LiveCallSession call(QStringLiteral("c"), e.incoming, QStringLiteral("0xabc"), {},
                             QStringLiteral("Bob"), true);
        call.status = e.status;
        call.message = e.message;
        // With -1 connectedAt stays unset, which is what tells a call that was never connected
        // from one that lasted zero seconds.
        if (e.connectedFor >= 0) {
            call.connectedAt = end.addSecs(-e.connectedFor);
        }
        const auto record = callRecordOf(call, e.wasConnecting, end);
        // Both must be present or both absent. Stopping here on a mismatch keeps *e.label below
        // from being read out of an empty optional.
        ASSERT_EQ(record.has_value(), e.label.has_value());
        if (!record) {
            continue;
        }
        EXPECT_EQ(record->label(), *e.label);
        EXPECT_EQ(record->incoming, e.incoming);
        EXPECT_TRUE(record->video);
        // Only the two rows labelled 未接来电 call back. The names are wrapped in QString because
        // comparing two const char* would compare addresses.
        EXPECT_EQ(record->callsBack(),
                  QString(e.name) == "ring timer here" || QString(e.name) == "caller gave up");
        // Optionals are compared here, so a text that fails to parse fails the check as well as
        // one that reads back differently.
        EXPECT_EQ(CallRecord::tryParse(record->encode()), record) << "the stored text reads back";
    }
}

TEST(CallRecords, OnlyAWellFormedMarkerIsALine) {
    const QString prefix = QStringLiteral("TAVELIN-CALL-RECORD-V1\n");
    // Each text breaks one rule: no prefix, nothing after it, an array, an unknown outcome, a
    // wrongly typed flag, seconds that are negative, fractional, too large or absent, and a space
    // before the prefix.
    const std::vector<QString> refused = {
        QStringLiteral("未接来电"),
        prefix,
        prefix + "[]",
        prefix + R"({"outcome":"lost","incoming":true,"video":false,"seconds":0})",
        prefix + R"({"outcome":"ended","incoming":"yes","video":false,"seconds":0})",
        prefix + R"({"outcome":"ended","incoming":true,"video":false,"seconds":-1})",
        prefix + R"({"outcome":"ended","incoming":true,"video":false,"seconds":1.5})",
        prefix + R"({"outcome":"ended","incoming":true,"video":false,"seconds":1e30})",
        prefix + R"({"outcome":"ended","incoming":true,"video":false})",
        QStringLiteral(" ") + prefix +
            R"({"outcome":"ended","incoming":true,"video":false,"seconds":1})",
    };
    for (const QString& text : refused) {
        EXPECT_FALSE(CallRecord::tryParse(text)) << text.toStdString();
    }
    // The counterpart of the refused texts: the same four fields with values that are accepted.
    const auto read = CallRecord::tryParse(
        prefix + R"({"outcome":"missed","incoming":true,"video":false,"seconds":0})");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->label(), "未接来电");
    EXPECT_TRUE(read->callsBack());
}
