// The painted message list: what each bubble offers and does, where the reader stays while
// messages come and the window changes, selection and copying, the keyboard and what a screen
// reader finds; the message avatar and the mention text.

#include "common/avatar_image_cache.hpp"
#include "common/desktop_message_avatar.hpp"
#include "common/mention_text.hpp"
#include "data/models.hpp"
#include "screens/chat/message_list_view.hpp"
#include "support/screenshot.hpp"

#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <time.h>

using namespace tav;

namespace {

// A signal argument of a record type (records have no empty state to convert into).
template <typename T> const T& argument(const QVariant& value) {
    // The cast is unchecked: T must be exactly the type stored in the variant. The reference
    // points into the variant, so it is valid only while the spy still holds that signal.
    return *static_cast<const T*>(value.constData());
}

const QString kRoom = QStringLiteral("tavelin-") + QString(48, QLatin1Char('a'));
// Despite the name this is 09:05 UTC. Expected labels are therefore computed from it through
// toLocalTime() rather than written out.
const QDateTime kNoon(QDate(2026, 5, 4), QTime(9, 5), QTimeZone::utc());

// The base of the other message builders: an incoming message at kNoon unless told otherwise, with
// no sender id or name.
DesktopMessage text(const QString& id, const QString& body, bool fromMe = false,
                    QDateTime at = kNoon) {
    DesktopMessage message;
    message.id = id;
    message.text = body;
    message.fromMe = fromMe;
    message.sentAt = std::move(at);
    return message;
}

// Fills in the sender on top of text(), so the message is incoming and dated kNoon. The account id
// may be empty, which the menu tests use for a group member who cannot be addressed.
DesktopMessage fromMember(const QString& id, const QString& body, const QString& accountId,
                          const QString& name) {
    DesktopMessage message = text(id, body);
    message.senderAccountId = accountId;
    message.senderName = name;
    return message;
}

// The label travels in the ordinary text field; only the isSystem flag tells a notice from a
// message.
DesktopMessage notice(const QString& id, const QString& label) {
    DesktopMessage message = text(id, label);
    message.isSystem = true;
    return message;
}

QString attachment(const QString& name, const QString& mime,
                   std::optional<ChatAttachmentEncryption> key = std::nullopt) {
    // An attachment has no field of its own in these tests: encode() turns the record into the
    // text that becomes the message body. Without a key the record has no encryption, one of the
    // three variants the tests tell apart.
    return ChatAttachment({.name = name,
                           .url = QStringLiteral("https://files.example/") + name,
                           .mimeType = mime,
                           .size = 2048,
                           .encryption = std::move(key)})
        .encode();
}

const ChatAttachmentEncryption kSymmetric = ChatAttachmentEncryption::symmetric(
    QStringLiteral("a2V5a2V5a2V5a2V5a2V5a2V5a2V5a2V5a2V5a2V5a2U"),
    QStringLiteral("bm9uY2Vub25jZQ"));
const ChatAttachmentEncryption kVisitorKey = ChatAttachmentEncryption::visitor(
    QStringLiteral("BPub"), QStringLiteral("bm9uY2Vub25jZQ"), QStringLiteral("v-17"));

const QString kLocation =
    QStringLiteral("[[TAVELIN_LOCATION:{\"lat\":31.2304,\"lon\":121.4737,\"name\":\"外滩观景台\","
                   "\"address\":\"上海市黄浦区中山东一路\"}]]");

QString groupCall(bool video, const QString& expiresAt) {
    // A header line followed by JSON. The three values go in through one arg() call, so a value
    // that held a percent sign and a digit would not be taken for another placeholder.
    return QStringLiteral("TAVELIN-CALL-INVITE-V1\n{\"room\":\"%1\",\"video\":%2,\"expires_at\":"
                          "\"%3\"}")
        .arg(kRoom, video ? QStringLiteral("true") : QStringLiteral("false"), expiresAt);
}

QString visitorCall(const QString& expiresAt) {
    return QStringLiteral(
               "TAVELIN-EXTERNAL-CALL-V1\n{\"room\":\"%1\",\"video\":false,\"expires_at\":\"%2\"}")
        .arg(kRoom, expiresAt);
}

// Both dates lie centuries or decades from any likely run, so whether an invitation has expired
// does not depend on the day the tests are run.
const QString kFuture = QStringLiteral("2999-01-01T00:00:00.000Z");
const QString kPast = QStringLiteral("2001-01-01T00:00:00.000Z");

MessageListContext contextOf(MessageListContext::Kind kind) {
    MessageListContext context;
    context.kind = kind;
    context.conversationTitle = QStringLiteral("李雷");
    context.ownName = QStringLiteral("韩梅梅");
    // Only a group gets a group id; the other kinds leave it empty. The title doubles as the
    // expected sender name of incoming messages in a contact chat, and ownName as that of sent
    // ones.
    context.groupId = kind == MessageListContext::Kind::group ? QStringLiteral("g-1") : QString();
    return context;
}

// Sets the process's time zone for one test: local times then follow it.
class ZoneScope {
public:
    // Whether TZ existed is kept apart from its value, because qgetenv() returns an empty array
    // both for an unset variable and for an empty one.
    explicit ZoneScope(const char* zone) : _had(qEnvironmentVariableIsSet("TZ")) {
        _old = qgetenv("TZ");
        qputenv("TZ", zone);
        // The C library keeps the zone it has read, so it must be told to read TZ again after each
        // change.
        tzset();
    }
    ~ZoneScope() {
        if (_had) {
            qputenv("TZ", _old);
        } else {
            // A variable that was not there before is removed, not set to empty, since an empty TZ
            // has a meaning of its own (UTC).
            qunsetenv("TZ");
        }
        tzset();
    }

private:
    bool _had;
    QByteArray _old;
};

// Gives each test a fresh view in a real window. Most tests call show() first and then address
// messages by index; itemRect() is in viewport coordinates, so mouse events are sent to the
// viewport and not to the view.
class MessageListViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        view = std::make_unique<MessageListView>(avatars);
        view->resize(720, 560);
        view->show();
        // Clicks and geometry need a window that is really on screen. A fatal failure in SetUp
        // keeps the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    void show(MessageListContext::Kind kind, QList<DesktopMessage> messages) {
        // The context is set before the messages, so they are first shown under the right kind and
        // names. Processing events afterwards lets pending layout finish before a test reads any
        // rectangle.
        view->setContext(contextOf(kind));
        view->setMessages(std::move(messages));
        QApplication::processEvents();
    }

    QString nameOf(int index) {
        // Reads the name as a screen reader would get it, which lets tests check a painted
        // bubble's words without looking at pixels. Child numbers equal message indices.
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view.get());
        return list->child(index)->text(QAccessible::Name);
    }

    void click(int index) {
        // The bubble's centre must lie within the viewport for the click to land on it; callers
        // with long lists bring the message into view first.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->itemRect(index).center());
    }

    // Finds a message again after the list has changed, when its old index may belong to another.
    // Gives -1 if the id is gone.
    int indexOf(const QString& id) const {
        for (int i = 0; i < view->count(); ++i) {
            if (view->message(i).id == id) {
                return i;
            }
        }
        return -1;
    }

    // The first message whose bubble shows at the top of the viewport.
    int firstVisible() const {
        for (int i = 0; i < view->count(); ++i) {
            // Bubbles above the viewport have a negative bottom. One that is only partly scrolled
            // off still counts, so the top of the message found may be negative.
            if (view->itemRect(i).bottom() >= 0) {
                return i;
            }
        }
        return -1;
    }

    AvatarImageCache avatars;
    std::unique_ptr<MessageListView> view;
};

