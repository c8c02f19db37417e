// The conversations encoder gives the record's text byte for byte as the plain encoder does,
// through the changes a record goes through between two saves.

#include "features/home/home_history_records.hpp"

#include <QDateTime>
#include <QTimeZone>
#include <functional>
#include <gtest/gtest.h>

namespace tav::history {
namespace {

// The number fixes id, text and time, so entries with equal arguments are equal and entry(20) is
// sent at 08:00:20. The quotes, backslash and Chinese text make the encoders escape alike.
ChatEntry entry(int n, bool fromMe = false) {
    return ChatEntry({
        .messageId = QStringLiteral("m%1").arg(n),
        .text = QStringLiteral("消息 %1 \"引号\" \\ ok").arg(n),
        .fromMe = fromMe,
        .sentAt = QDateTime(QDate(2026, 3, 1), QTime(8, 0), QTimeZone::utc()).addSecs(n),
    });
}

TEST(ConversationsEncoder, GivesThePlainEncodingThroughEveryKindOfChange) {
    const QString alice = QStringLiteral("0xaaaa");
    const QString bob = QStringLiteral("0xbbbb");
    // Account ids are the keys of the record's object, so this one checks that keys are escaped as
    // well as texts.
    const QString odd = QStringLiteral("0x\"名字\"\\");
    struct Step {
        const char* what;
        std::function<void(DirectHistory&)> change;
    };
    // The steps build on one another, so their order matters. Bob's conversation goes 3, then 6,
    // then 6 10 11 12 13, then 6 10 20 12 13 21, then ends in 22 instead of 21, then loses the 6,
    // and is at last deleted and brought back with 3.
    const Step steps[] = {
        {"the first save",
         [&](DirectHistory& h) {
             h[alice] = {entry(1), entry(2, true)};
             h[bob] = {entry(3)};
             h[odd] = {entry(4)};
         }},
        {"nothing changed",
         [](DirectHistory&) {
         }},
        {"a message added in place",
         [&](DirectHistory& h) {
             h[alice].append(entry(5, true));
         }},
        {"a message replaced in place",
         [&](DirectHistory& h) {
             // The length stays at one, so a change cannot be told from the message count.
             h[bob][0] = entry(6);
         }},
        {"messages added to a longer conversation",
         [&](DirectHistory& h) {
             for (int n = 10; n < 14; ++n) {
                 h[bob].append(entry(n, n % 2 == 0));
             }
         }},
        {"a message in the middle changed, one added after it",
         [&](DirectHistory& h) {
             // Index 2 holds message 11. The list changes inside and grows in the same step, so
             // growth alone does not mean that the earlier messages stayed as they were.
             h[bob][2] = entry(20, true);
             h[bob].append(entry(21));
         }},
        {"the last message changed",
         [&](DirectHistory& h) {
             h[bob].last() = entry(22);
         }},
        {"the oldest message dropped from a longer conversation",
         [&](DirectHistory& h) {
             // Each remaining message moves down one place, leaving 10 20 12 13 22, so no position
             // holds what it held at the last save.
             h[bob].removeFirst();
         }},
        {"a message removed",
         [&](DirectHistory& h) {
             h[alice].removeFirst();
         }},
        {"a conversation deleted",
         [&](DirectHistory& h) {
             h.remove(bob);
         }},
        {"a new conversation",
         [&](DirectHistory& h) {
             // In string order this key falls between the odd one, as a quote sorts before a
             // digit, and Alice's, so the newcomer is not last.
             h[QStringLiteral("0x0000")] = {entry(7)};
         }},
        {"a conversation emptied",
         [&](DirectHistory& h) {
             // The key stays with an empty list, which is a different record from one where the
             // key is removed.
             h[odd].clear();
         }},
        {"a deleted conversation back",
         [&](DirectHistory& h) {
             h[bob] = {entry(3)};
         }},
        {"everything gone",
         [](DirectHistory& h) {
             h.clear();
         }},
    };
    // One encoder lives through all the steps, so whatever it keeps from one save meets the next
    // change; encodeDirectHistory starts afresh each time and is the reference.
    DirectHistoryEncoder encoder;
    DirectHistory history;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change(history);
        // A save encodes a copy of the record, as the writer thread gets it.
        const DirectHistory saved = history;
        EXPECT_EQ(encoder.encode(saved).toStdString(), encodeDirectHistory(saved).toStdString());
        // This second call encodes a record that has not changed since the line above, and must
        // still give the whole text rather than a difference.
        EXPECT_EQ(decodeDirectHistory(encoder.encode(saved)),
                  decodeDirectHistory(encodeDirectHistory(saved)));
    }

