/*
 * Checks that a name cannot hide or reorder what a reader sees. The first test gives `shownName` a
 * table of inputs with their exact results, both what must go and what must stay. The second
 * passes a hostile name through the models that carry names and reads it back from their
 * accessors, so the cleaning has to happen inside the model and not in the code that displays it.
 */
#include "core/shown_text.hpp"
#include "data/models.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace tav;

TEST(ShownName, DropsDirectionControlsAndInvisibleCharactersOnly) {
    struct Case {
        const char16_t* name;
        const char16_t* shown;
    };
    // The neighbours of a joiner decide its fate: between two emoji it stays, between Latin
    // letters or at the start of a name it goes. Each break becomes its own space, so `\r\n` gives
    // two. Only the escape byte of a colour sequence is dropped, and its `[31m` stays as ordinary
    // text.
    const Case cases[] = {
        {u"王小波 Bob 👍", u"王小波 Bob 👍"},
        // "txt.exe" that would read "exe.txt", and every embedding, override and isolate.
        {u"report\u202etxt.exe", u"reporttxt.exe"},
        {u"\u202a\u202b\u202c\u202d\u2066\u2067\u2068\u2069Ann", u"Ann"},
        // A second "alice" that differs only in characters no one can see.
        {u"al\u200bi\u200dc\u200ce\u2060\ufeff\u00ad", u"alice"},
        {u"\u200e\u200f\u061cBob", u"Bob"},
        // Joiners that do visible work stay: an emoji sequence, a Persian word.
        {u"\U0001F469\u200D\U0001F4BB dev", u"\U0001F469\u200D\U0001F4BB dev"},
        {u"\u2764\uFE0F\u200D\U0001F525", u"\u2764\uFE0F\u200D\U0001F525"},
        {u"\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645",
         u"\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645"},
        {u"\u200D\U0001F469", u"\U0001F469"},
        // Controls go; breaks become spaces.
        {u"Eve\r\nAdmin\tX", u"Eve  Admin X"},
        {u"a\x1b[31mb\u009bc\x7f", u"a[31mbc"},
        {u"", u""},
    };
    for (const Case& item : cases) {
        const QString name = QString::fromUtf16(item.name);
        // Names the failing row by its input, since the rows share one assertion.
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(shownName(name), QString::fromUtf16(item.shown));
    }
}

TEST(ShownName, NamesOfRecordsFromTheNodeAndFromPeersAreKeptCleaned) {
    const QString hostile = QString::fromUtf16(u"\u202eBob\u200b");
    EXPECT_EQ(
        ContactSummary::fromJson({{"account_id", "0x1"}, {"display_name", hostile.toStdString()}})
            .displayName(),
        QStringLiteral("Bob"));
    const ChatGroupMember member =
        ChatGroupMember::fromJson({{"account_id", "0x1"},
                                   {"display_name", hostile.toStdString()},
                                   {"username", "b\u200bob"}});
    EXPECT_EQ(member.displayName(), QStringLiteral("Bob"));
    EXPECT_EQ(member.username(), QStringLiteral("bob"));
    EXPECT_EQ(ChatGroup::fromJson({{"group_id", "g"}, {"name", hostile.toStdString()}}).name(),
              QStringLiteral("Bob"));
    EXPECT_EQ(
        UserProfile::fromJson({{"account_id", "0x1"}, {"display_name", hostile.toStdString()}})
            .displayName(),
        QStringLiteral("Bob"));
    EXPECT_EQ(ExternalConversation({.visitorName = hostile}).visitorName(), QStringLiteral("Bob"));
    EXPECT_EQ(
        ExternalCallState({.call = CallRoomReservation({}), .visitorName = hostile}).visitorName(),
        QStringLiteral("Bob"));
    // The name is followed by fixed text here, and an override left in it would reverse that text
    // too.
    EXPECT_EQ(GroupJoinNotice(QStringLiteral("0x1"), hostile).label(),
              QStringLiteral("Bob加入群聊"));
    const auto attachment = ChatAttachment::tryParse(QStringLiteral(
        "[[TAVELIN_ATTACHMENT:{\"name\":\"report\u202etxt.exe\",\"url\":\"/f/1\"}]]"));
    // The result is dereferenced next, so a marker that does not parse must stop the test.
    ASSERT_TRUE(attachment);
    EXPECT_EQ(attachment->name(), QStringLiteral("reporttxt.exe"));
    // Both fields are hostile, so the result must be clean whichever one is shown.
    EXPECT_EQ(ChatLocation({.name = hostile, .detail = hostile}).displayName(),
              QStringLiteral("Bob"));
}