// A long conversation: short and long texts of both sides, now and then a file.
QList<DesktopMessage> history(int count, const QString& prefix = QStringLiteral("m")) {
    QList<DesktopMessage> messages;
    for (int i = 0; i < count; ++i) {
        const QString id = prefix + QString::number(i);
        QString body = QStringLiteral("第 %1 条消息").arg(i);
        // Every third message is long enough to wrap, with one to four repeats: i = 1 gives 2, i =
        // 4 gives 1, i = 7 gives 4. The uneven heights are what make keeping a scroll position
        // hard.
        if (i % 3 == 1) {
            body += QStringLiteral(
                        "：周末的安排我们再商量一下，看看大家什么时候方便，顺便把路线也定了。")
                        .repeated(1 + i % 4);
        }
        // This replaces the body, even a long one: i = 16 meets both conditions (16 % 3 is 1, 16 %
        // 11 is 5) and ends up as a file.
        if (i % 11 == 5) {
            body =
                attachment(QStringLiteral("报告-%1.pdf").arg(i), QStringLiteral("application/pdf"));
        }
        // Even numbers are sent and odd ones received, a minute apart: message 60 is dated 10:05.
        // The prefix keeps ids apart when two histories are joined in one list.
        messages.append(text(id, body, i % 2 == 0, kNoon.addSecs(60 * i)));
    }
    return messages;
}

// ---- Context menu ----

struct ActionCase {
    const char* name;
    MessageListContext::Kind kind;
    DesktopMessage message;
    // Compared as a list, so the order of the actions matters as well as their presence.
    QStringList actions;
};

// Each row shows one message alone. The rows pin down that a visitor key withholds forwarding,
// that a location can be copied but not forwarded, that member actions need a group, another's
// message and a sender id, and that deletion is absent in assistant and visitor chats.
TEST_F(MessageListViewTest, ContextActionsFollowWhatTheMessageHolds) {
    using K = MessageListContext::Kind;
    const QString bob = QStringLiteral("0x") + QString(40, QLatin1Char('b'));
    const QList<ActionCase> cases = {
        {"own text", K::contact, text("a", "你好", true), {"copy", "quote", "forward", "delete"}},
        {"text with an address",
         K::contact,
         text("a", "看 https://example.com"),
         {"copy-link", "copy", "quote", "forward", "delete"}},
        {"location marker", K::contact, text("a", kLocation), {"copy", "quote", "delete"}},
        {"group call",
         K::group,
         fromMember("a", groupCall(true, kFuture), bob, "Bob"),
         {"mention", "message", "profile", "delete"}},
        {"visitor call", K::visitor, text("a", visitorCall(kFuture)), {}},
        {"image without key",
         K::assistant,
         text("a", attachment("a.png", "image/png")),
         {"quote", "save", "forward"}},
        {"image with a symmetric key",
         K::contact,
         text("a", attachment("a.png", "image/png", kSymmetric)),
         {"quote", "save", "forward", "delete"}},
        {"image with a visitor key",
         K::visitor,
         text("a", attachment("a.png", "image/png", kVisitorKey)),
         {"quote", "save"}},
        {"file with a visitor key",
         K::visitor,
         text("a", attachment("a.zip", "application/zip", kVisitorKey)),
         {"quote", "save"}},
        {"others' group text",
         K::group,
         fromMember("a", "大家好", bob, "Bob"),
         {"mention", "message", "profile", "copy", "quote", "forward", "delete"}},
        {"group text without sender id",
         K::group,
         fromMember("a", "大家好", "", "群成员"),
         {"copy", "quote", "forward", "delete"}},
        {"own group text",
         K::group,
         text("a", "收到", true),
         {"copy", "quote", "forward", "delete"}},
        {"others' text outside a group",
         K::contact,
         fromMember("a", "hi", bob, "Bob"),
         {"copy", "quote", "forward", "delete"}},
        {"visitor text", K::visitor, text("a", "你好"), {"copy", "quote", "forward"}},
        {"notice", K::group, notice("a", "Bob 加入群聊"), {}},
    };
    for (const ActionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The same view is reused and every message has the id "a", so this also checks that
        // actions follow the new content and context instead of what the previous row left behind.
        show(c.kind, {c.message});
        EXPECT_EQ(view->contextActions(0), c.actions);
    }
}

