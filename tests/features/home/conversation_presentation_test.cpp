// What a list row shows for each kind of conversation, read from a real view model against
// the development node.

#include "features/home/conversation_presentation.hpp"
#include "support/devnode_fixture.hpp"
#include "support/friends_rig.hpp"

using namespace tav;
using namespace tav::test;

namespace {

// Adds nothing to the base, which supplies the node; it gives these tests a suite name of their
// own. The preview test at the end uses plain TEST because it needs no node.
class ConversationPresentationTest : public DevnodeTest {};

// Goes through the real encoder, so the tests follow the marker format if it changes. The address
// is fixed, as the expected previews depend on the name and type alone.
QString attachmentMarker(const QString& name, const QString& type) {
    return ChatAttachment(ChatAttachment::Fields{.name = name,
                                                 .url = QStringLiteral("/v1/uploads/abc"),
                                                 .mimeType = type})
        .encode();
}

} // namespace

TEST_F(ConversationPresentationTest, EachKindOfConversationHasItsRow) {
    HomeAccount alice(node().baseUrl(), 601);
    HomeAccount bob(node().baseUrl(), 602);
    ASSERT_TRUE(connectFriends(alice, {&bob}));
    const auto group = waitTask(alice.model->createGroup(QStringLiteral("周末爬山"), {bob.id()}));
    ASSERT_TRUE(group.has_value());
    waitTask(bob.model->refreshGroups());
    // Bob is the sender, so for Alice the message is unread, and its mention of everyone is what
    // puts the "有人@我" prefix before the preview below.
    ASSERT_TRUE(waitTask(bob.model->sendGroupMessage(*group, QStringLiteral("@所有人 周六集合"))));
    // The line break is deliberate: a row has one line, and the contact row below expects a space
    // in its place.
    ASSERT_TRUE(waitTask(bob.model->sendDirectMessage(alice.id(), QStringLiteral("明天见\n带伞"))));
    ASSERT_TRUE(waitTask(alice.model->sendSupportMessage(QStringLiteral("怎么备份助记词"))));
    // A refresh already running may have begun before Bob's message was sent, so it is waited out
    // and a new one is run after it.
    ASSERT_TRUE(waitUntil([&] { return !alice.model->isRefreshingDirect(); }));
    waitTask(alice.model->refreshDirectMessages());
    waitTask(alice.model->refreshGroups());
    // The rows below take contacts().first() to be Bob, which holds only with exactly one contact;
    // with none, first() would have nothing to refer to.
    ASSERT_EQ(alice.model->contacts().size(), 1);

    // Kept in a variable because the visitor's time is later compared exactly. This conversation
    // is built here rather than fetched, and brings its own last message, time and unread count.
    const QDateTime visitorTime = QDateTime::currentDateTimeUtc().addSecs(-90);
    const Conversation visitor =
        Conversation::external(ExternalConversation(ExternalConversation::Fields{
            .conversationId = QStringLiteral("conv-7"),
            .visitorName = QStringLiteral("小李"),
            .lastMessage = attachmentMarker(QStringLiteral("a.png"), QStringLiteral("image/png")),
            .lastMessageAt = visitorTime,
            .unreadCount = 3}));
    // The accent is written as 0xAARRGGBB, the layout rgba() returns, so the leading FF is full
    // opacity.
    struct Row {
        Conversation conversation;
        QString title;
        QString preview;
        QString icon;
        quint32 accent;
        int unread;
    };
    // Where the test does not fix a text itself, the expectation is read from the model: the
    // support preview is whichever visible message is last, and the contact title is the trimmed
    // display name or "好友" when that is blank. Alice's own support message leaves 0 unread, Bob's
    // two messages give 1 each, and the visitor's 3 comes from its fields.
    const Row rows[] = {
        {Conversation::support(), QStringLiteral("Tavelin助手"),
         alice.model->visibleSupportMessages().constLast().text(),
         QStringLiteral(":/assets/icons/support_agent.svg"), 0xFF087F5B, 0},
        {Conversation::contact(alice.model->contacts().first()),
         alice.model->contacts().first().displayName().trimmed().isEmpty()
             ? QStringLiteral("好友")
             : alice.model->contacts().first().displayName().trimmed(),
         QStringLiteral("明天见 带伞"), QStringLiteral(":/assets/icons/person.svg"), 0xFF4F7F95, 1},
        {Conversation::group(*group), QStringLiteral("周末爬山"),
         QStringLiteral("有人@我 · @所有人 周六集合"), QStringLiteral(":/assets/icons/groups.svg"),
         0xFF9A6A2F, 1},
        {visitor, QStringLiteral("小李"), QStringLiteral("[图片]"),
         QStringLiteral(":/assets/icons/public.svg"), 0xFF6750A4, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.conversation.key().toStdString());
        const ConversationPresentation shown =
            conversationPresentation(row.conversation, *alice.model);
        EXPECT_EQ(shown.title, row.title);
        EXPECT_EQ(shown.preview, row.preview);
        EXPECT_EQ(shown.icon, row.icon);
        EXPECT_EQ(shown.accent.rgba(), row.accent);
        // The messages were sent during the run, so their exact times are not known here; just the
        // visitor's is, and it is checked after the loop.
        EXPECT_TRUE(shown.time.has_value());
        EXPECT_EQ(conversationUnreadCount(row.conversation, *alice.model), row.unread);
    }
    EXPECT_EQ(conversationPresentation(visitor, *alice.model).time, visitorTime);

    // Without messages: "暂无消息" for a contact, "群聊" for a group, and no time.
    const Conversation quietGroup = Conversation::group(ChatGroup(ChatGroup::Fields{
        .groupId = QStringLiteral("group_none"), .name = QStringLiteral("安静群")}));
    // The model has no messages for this account, so the row rests on the summary alone. The name
    // of two spaces must count as missing and give "好友", not a blank title.
    const Conversation quietContact = Conversation::contact(ContactSummary(ContactSummary::Fields{
        .accountId = QStringLiteral("0x00000000000000000000000000000000000000aa"),
        .displayName = QStringLiteral("  "),
        .avatarUrl = QStringLiteral("https://example.org/a.png")}));
    EXPECT_EQ(conversationPresentation(quietGroup, *alice.model).preview, QStringLiteral("群聊"));
    EXPECT_FALSE(conversationPresentation(quietGroup, *alice.model).time.has_value());
    const ConversationPresentation contact = conversationPresentation(quietContact, *alice.model);
    EXPECT_EQ(contact.title, QStringLiteral("好友"));
    EXPECT_EQ(contact.preview, QStringLiteral("暂无消息"));
    EXPECT_EQ(contact.avatarUrl, QStringLiteral("https://example.org/a.png"));
    EXPECT_FALSE(contact.time.has_value());
}

