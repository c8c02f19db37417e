// The conversations encoder gives the record's text byte for byte as the plain encoder does,
// through the changes a record goes through between two saves.

#include "features/home/home_history_records.hpp"

#include <QDateTime>
#include <QTimeZone>
#include <functional>
#include <gtest/gtest.h>

namespace tav::history {
namespace {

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
    const QString odd = QStringLiteral("0x\"名字\"\\");
    struct Step {
        const char* what;
        std::function<void(DirectHistory&)> change;
    };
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
             h[bob][0] = entry(6);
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
             h[QStringLiteral("0x0000")] = {entry(7)};
         }},
        {"a conversation emptied",
         [&](DirectHistory& h) {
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
    DirectHistoryEncoder encoder;
    DirectHistory history;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change(history);
        // A save encodes a copy of the record, as the writer thread gets it.
        const DirectHistory saved = history;
        EXPECT_EQ(encoder.encode(saved).toStdString(), encodeDirectHistory(saved).toStdString());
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
    group[QStringLiteral("g1")].append(group[QStringLiteral("g1")].first());
    EXPECT_EQ(groups.encode(group), encodeGroupHistory(group));
}

} // namespace
} // namespace tav::history