// Runs actions by index and name without opening a menu, and counts the signals. An action that
// the message does not offer, or an index past the end, must do nothing.
TEST_F(MessageListViewTest, ContextActionsDoWhatTheyOffer) {
    const QString bob = QStringLiteral("0x") + QString(40, QLatin1Char('b'));
    const QString file = attachment(QStringLiteral("合同.pdf"), QStringLiteral("application/pdf"));
    const QString picture =
        attachment(QStringLiteral("p.png"), QStringLiteral("image/png"), kVisitorKey);
    show(MessageListContext::Kind::group, {fromMember("loc", kLocation, bob, "Bob"),
                                           text("file", file, true), text("pic", picture, true)});
    QSignalSpy members(view.get(), &MessageListView::memberActionRequested);
    QSignalSpy notices(view.get(), &MessageListView::noticeRequested);
    QSignalSpy saves(view.get(), &MessageListView::attachmentSaveRequested);
    QSignalSpy forwards(view.get(), &MessageListView::attachmentForwardRequested);

    view->runContextAction(0, QStringLiteral("copy"));
    // Copying a location yields the raw marker text, not the place name that a screen reader
    // hears.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), kLocation);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0][0].toString(), QStringLiteral("文字已复制"));

    view->runContextAction(0, QStringLiteral("profile"));
    ASSERT_EQ(members.size(), 1);
    EXPECT_EQ(members[0][0].toString(), QStringLiteral("profile"));
    // The signal carries the action's name and the sender's account id, not the message index.
    EXPECT_EQ(members[0][1].toString(), bob);

    view->runContextAction(1, QStringLiteral("forward"));
    view->runContextAction(1, QStringLiteral("save"));
    ASSERT_EQ(forwards.size(), 1);
    EXPECT_EQ(argument<ChatAttachment>(forwards[0][0]).name(), QStringLiteral("合同.pdf"));
    // Not offered: a visitor's picture is not forwarded; a file has no member actions.
    view->runContextAction(2, QStringLiteral("forward"));
    view->runContextAction(1, QStringLiteral("mention"));
    // Only indices 0 to 2 exist. The single save counted below is the one for the file at index 1.
    view->runContextAction(7, QStringLiteral("save"));
    EXPECT_EQ(forwards.size(), 1);
    EXPECT_EQ(members.size(), 1);
    EXPECT_EQ(saves.size(), 1);
}

TEST_F(MessageListViewTest, TheMenuOpensAtThePointerAndIgnoresAChoiceForAMessageThatLeft) {
    const QString bob = QStringLiteral("0x") + QString(40, QLatin1Char('b'));
    show(MessageListContext::Kind::group,
         {fromMember("b1", "周六见", bob, "Bob"), text("own", "好的", true)});
    QSignalSpy members(view.get(), &MessageListView::memberActionRequested);

    // Sends the event straight to the viewport, with the same point in local and global
    // coordinates. A menu that exists but is hidden counts as not open, so null means that nothing
    // is showing.
    const auto openMenu = [&]() -> QMenu* {
        const QPoint at = view->itemRect(0).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
        QApplication::sendEvent(view->viewport(), &event);
        QMenu* menu = view->findChild<QMenu*>(QStringLiteral("message-context-menu"));
        return menu && menu->isVisible() ? menu : nullptr;
    };
    QMenu* menu = openMenu();
    ASSERT_NE(menu, nullptr);
    QStringList labels;
    // Separators have no text, so a dash stands in for them and the grouping is checked along with
    // the labels: member actions first, then message actions.
    for (QAction* action : menu->actions()) {
        labels.append(action->isSeparator() ? QStringLiteral("—") : action->text());
    }
    EXPECT_EQ(labels,
              (QStringList{"@他", "发信息", "查看资料", "—", "复制文字", "引用", "转发", "删除"}));
    menu->actions().first()->trigger();
    ASSERT_EQ(members.size(), 1);
    EXPECT_EQ(members[0][0].toString(), QStringLiteral("mention"));
    menu->close();
    // Lets the closing finish before the menu is looked up by name a second time.
    QApplication::processEvents();

    menu = openMenu();
    ASSERT_NE(menu, nullptr);
    // Position 2 is the profile entry in the labels checked above. The action is fetched while the
    // message is still there and triggered only after it has gone.
    QAction* profile = menu->actions().at(2);
    // Bob's message leaves while its menu is open, and index 0 now holds the own message. The
    // count must stay at the one signal from the mention above.
    view->setMessages({text("own", "好的", true)});
    profile->trigger();
    EXPECT_EQ(members.size(), 1);
    menu->close();
}

