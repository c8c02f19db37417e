// The chat pane's search match and the placement of its mention menu.

#include "data/chat_attachment_encryption.hpp"
#include "data/models.hpp"
#include "screens/chat/chat_pane_records.hpp"

#include <gtest/gtest.h>

using namespace tav;

TEST(ChatPaneSearch, PreviewTextAndSenderNameAreSearched) {
    const QString attachment =
        ChatAttachment(ChatAttachment::Fields{.name = QStringLiteral("季度报告.PDF"),
                                              .url = QStringLiteral("http://n/uploads/x"),
                                              .mimeType = QStringLiteral("application/pdf"),
                                              .size = 10})
            .encode();
    const QString location =
        QStringLiteral("[[TAVELIN_LOCATION:{\"lat\":31.2304,\"lon\":121.4737,\"name\":\"外滩\"}]]");
    const struct {
        QString text;
        QString sender;
        bool group;
        QString query;
        bool matches;
    } cases[] = {
        {QStringLiteral("Hello There"), {}, false, QStringLiteral("there"), true},
        {QStringLiteral("Hello"), {}, false, QStringLiteral("bye"), false},
        // An attachment is found by its file name, in any case, not only by its marker text.
        {attachment, {}, false, QStringLiteral("季度报告.pdf"), true},
        {attachment, {}, true, QStringLiteral("季度报告"), true},
        // A place by its name in the group preview.
        {location, {}, true, QStringLiteral("外滩"), true},
        // Never by what the bubble does not show: the marker's JSON, its address, its type.
        {attachment, {}, false, QStringLiteral("pdf\""), false},
        {attachment, {}, false, QStringLiteral("uploads"), false},
        {attachment, {}, true, QStringLiteral("application"), false},
        {attachment, {}, false, QStringLiteral("name"), false},
        {location, {}, false, QStringLiteral("lat"), false},
        {location, {}, false, QStringLiteral("121.47"), false},
        {location, {}, false, QStringLiteral("外滩"), true},
        {QStringLiteral("hi"), QStringLiteral("Alice"), true, QStringLiteral("alice"), true},
        {QStringLiteral("hi"), QStringLiteral("Alice"), true, QStringLiteral("bob"), false},
    };
    for (const auto& row : cases) {
        DesktopMessage message;
        message.text = row.text;
        message.senderName = row.sender;
        EXPECT_EQ(desktopMessageMatches(message, row.query, row.group), row.matches)
            << row.text.toStdString() << " / " << row.query.toStdString();
    }
}

TEST(ChatPaneMentionMenu, HeightFollowsTheEntriesUpToSixAndTheTopStaysInTheWindow) {
    const struct {
        int entries;
        int fieldTop;
        QRect expected;
    } cases[] = {
        {0, 600, QRect(40, 600 - 68, 260, 68)}, // the single disabled entry
        {1, 600, QRect(40, 600 - 68, 260, 68)},
        {3, 600, QRect(40, 600 - 172, 260, 172)},
        {6, 600, QRect(40, 600 - 328, 260, 328)},
        {40, 600, QRect(40, 600 - 328, 260, 328)},
        // Not more than height + 16 below the top: the menu sits 8 px from the top.
        {6, 344, QRect(40, 8, 260, 328)},
        {6, 345, QRect(40, 17, 260, 328)},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(mentionMenuGeometry(row.entries, row.fieldTop, 40), row.expected)
            << row.entries << " entries at " << row.fieldTop;
    }
    EXPECT_EQ(mentionMenuGeometry(2, 600, 0, 120).width(), 260);
}