TEST(GroupMessagePreview, NamesWhatAMessageCarries) {
    struct Case {
        QString text;
        const char* preview;
    };
    // The two-argument arg() calls below fill %1 with 48 letters and %2 with a bare true or false,
    // so video is a JSON boolean and picks between the two call labels.
    const QString invite =
        QStringLiteral("TAVELIN-CALL-INVITE-V1\n{\"room\":\"tavelin-%1\",\"expires_at\":"
                       "\"2030-01-01T00:00:00.000Z\",\"video\":%2}");
    // For attachments the part of the type before the slash picks the label, and the name is shown
    // only for the general file: "p.jpg" gives "[图片]", while "账单.xlsx" follows "[文件]". Two emoji
    // in a row collapse into one "[表情]".
    const Case cases[] = {
        {QStringLiteral("[[TAVELIN_LOCATION:{\"lat\":31.2,\"lon\":121.5,\"name\":\"外滩\"}]]"),
         "[位置] 外滩"},
        {GroupJoinNotice(QStringLiteral("0xabc"), QStringLiteral("小王")).encode(), "小王加入群聊"},
        {invite.arg(QString(48, u'a'), QStringLiteral("true")), "[群视频通话]"},
        {invite.arg(QString(48, u'b'), QStringLiteral("false")), "[群语音通话]"},
        {attachmentMarker(QStringLiteral("v.ogg"), QStringLiteral("audio/ogg")), "[语音]"},
        {attachmentMarker(QStringLiteral("p.jpg"), QStringLiteral("image/jpeg")), "[图片]"},
        {attachmentMarker(QStringLiteral("m.mp4"), QStringLiteral("video/mp4")), "[视频]"},
        {attachmentMarker(QStringLiteral("账单.xlsx"), QStringLiteral("application/x")),
         "[文件] 账单.xlsx"},
        {QStringLiteral("好的👍👍"), "好的[表情]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(groupMessagePreview(c.text), QString::fromUtf8(c.preview))
            << c.text.toStdString();
    }
}