// ---- Tapping the content ----

TEST_F(MessageListViewTest, TappingABubbleOpensWhatItHolds) {
    const QString openImage = attachment(QStringLiteral("one.png"), QStringLiteral("image/png"));
    const QString keyedImage =
        attachment(QStringLiteral("two.jpg"), QStringLiteral("image/jpeg"), kSymmetric);
    const QString visitorImage =
        attachment(QStringLiteral("three.png"), QStringLiteral("image/png"), kVisitorKey);
    const QString file = attachment(QStringLiteral("歌.mp3"), QStringLiteral("audio/mpeg"));
    show(MessageListContext::Kind::visitor,
         {text("i1", openImage), text("loc", kLocation), text("i2", keyedImage, true),
          text("i3", visitorImage), text("f", file), text("live", visitorCall(kFuture)),
          text("old", visitorCall(kPast)), text("t", "只是文字")});
    QSignalSpy viewer(view.get(), &MessageListView::imageViewerRequested);
    QSignalSpy opened(view.get(), &MessageListView::attachmentOpened);
    QSignalSpy located(view.get(), &MessageListView::locationOpened);
    QSignalSpy calls(view.get(), &MessageListView::callInvitationOpened);

    // Seen from the bottom up, so that every bubble is on screen when tapped.
    view->scrollToEnd(false);
    for (const QString& id : {"t", "old", "live", "f", "i3", "i2", "loc", "i1"}) {
        const int index = indexOf(id);
        // Making a message current scrolls it into view. The assertion then confirms that its
        // centre is on screen, so that a missing signal cannot simply be a click that landed
        // elsewhere.
        view->setCurrentIndex(index);
        ASSERT_TRUE(view->viewport()->rect().contains(view->itemRect(index).center()))
            << id.toStdString();
        click(index);
    }
    // Pictures without a key record or with a symmetric one open the viewer on all of them.
    ASSERT_EQ(viewer.size(), 2);
    const auto images = argument<QList<ChatAttachment>>(viewer[0][0]);
    // The list has three entries although only two of the pictures open the viewer when tapped.
    ASSERT_EQ(images.size(), 3);
    EXPECT_EQ(images[0].name(), QStringLiteral("one.png"));
    EXPECT_EQ(images[1].name(), QStringLiteral("two.jpg"));
    // The second argument is the position of the tapped picture in that list. The keyed picture
    // was tapped first, hence 1 and then 0.
    EXPECT_EQ(viewer[0][1].toInt(), 1);
    EXPECT_EQ(viewer[1][1].toInt(), 0);
    // The visitor's picture and the song open as files.
    ASSERT_EQ(opened.size(), 2);
    // The song stands below the visitor's picture in the list, so it was tapped first.
    EXPECT_EQ(argument<ChatAttachment>(opened[0][0]).name(), QStringLiteral("歌.mp3"));
    EXPECT_EQ(argument<ChatAttachment>(opened[1][0]).name(), QStringLiteral("three.png"));
    ASSERT_EQ(located.size(), 1);
    EXPECT_EQ(argument<ChatLocation>(located[0][0]).displayName(), QStringLiteral("外滩观景台"));
    // Only the invitation that has not expired is joined.
    ASSERT_EQ(calls.size(), 1);
    // The signal carries the whole invitation text, header line included.
    EXPECT_EQ(calls[0][0].toString(), visitorCall(kFuture));
    EXPECT_TRUE(nameOf(indexOf("old")).contains(QStringLiteral("通话邀请已过期")));
    EXPECT_FALSE(nameOf(indexOf("live")).contains(QStringLiteral("通话邀请已过期")));
    // An expired invitation is also told apart by its size: its bubble is taller than that of the
    // live one.
    EXPECT_GT(view->itemRect(indexOf("old")).height(), view->itemRect(indexOf("live")).height());
}

// ---- Hover ----

TEST_F(MessageListViewTest, HoverFollowsThePointerOverRowsButNotNotices) {
    show(MessageListContext::Kind::group,
         {text("a", "第一条", true), notice("n", "Bob 加入群聊"), text("b", "第二条")});
    EXPECT_EQ(view->hoveredIndex(), -1);
    QTest::mouseMove(view->viewport(), view->itemRect(0).center());
    EXPECT_EQ(view->hoveredIndex(), 0);
    QTest::mouseMove(view->viewport(), view->itemRect(2).center());
    EXPECT_EQ(view->hoveredIndex(), 2);
    // The pointer comes here from a hovered row, so moving onto a notice must clear the hover and
    // not merely leave it unchanged.
    QTest::mouseMove(view->viewport(), view->itemRect(1).center());
    EXPECT_EQ(view->hoveredIndex(), -1);
    // Hovers a row again so that the leave event has something to clear. The event is sent by hand
    // because the simulated pointer does not leave the viewport.
    QTest::mouseMove(view->viewport(), view->itemRect(2).center());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(view->viewport(), &leave);
    EXPECT_EQ(view->hoveredIndex(), -1);
}