    GroupHistoryEncoder groups;
    GroupHistory group;
    group[QStringLiteral("g1")] = {GroupChatEntry({
        .messageId = QStringLiteral("g-m1"),
        .text = QStringLiteral("大家好"),
        .senderAccountId = alice,
        .sentAt = QDateTime(QDate(2026, 3, 1), QTime(9, 0), QTimeZone::utc()),
        .mentionedAccountIds = {bob},
    })};
    EXPECT_EQ(groups.encode(group), encodeGroupHistory(group));
    // The list now holds the same message id twice; the two encoders must agree on that too.
    group[QStringLiteral("g1")].append(group[QStringLiteral("g1")].first());
    EXPECT_EQ(groups.encode(group), encodeGroupHistory(group));
}

// The chat-state record reads back what it wrote, and reads what a damaged or older file holds
// member by member: blank drafts and members of the wrong type are left out, a top level that is
// no object is an error.
TEST(ChatStateRecord, ReadsBackWhatItWroteAndSkipsWhatIsNotADraft) {
    ChatStateRecord record;
    record.drafts.insert(
        QStringLiteral("contact-0xbb"),
        {QStringLiteral("明天\n\"见\""), {{QStringLiteral("0xcc"), QStringLiteral("小陈")}}});
    // Two spaces count as blank, so this draft must be missing from the keys read back.
    record.drafts.insert(QStringLiteral("support"), {QStringLiteral("  "), {}});
    record.pinned = {QStringLiteral("group-g1")};
    record.markedUnread = {QStringLiteral("contact-0xbb")};
    const ChatStateRecord back = decodeChatStateRecord(encodeChatStateRecord(record));
    EXPECT_EQ(back.drafts.keys(), QStringList{QStringLiteral("contact-0xbb")});
    EXPECT_EQ(back.drafts.value(QStringLiteral("contact-0xbb")),
              record.drafts.value(QStringLiteral("contact-0xbb")));
    EXPECT_EQ(back.pinned, record.pinned);
    EXPECT_EQ(back.markedUnread, record.markedUnread);

    // Damage costs as little as possible: "a" goes for its numeric text and "b" for being no
    // object, but "c" loses just the mention whose name is a number. Of the pinned list only "x"
    // is left, and a marked_unread that is no array reads as empty.
    const ChatStateRecord odd = decodeChatStateRecord(QStringLiteral(
        R"({"drafts": {"a": {"text": 5}, "b": "text", "c": {"text": "留着", "mentions": {"0x1": 2, "0x2": "二"}}},)"
        R"( "pinned": ["x", 3, ""], "marked_unread": "y"})"));
    EXPECT_EQ(odd.drafts.keys(), QStringList{QStringLiteral("c")});
    EXPECT_EQ(odd.drafts.value(QStringLiteral("c")).mentions,
              (QMap<QString, QString>{{QStringLiteral("0x2"), QStringLiteral("二")}}));
    EXPECT_EQ(odd.pinned, QSet<QString>{QStringLiteral("x")});
    EXPECT_TRUE(odd.markedUnread.isEmpty());
    // The first two are valid JSON with the wrong top level; the last is cut off and does not
    // parse.
    for (const char* text : {"[]", "\"drafts\"", "{"}) {
        EXPECT_ANY_THROW(decodeChatStateRecord(QString::fromUtf8(text))) << text;
    }
}

} // namespace
} // namespace tav::history
