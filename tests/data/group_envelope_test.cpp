/*
 * Checks the frame that carries a group message: a version line followed by a JSON object. The
 * first test pins the written text and reads it back; the next ones feed handwritten frames to
 * _decodeGroupMessage, to separate what it refuses from what it accepts with defaults. The last
 * one covers the generated ids and a join event, which travels as the text of an ordinary group
 * message and is parsed in a second step.
 */
#include "data/envelope_test_support.hpp"
#include "data/group_envelope.hpp"
#include "data/models.hpp"

#include <gtest/gtest.h>

using namespace tav;

namespace {

// Builds the frame by hand, so the decoder is tested without relying on the encoder.
QString frame(const char* json) {
    return QStringLiteral("TAVELIN-GROUP-MESSAGE-V2\n") + QString::fromUtf8(json);
}

} // namespace

TEST(GroupEnvelope, FrameIsWrittenInFixedOrderAndReadBack) {
    const QString text = QString::fromUtf8("@小明 看这个 \"quoted\"");
    const QStringList mentions = {QStringLiteral("0xaa"), QStringLiteral("0xbb")};
    const QString encoded =
        _encodeGroupMessage(QStringLiteral("group_1"), QStringLiteral("gmsg-abc"), text, mentions);
    EXPECT_EQ(
        encoded,
        frame(R"({"group_id":"group_1","message_id":"gmsg-abc","text":"@小明 看这个 \"quoted\"",)"
              R"("mentioned_account_ids":["0xaa","0xbb"]})"));

    const auto decoded = _decodeGroupMessage(encoded);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->groupId, QStringLiteral("group_1"));
    EXPECT_EQ(decoded->messageId, QStringLiteral("gmsg-abc"));
    EXPECT_EQ(decoded->text, text);
    EXPECT_EQ(decoded->mentionedAccountIds, mentions);

    EXPECT_EQ(_encodeGroupMessage("g", "m", "t", {}),
              frame(R"({"group_id":"g","message_id":"m","text":"t","mentioned_account_ids":[]})"));
}

TEST(GroupEnvelope, DecodingRefusesWhatIsNoFrame) {
    // group_id and text must both be texts, and text needs more than white space. The mention list
    // may be absent, but a text or an object in its place refuses the whole frame.
    const std::vector<std::pair<const char*, QString>> refused = {
        {"blank text", frame(R"({"group_id":"g","text":" \n\t "})")},
        {"text missing", frame(R"({"group_id":"g"})")},
        {"text not a text", frame(R"({"group_id":"g","text":5})")},
        {"group id missing", frame(R"({"text":"hi"})")},
        {"group id a number", frame(R"({"group_id":7,"text":"hi"})")},
        {"mentions as a text",
         frame(R"({"group_id":"g","text":"hi","mentioned_account_ids":"0xaa"})")},
        {"mentions as an object",
         frame(R"({"group_id":"g","text":"hi","mentioned_account_ids":{}})")},
        {"json array", frame(R"(["g","hi"])")},
        {"broken json", frame(R"({"group_id":"g","text":"hi")")},
        {"no line feed", QStringLiteral(R"(TAVELIN-GROUP-MESSAGE-V2{"group_id":"g","text":"hi"})")},
        {"other version",
         QStringLiteral("TAVELIN-GROUP-MESSAGE-V1\n{\"group_id\":\"g\",\"text\":\"hi\"}")},
        {"plain text", QStringLiteral("hello")},
    };
    for (const auto& [name, text] : refused) {
        EXPECT_FALSE(_decodeGroupMessage(text)) << name;
    }
}

TEST(GroupEnvelope, OptionalMembersTakeTheirDefaults) {
    const auto bare = _decodeGroupMessage(frame(R"({"group_id":"g","text":" hi "})"));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->messageId, QString());
    EXPECT_TRUE(bare->mentionedAccountIds.isEmpty());
    // The blank check does not trim the result: outer spaces survive decoding.
    EXPECT_EQ(bare->text, QStringLiteral(" hi "));

    // A null list counts as absent, and a message_id of the wrong type becomes empty. Neither
    // refuses the frame, unlike a wrong group_id.
    const auto odd = _decodeGroupMessage(
        frame(R"({"group_id":"g","text":"hi","message_id":12,"mentioned_account_ids":null})"));
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->messageId, QString());
    EXPECT_TRUE(odd->mentionedAccountIds.isEmpty());
}

TEST(GroupEnvelope, MentionsKeepTheFirst256Texts) {
    // 300 texts with other values between them: those are skipped before counting.
    QString members;
    // Counting raw elements would stop at "0x85", since 85 rounds of three values make 255
    // elements. Ending at "0x255" proves that only texts count.
    for (int i = 0; i < 300; ++i) {
        members += QStringLiteral("\"0x%1\",1,null,").arg(i);
    }
    // Drops the trailing comma, which would make the array invalid JSON.
    members.chop(1);
    const auto decoded = _decodeGroupMessage(
        frame(R"({"group_id":"g","text":"hi","mentioned_account_ids":[)") + members + "]}");
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->mentionedAccountIds.size(), 256);
    EXPECT_EQ(decoded->mentionedAccountIds.first(), QStringLiteral("0x0"));
    EXPECT_EQ(decoded->mentionedAccountIds.last(), QStringLiteral("0x255"));
}

TEST(GroupEnvelope, IdsAndEventFrames) {
    // 2^40 microseconds in base 36.
    EXPECT_EQ(groupMessageId(1099511627776), QStringLiteral("gmsg-e13wu1og"));
    EXPECT_EQ(groupMailboxItemId(1700000000000001, 2, 0),
              QStringLiteral("gm-1700000000000001-2-0"));

    const GroupJoinNotice notice(QStringLiteral("0xaa"), QString::fromUtf8(" 小红 "));
    // The outer frame supplies the group id; the notice itself knows only the account and the
    // name.
    const auto decoded = _decodeGroupMessage(
        encodeGroupJoinEvent(QStringLiteral("g"), QStringLiteral("gmsg-1"), notice));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->groupId, QStringLiteral("g"));
    EXPECT_TRUE(decoded->mentionedAccountIds.isEmpty());
    const auto parsed = GroupJoinNotice::tryParse(decoded->text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->label(), QString::fromUtf8("小红加入群聊"));
}