// ---- Layout ----

TEST_F(MessageListViewTest, BubblesSitOnTheirSenderSideWithinTheirWidth) {
    // The long text is 7 characters repeated 60 times, 420 in all, far more than fits on one line
    // of the widest bubble. The short own text shows the side a bubble keeps to.
    show(MessageListContext::Kind::group,
         {text("own", "好的", true),
          fromMember("long", QStringLiteral("很长的一段话，").repeated(60), "0xb", "Bob"),
          text("pic", attachment(QStringLiteral("p.png"), QStringLiteral("image/png")))});
    const QRect own = view->itemRect(0);
    const QRect other = view->itemRect(1);
    const QRect picture = view->itemRect(2);
    const int width = view->viewport()->width();
    EXPECT_GT(own.left(), width / 2);
    EXPECT_LT(other.left(), width / 2);
    EXPECT_LE(other.width(), 560);
    EXPECT_GT(other.height(), 100); // wrapped
    // The size is fixed: no picture data has been supplied here, so the bubble cannot take its
    // size from the image.
    EXPECT_EQ(picture.size(), QSize(280, 220));
    // QRect::bottom() is the last row inside the rectangle. With own at top 0 and height 40,
    // bottom is 39 and the next bubble may start at 49, which leaves nine empty rows.
    EXPECT_GE(other.top(), own.bottom() + 10);
    // The sender's name above others' bubbles in a group takes room the avatar row has not.
    view->setContext(contextOf(MessageListContext::Kind::contact));
    // Only the context changed, so the heights must follow it without the messages being set
    // again. The added 1 lets the two heights be equal but not larger than in the group.
    EXPECT_LT(view->itemRect(1).height(), other.height() + 1);
}

TEST_F(MessageListViewTest, TheTimeIsTheLocalHourAndMinute) {
    // In a TZ string the sign counts westwards, so -5:30 is five and a half hours ahead of UTC:
    // 03:10 becomes 08:40. The scope must exist before the messages are shown and restores the
    // zone at the end of the test.
    ZoneScope zone("IST-5:30");
    const QDateTime utc(QDate(2026, 1, 2), QTime(3, 10), QTimeZone::utc());
    show(MessageListContext::Kind::contact,
         {text("a", QStringLiteral("早"), false, utc), text("b", QStringLiteral("早"), true, utc)});
    EXPECT_EQ(nameOf(0), QStringLiteral("李雷, 08:40: 早"));
    EXPECT_EQ(nameOf(1), QStringLiteral("韩梅梅, 08:40: 早"));
}

// ---- Anchoring ----

struct AnchorCase {
    const char* name;
    // Says where the reader stands before the change and thereby which promise is checked: staying
    // at the end, or keeping the same message at the same pixel.
    bool atEnd;
    // Receives the test's own list by reference, edits it and must hand it to the view itself. The
    // resizing cases leave the list alone.
    std::function<void(MessageListView&, QList<DesktopMessage>&)> change;
};

TEST_F(MessageListViewTest, TheReaderStaysWhereTheyWere) {
    const QList<AnchorCase> cases = {
        {"append at the end", true,
         [](MessageListView& v, QList<DesktopMessage>& m) {
             m.append(history(3, QStringLiteral("new")));
             v.setMessages(m);
         }},
        {"append while reading", false,
         [](MessageListView& v, QList<DesktopMessage>& m) {
             m.append(history(5, QStringLiteral("new")));
             v.setMessages(m);
         }},
        {"older history arrives", false,
         [](MessageListView& v, QList<DesktopMessage>& m) {
             // Forty messages come in above, so the reader's message moves from, say, index 150 to
             // 190. Only its id still finds it.
             m = history(40, QStringLiteral("old")) + m;
             v.setMessages(m);
         }},
        {"a message above is deleted", false,
         [](MessageListView& v, QList<DesktopMessage>& m) {
             // Index 2 is far above the middle of the list, so the total height above the reader
             // shrinks by one message.
             m.removeAt(2);
             v.setMessages(m);
         }},
        {"the window narrows", false,
         [](MessageListView& v, QList<DesktopMessage>&) {
             // Narrower bubbles wrap into more lines, so heights change above the reader as well
             // as below.
             v.resize(430, 560);
         }},
        {"the window widens", false,
         [](MessageListView& v, QList<DesktopMessage>&) {
             v.resize(1100, 600);
         }},
        {"the window narrows at the end", true,
         [](MessageListView& v, QList<DesktopMessage>&) {
             v.resize(430, 500);
         }},
    };
    for (const AnchorCase& c : cases) {
        SCOPED_TRACE(c.name);
        view->resize(720, 560);
        // Each case uses the same ids. Without emptying the list first, the view would keep the
        // reading position of the previous case and the check for being at the end would fail.
        view->setMessages({});
        QList<DesktopMessage> messages = history(300);
        show(MessageListContext::Kind::contact, messages);
        ASSERT_TRUE(view->isAtEnd());
        if (!c.atEnd) {
            // Half of the scroll range leaves plenty of messages on both sides of the reader.
            view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 2);
            ASSERT_FALSE(view->isAtEnd());
        }
        const int first = firstVisible();
        ASSERT_GE(first, 0);
        const QString id = view->message(first).id;
        // The exact pixel offset is kept, not just the message, and is often negative because the
        // first message may be partly scrolled off.
        const int top = view->itemRect(first).top();
        c.change(*view, messages);
        QApplication::processEvents();
        if (c.atEnd) {
            EXPECT_TRUE(view->isAtEnd());
            // Being at the end must also be true of the geometry: the last bubble lies fully above
            // the lower edge.
            EXPECT_LE(view->itemRect(view->count() - 1).bottom(), view->viewport()->height());
        } else {
            EXPECT_FALSE(view->isAtEnd());
            // Looked up by id because insertion or removal above shifts the index. The comparison
            // is exact, to the pixel.
            EXPECT_EQ(view->itemRect(indexOf(id)).top(), top);
        }
    }
}

TEST_F(MessageListViewTest, ScrollingUpThroughEstimatesNeverJumps) {
    show(MessageListContext::Kind::contact, history(400));
    QScrollBar* bar = view->verticalScrollBar();
    // At most 40 steps of 150 pixels, 6000 in all, or fewer if the top comes first.
    for (int step = 0; step < 40 && bar->value() > 0; ++step) {
        const int first = firstVisible();
        const QString id = view->message(first).id;
        const int top = view->itemRect(first).top();
        // The step is judged by how far a message moves on screen, not by the value of the scroll
        // bar.
        bar->setValue(bar->value() - 150);
        // At the top a step may be cut short: from 90 only 90 pixels are left. That last step is
        // counted as a full 150 and so cannot fail.
        const int moved = bar->value() == 0 ? 150 : view->itemRect(indexOf(id)).top() - top;
        // The rows laid out on the way keep the reader's message where the step put it.
        EXPECT_EQ(moved, 150) << "step " << step;
        if (bar->value() == 0) {
            break;
        }
    }
}

// ---- Keyboard ----

TEST_F(MessageListViewTest, TheKeyboardWalksTheMessagesAndOpensThem) {
    QList<DesktopMessage> messages = history(80);
    // Makes 81 messages in all, so the last one, the location, has index 80.
    messages.append(text("loc", kLocation));
    show(MessageListContext::Kind::contact, messages);
    view->setFocus();
    QSignalSpy located(view.get(), &MessageListView::locationOpened);
    QTest::keyClick(view.get(), Qt::Key_Up);
    // With no current message yet, the first Up lands on the last message instead of the one
    // before it.
    EXPECT_EQ(view->currentIndex(), 80);
    QTest::keyClick(view.get(), Qt::Key_Return);
    // Return does for the current message what a click on its bubble does.
    EXPECT_EQ(located.size(), 1);
    for (int i = 0; i < 30; ++i) {
        QTest::keyClick(view.get(), Qt::Key_Up);
    }
    // Thirty steps up from 80. Message 50 is a short text (50 % 3 is 2, 50 % 11 is 6), so its
    // whole bubble fits in the viewport, as the next check demands.
    EXPECT_EQ(view->currentIndex(), 50);
    EXPECT_TRUE(view->viewport()->rect().contains(view->itemRect(50)));
    QTest::keyClick(view.get(), Qt::Key_Down);
    EXPECT_EQ(view->currentIndex(), 51);
    QTest::keyClick(view.get(), Qt::Key_Menu);
    // The keyboard opens the same named menu as the pointer, here for the current message.
    QMenu* menu = view->findChild<QMenu*>(QStringLiteral("message-context-menu"));
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());
    menu->close();
}

// ---- Screen readers ----

TEST_F(MessageListViewTest, AScreenReaderFindsEveryMessageByItsSenderTimeAndText) {
    const QString bob = QStringLiteral("0x") + QString(40, QLatin1Char('b'));
    const QString file = attachment(QStringLiteral("合同.pdf"), QStringLiteral("application/pdf"));
    show(MessageListContext::Kind::group,
         {fromMember("a", QStringLiteral("明天见 [[TAVELIN_EMOJI:1f44d]]"), bob, "Bob"),
          notice("n", QStringLiteral("Carol 加入群聊")), text("b", file, true),
          fromMember("c", kLocation, bob, "Bob")});
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view.get());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    ASSERT_EQ(list->childCount(), 4);
    // Taken from the machine's own zone, so the expected names are right wherever the test runs.
    const QString time = kNoon.toLocalTime().toString(QStringLiteral("HH:mm"));
    // The emoji marker is spoken as the character it stands for, not as its raw text. Files and
    // locations below get a bracketed kind before their name.
    EXPECT_EQ(nameOf(0), QStringLiteral("Bob, %1: 明天见 👍").arg(time));
    // A notice has neither sender nor time in its name, and its role is plain text instead of a
    // list item.
    EXPECT_EQ(nameOf(1), QStringLiteral("Carol 加入群聊"));
    EXPECT_EQ(nameOf(2), QStringLiteral("韩梅梅, %1: [文件] 合同.pdf").arg(time));
    EXPECT_EQ(nameOf(3), QStringLiteral("Bob, %1: [位置] 外滩观景台").arg(time));
    EXPECT_EQ(list->child(1)->role(), QAccessible::StaticText);
    EXPECT_EQ(list->child(0)->role(), QAccessible::ListItem);
    // Accessibility rectangles are in screen coordinates, so the viewport's bubble rectangle has
    // to be mapped before comparing.
    EXPECT_EQ(list->child(2)->rect(),
              QRect(view->viewport()->mapToGlobal(view->itemRect(2).topLeft()),
                    view->itemRect(2).size()));
    EXPECT_EQ(list->indexOfChild(list->child(3)), 3);

    view->setFocus();
    view->setCurrentIndex(2);
    // Focus shows on the item of the current message, so it needs both the focused view and the
    // current index set above.
    EXPECT_TRUE(list->child(2)->state().focused);
    EXPECT_FALSE(list->child(0)->state().focused);
    // An item whose message went away is no longer valid; the others follow their messages.
    QAccessibleInterface* gone = list->child(0);
    // Both items are fetched before the change, so the list has live items for a message that
    // leaves and for one that only moves.
    QAccessibleInterface* moved = list->child(3);
    view->setMessages({notice("n", QStringLiteral("Carol 加入群聊")), text("b", file, true),
                       fromMember("c", kLocation, bob, "Bob")});
    EXPECT_EQ(list->childCount(), 3);
    // The item obtained as child 3 now reports 2: it is tied to its message and not to its
    // position.
    EXPECT_EQ(list->indexOfChild(moved), 2);
    Q_UNUSED(gone);
}

// ---- Selection ----

TEST_F(MessageListViewTest, DraggingInsideABubbleSelectsCharactersAndBeyondItWholeMessages) {
    show(MessageListContext::Kind::contact,
         {text("a", QStringLiteral("Hello brave world")), text("b", QStringLiteral("第二条"), true),
          text("c", QStringLiteral("第三条"))});
    QFont body = view->font();
    // The test rebuilds the painted text's geometry: 14 pixel type, starting 14 pixels from the
    // bubble's left edge and 10 below its top. If the view's font size or padding changes, these
    // numbers must change with it.
    body.setPixelSize(14);
    const QFontMetricsF metrics(body);
    const QRect bubble = view->itemRect(0);
    // Aims inside the first line: with the bubble at 20 and a line height of 20, the pointer is at
    // 20 + 10 + 14 = 44.
    const int line = bubble.top() + 10 + int(metrics.height() * 0.7);
    const int left = bubble.left() + 14;
    const QPoint from(left + qRound(metrics.horizontalAdvance(QStringLiteral("Hello "))), line);
    // The two points lie after 6 and after 11 characters, so the drag covers exactly characters 6
    // to 10, the word "brave".
    const QPoint to(left + qRound(metrics.horizontalAdvance(QStringLiteral("Hello brave"))), line);

    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, from);
    // A small step comes before the long one, as in a real drag. The selection ends where the
    // pointer ends, so the step leaves no trace in it.
    QTest::mouseMove(view->viewport(), from + QPoint(8, 0));
    QTest::mouseMove(view->viewport(), to);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, to);
    EXPECT_EQ(view->selectedText(), QStringLiteral("brave"));
    // The mouse events go to the viewport but the key goes to the view, which handles the copying.
    QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("brave"));

    const QPoint third = view->itemRect(2).center();
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, from);
    QTest::mouseMove(view->viewport(), from + QPoint(0, 12));
    QTest::mouseMove(view->viewport(), third);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, third);
    const QString time = kNoon.toLocalTime().toString(QStringLiteral("HH:mm"));
    // The drag began in the middle of the first text, yet that text is taken whole. Each message
    // gets a line with sender and time, and an empty line parts them. arg() fills in all three
    // places at once because they share one number.
    EXPECT_EQ(view->selectedText(), QStringLiteral("李雷, [%1]\nHello brave world\n\n"
                                                   "韩梅梅, [%1]\n第二条\n\n"
                                                   "李雷, [%1]\n第三条")
                                        .arg(time));

    // A double click takes the word under the pointer; a plain click clears the selection.
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, to - QPoint(10, 0));
    // The pointer was 10 pixels left of the end of "brave", so inside the word.
    EXPECT_EQ(view->selectedText(), QStringLiteral("brave"));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, third);
    EXPECT_EQ(view->selectedText(), QString());
}

// ---- Pictures ----

TEST_F(MessageListViewTest, Screens) {
    view->resize(720, 1010);
    const QString bob = QStringLiteral("0x") + QString(40, QLatin1Char('b'));
    show(MessageListContext::Kind::contact,
         {text("1", QStringLiteral("晚上一起吃饭吗？我知道一家新开的川菜馆，评价很不错。")),
          text("2", QStringLiteral("好啊 😀 几点？"), true), text("3", QStringLiteral("😂😂"), false),
          text("4", attachment(QStringLiteral("菜单.jpg"), QStringLiteral("image/jpeg")), true),
          text("5", attachment(QStringLiteral("2026 年度预算（终稿）.xlsx"),
                               QStringLiteral("application/vnd.ms-excel"))),
          text("6", kLocation), text("7", groupCall(true, kFuture)),
          text("8", groupCall(false, kPast), true)});
    view->scrollToEnd(false);
    test::saveScreenshot(view.get(), QStringLiteral("message-list-direct"));
    show(MessageListContext::Kind::group,
         {fromMember("1", QStringLiteral("大家周六早上八点在地铁站集合"), bob,
                     QStringLiteral("Bob")),
          notice("n", QStringLiteral("Carol 加入群聊")),
          fromMember("2", QStringLiteral("收到 👍"), "0xc", QStringLiteral("Carol")),
          text("3", QStringLiteral("我带水和零食"), true),
          fromMember("4", QStringLiteral("一位名字非常非常非常非常非常非常非常非常长的群成员"),
                     "0xd",
                     QStringLiteral("一位名字非常非常非常非常非常非常非常非常非常非常非常非常非常非"
                                    "常非常非常非常非常非常长的群成员"))});
    // The second picture is taken with a current message and keyboard focus, so that state is
    // drawn too.
    view->setCurrentIndex(2);
    view->setFocus();
    test::saveScreenshot(view.get(), QStringLiteral("message-list-group"));
}

// ---- Avatar ----

TEST(DesktopMessageAvatarTest, ShowsTheGivenPictureElseTheIconAndNamesItsOwner) {
    QImage red(40, 40, QImage::Format_RGB32);
    red.fill(Qt::red);
    // The picture is encoded into memory, since the avatar takes the bytes of an image file and
    // not a QImage.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "PNG");
    struct Case {
        const char* name;
        QString owner;
        QByteArray bytes;
        QString label;
        QColor edge; // just inside the circle, clear of the icon
    };
    const QList<Case> cases = {
        {"picture", QStringLiteral("张三"), png, QStringLiteral("张三的头像"), Qt::red},
        {"no picture",
         QStringLiteral("张三"),
         {},
         QStringLiteral("张三的头像"),
         QColor(0xE8, 0xEA, 0xE9)},
        {"blank name",
         QStringLiteral("  "),
         {},
         QStringLiteral("用户的头像"),
         QColor(0xE8, 0xEA, 0xE9)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The address is plain words that cannot be loaded, so what is drawn depends on the bytes
        // alone. The last row shows that a name of blanks counts as no name and gets the general
        // label.
        DesktopMessageAvatar avatar(c.owner, c.bytes, QStringLiteral("not a picture address"));
        EXPECT_EQ(avatar.size(), QSize(36, 36));
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&avatar);
        EXPECT_EQ(face->text(QAccessible::Name), c.label);
        const QImage shot = avatar.grab().toImage();
        // grab() works in device pixels, so the point is relative to the image's size: (18, 3) for
        // 36 pixels, (36, 6) on a screen with twice the density.
        const QPoint edge(shot.width() / 2, shot.height() / 12);
        // Comparing rgb() values keeps to 8 bits a channel and ignores how each QColor was built.
        EXPECT_EQ(shot.pixelColor(edge).rgb(), c.edge.rgb());
    }
}

// ---- Mention text ----

TEST(MentionTextTest, HandlesOfFourToThirtyTwoCharactersAreMentions) {
    struct Case {
        QString text;
        // Each span is a piece of text and whether it is a mention. In every row the pieces joined
        // together give back the input, so no character is lost.
        QList<MentionSpan> spans;
    };
    // The rows mark the limits: three characters are too few, and of forty only the first 32
    // belong to the mention while 8 follow as plain text. A failed handle stays joined to the text
    // before it, and an empty text gives one empty span, not none.
    const QList<Case> cases = {
        {"@abc", {{"@abc", false}}},
        {"@abcd", {{"@abcd", true}}},
        {"hi @user_1 and @ab!", {{"hi ", false}, {"@user_1", true}, {" and @ab!", false}}},
        {"@Ab_9@wxyz", {{"@Ab_9", true}, {"@wxyz", true}}},
        {"@" + QString(40, QLatin1Char('x')),
         {{"@" + QString(32, QLatin1Char('x')), true}, {QString(8, QLatin1Char('x')), false}}},
        {"", {{"", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(mentionSpans(c.text), c.spans);
    }
}

TEST(MentionTextTest, ActivatesAHandleAndNeverReadsTheTextAsMarkup) {
    MentionText text(QStringLiteral("<b>注意</b> @alice_w 看一下"));
    QSignalSpy activated(&text, &MentionText::mentionActivated);
    text.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&text));
    // With a mention present the label holds markup, so the user's own angle brackets must arrive
    // escaped or they would be read as tags.
    EXPECT_TRUE(text.label()->text().contains(QStringLiteral("&lt;b&gt;")));
    EXPECT_FALSE(text.label()->text().contains(QStringLiteral("<b>")));
    text.label()->setFocus();
    // Tab moves from the label to the link within it and Return activates that link, so mentions
    // can be reached without a mouse.
    QTest::keyClick(text.label(), Qt::Key_Tab);
    QTest::keyClick(text.label(), Qt::Key_Return);
    ASSERT_EQ(activated.size(), 1);
    // The signal's text keeps the leading @ sign.
    EXPECT_EQ(activated[0][0].toString(), QStringLiteral("@alice_w"));

    // "@abc" is too short for a mention, so the label stays in plain text mode and shows the
    // brackets as they are. Escaping them here would put the entities on screen.
    MentionText plain(QStringLiteral("<i>@abc</i>"));
    EXPECT_EQ(plain.label()->textFormat(), Qt::PlainText);
    EXPECT_EQ(plain.label()->text(), QStringLiteral("<i>@abc</i>"));
}

} // namespace
