/*
 * Feeds JSON and marker texts to the record types and checks how strict each one is: absent keys
 * take defaults, some odd values are dropped or replaced, and other wrong types end in
 * FormatError. Small helpers wrap the inputs, so a case shows just the part that matters, and
 * table loops print the input or name that failed. Further tests pin the exact text that records
 * write and read it back, because key order and optional keys are part of the format. No state is
 * shared between the tests.
 */
#include "core/errors.hpp"
#include "data/models.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace tav;
using json::Json;

namespace {

// Takes any JSON value, arrays included. Malformed text throws the JSON library's own exception
// and not FormatError, so the literals passed in must be well formed for a test to reach the
// record's own checks.
Json object(const char* text) {
    return Json::parse(text);
}

QString attachmentMarker(const char* inside) {
    return QStringLiteral("[[TAVELIN_ATTACHMENT:") + QString::fromUtf8(inside) +
           QStringLiteral("]]");
}

// Takes a std::string because some bodies are put together at run time from long names.
QString locationMarker(const std::string& inside) {
    return QStringLiteral("[[TAVELIN_LOCATION:") + QString::fromStdString(inside) +
           QStringLiteral("]]");
}

} // namespace

TEST(Records, AbsentKeysTakeTheirDefaults) {
    // A missing time becomes the current moment. Reading the clock before and after the parse
    // gives bounds that hold however long the parse takes.
    const QDateTime before = QDateTime::currentDateTime();
    const ChatEntry entry = ChatEntry::fromJson(object(R"({"message_id":"m1"})"));
    const QDateTime after = QDateTime::currentDateTime();
    EXPECT_EQ(entry.messageId(), "m1");
    EXPECT_EQ(entry.text(), "");
    EXPECT_FALSE(entry.fromMe());
    EXPECT_GE(entry.sentAt(), before);
    EXPECT_LE(entry.sentAt(), after);

    // Fractions are cut off, not rounded: 12.9 gives 12.
    const ChatAttachment attachment = ChatAttachment::fromJson(object(R"({"size":12.9})"));
    EXPECT_EQ(attachment.size(), 12);
    EXPECT_EQ(attachment.name(), "文件");
    EXPECT_EQ(attachment.mimeType(), "application/octet-stream");
    EXPECT_FALSE(attachment.durationMs());
    EXPECT_FALSE(ChatAttachment::tryParse(attachment.encode())) << "a marker needs a url";

    // An explicit null is treated like an absent name.
    const ChatGroup group = ChatGroup::fromJson(object(R"({"name":null})"));
    EXPECT_EQ(group.name(), "未命名群聊");
    EXPECT_EQ(group.joinPolicy(), "invite_only");
    EXPECT_EQ(group.searchVisibility(), "hidden");
    EXPECT_EQ(group.role(), "member");

    const ChatGroupMember member = ChatGroupMember::fromJson(object("{}"));
    EXPECT_EQ(member.role(), "member");
    EXPECT_EQ(member.status(), "active");
    EXPECT_FALSE(member.isMuted());

    EXPECT_EQ(ExternalConversation::fromJson(object("{}")).visitorName(), "网页访客");
    EXPECT_EQ(ExternalLinkSummary::fromJson(object("{}")).label(), "外链聊天");
    EXPECT_EQ(MediaSignal::fromJson(object("{}")).kind(), "audio");
    EXPECT_EQ(MutualGroupSummary::fromJson(object("{}")).name(), "未命名群聊");

    const SupportServerMessage support = SupportServerMessage::fromJson(object("{}"));
    EXPECT_EQ(support.sender(), "system");
    // Checks the time zone and not the moment: the default has to be UTC already, without a
    // conversion by the caller.
    EXPECT_EQ(support.createdAt().timeSpec(), Qt::UTC);

    // Only the visitor's name has a default here. The call object itself is required, as the test
    // of wrong types shows.
    const ExternalCallState call = ExternalCallState::fromJson(
        object(R"({"call":{"room":"r","kind":"direct","video":false,"service_url":"https://n",
                   "expires_at":"2024-05-01T08:30:00Z"}})"));
    EXPECT_EQ(call.visitorName(), "匿名用户");
    EXPECT_EQ(call.call().room(), "r");

    const AppUpdateInfo update = AppUpdateInfo::fromJson(object(R"({"version":"1.2.0"})"));
    EXPECT_EQ(update.version(), "1.2.0");
    EXPECT_FALSE(update.releaseNotes());
}

TEST(Records, ToleratedValuesAreDroppedOrDefaulted) {
    // Values that are no texts are skipped inside the list and the others keep their order. A list
    // field that is no array at all fails the parse instead.
    const GroupChatEntry entry = GroupChatEntry::fromJson(
        object(R"({"mentioned_account_ids":["0xa",1,null,"0xb"],"sent_at":"yesterday"})"));
    EXPECT_EQ(entry.mentionedAccountIds(), (QStringList{"0xa", "0xb"}));
    EXPECT_TRUE(entry.sentAt().isValid()) << "an unparseable time gives now";

    // "g2" and 7 are no objects and are dropped, which leaves one group. Its count 3.7 is cut to
    // 3, and 08:30 at +02:00 becomes 06:30 UTC.
    const UserProfile profile = UserProfile::fromJson(
        object(R"({"mutual_groups":[{"group_id":"g","member_count":3.7},"g2",7],
                   "last_active_at":"2024-05-01T08:30:00+02:00","online":true})"));
    ASSERT_EQ(profile.mutualGroups().size(), 1);
    EXPECT_EQ(profile.mutualGroups()[0].memberCount(), 3);
    EXPECT_EQ(json::toIsoUtc(*profile.lastActiveAt()), "2024-05-01T06:30:00.000Z");
    EXPECT_TRUE(profile.online());

    // A key record is only taken from an object; any other value is ignored.
    EXPECT_FALSE(
        ChatAttachment::fromJson(object(R"({"url":"u","encryption":"plain"})")).encryption());
    EXPECT_NO_THROW(NodeInfo::fromJson(object(R"({"capabilities":"all","node_domain":"n"})")));
    // An unreadable time text is tolerated here, while a number in the same field fails the parse.
    EXPECT_NO_THROW(ContactSummary::fromJson(object(R"({"established_at":"not a time"})")));

    // The same moment is used to write muted_until and to ask isMuted, so the clock cannot move
    // between the two. The bounds lie 60 seconds to either side.
    const auto now = QDateTime::currentDateTimeUtc();
    const auto muted = [&](qint64 seconds) {
        const QString until = json::toIsoUtc(now.addSecs(seconds));
        return ChatGroupMember::fromJson(Json{{"muted_until", json::toStd(until)}}).isMuted(now);
    };
    EXPECT_TRUE(muted(60));
    EXPECT_FALSE(muted(-60));
}

TEST(Records, WrongTypesFailTheParse) {
    struct Case {
        const char* name;
        // Held as a function so that the parse runs inside EXPECT_THROW; parsing while the table
        // is built would throw outside it.
        std::function<void()> parse;
    };
    const Case cases[] = {
        {"ChatEntry text",
         [] {
             ChatEntry::fromJson(object(R"({"text":5})"));
         }},
        {"ChatEntry from_me text",
         [] {
             // The text "true" is not converted to a boolean.
             ChatEntry::fromJson(object(R"({"from_me":"true"})"));
         }},
        {"ChatEntry array",
         [] {
             ChatEntry::fromJson(object("[]"));
         }},
        {"GroupChatEntry mentions",
         [] {
             GroupChatEntry::fromJson(object(R"({"mentioned_account_ids":"0xa"})"));
         }},
        {"ChatAttachment size",
         [] {
             ChatAttachment::fromJson(object(R"({"size":"12"})"));
         }},
        {"ChatAttachment bad key record",
         [] {
             // Once the value is an object it has to be a valid key record. A value of another
             // type, such as the text "plain", is ignored instead.
             ChatAttachment::fromJson(object(R"({"encryption":{"v":3,"k":"a","n":"b"}})"));
         }},
        {"ChatGroup checked number",
         [] {
             ChatGroup::fromJson(object(R"({"state_version":"3"})"));
         }},
        {"ChatGroup checked text",
         [] {
             ChatGroup::fromJson(object(R"({"avatar_url":1})"));
         }},
        {"UserProfile mutual_groups",
         [] {
             UserProfile::fromJson(object(R"({"mutual_groups":{}})"));
         }},
        {"ContactSummary established_at",
         [] {
             ContactSummary::fromJson(object(R"({"established_at":1})"));
         }},
        {"ContactIdentity unpadded key",
         [] {
             // One byte needs "QQ==" here: this field insists on padding, while the payload of a
             // MediaSignal does not.
             ContactIdentity::fromJson(object(R"({"root_public_key":"QQ"})"));
         }},
        {"ContactIdentity account_id",
         [] {
             ContactIdentity::fromJson(object(R"({"account_id":false})"));
         }},
        {"FriendRequestSummary created_at",
         [] {
             FriendRequestSummary::fromJson(object(R"({"created_at":17})"));
         }},
        {"MailboxMessage ciphertext",
         [] {
             MailboxMessage::fromJson(object(R"({"ciphertext":"not base64!"})"));
         }},
        {"MediaSignal checked target",
         [] {
             // A MediaSignal is strict about its target even though a bad payload never fails its
             // parse.
             MediaSignal::fromJson(object(R"({"target_device_id":2})"));
         }},
        {"NodeInfo node_id",
         [] {
             NodeInfo::fromJson(object(R"({"node_id":1})"));
         }},
        {"AppUpdateInfo version",
         [] {
             AppUpdateInfo::fromJson(object(R"({"version":2})"));
         }},
        {"ExternalCallState without call",
         [] {
             ExternalCallState::fromJson(object(R"({"state":"ringing"})"));
         }},
        {"ExternalChatMessage expires_at",
         [] {
             ExternalChatMessage::fromJson(object(R"({"expires_at":[]})"));
         }},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(c.parse(), FormatError) << c.name;
    }
}

TEST(Records, PaddedBase64FieldsAcceptBothAlphabets) {
    struct Case {
        const char* value;
        QByteArray bytes;
    };
    // Worked example: +, / and 8 stand for 62, 63 and 60, or 111110 111111 111100 in bits. The
    // first 16 bits are fb ff, and the last two are filler. The characters - and _ take the same
    // two values in the URL-safe alphabet.
    const Case cases[] = {
        {"+/8=", QByteArray::fromHex("fbff")},
        {"-_8=", QByteArray::fromHex("fbff")},
        {"QUJD", "ABC"},
        {"", {}},
    };
    for (const auto& c : cases) {
        // One input serves both types, since each reads its own key and passes over the other's.
        const Json input{{"ciphertext", c.value}, {"root_public_key", c.value}};
        EXPECT_EQ(MailboxMessage::fromJson(input).ciphertext(), c.bytes) << c.value;
        EXPECT_EQ(ContactIdentity::fromJson(input).rootPublicKey(), c.bytes) << c.value;
    }
    // A null key gives empty bytes, just as the empty text does.
    EXPECT_TRUE(
        ContactIdentity::fromJson(object(R"({"root_public_key":null})")).rootPublicKey().isEmpty());
}

TEST(Records, MediaSignalPayloadNeverFailsTheParse) {
    struct Case {
        Json value;
        QByteArray bytes;
    };
    // In "QUJDRA" the first four characters give "ABC" and "RA" gives "D" without its two padding
    // signs. Wrong types, null and undecodable text all end as empty bytes, so a caller cannot
    // tell a missing payload from an unreadable one.
    const Case cases[] = {
        {"-_8", QByteArray::fromHex("fbff")},  // URL-safe without padding
        {"+/8=", QByteArray::fromHex("fbff")}, // standard with padding
        {"QUJDRA", "ABCD"},                    // both alphabets, unpadded
        {42, {}},
        {"", {}},
        {"not base64!", {}},
        {nullptr, {}},
    };
    for (const auto& c : cases) {
        const Json input{{"encrypted_payload", c.value}};
        EXPECT_EQ(MediaSignal::fromJson(input).encryptedPayload(), c.bytes) << c.value.dump();
    }
}

TEST(Records, CallRoomReservationIsStrict) {
    const Json valid = object(R"({"room":"tavelin-ab","kind":"group","video":true,
        "service_url":"https://meet.example","expires_at":"2024-05-01T08:30:00Z"})");
    const CallRoomReservation room = CallRoomReservation::fromJson(valid);
    EXPECT_EQ(room.room(), "tavelin-ab");
    EXPECT_EQ(room.kind(), "group");
    EXPECT_TRUE(room.video());
    EXPECT_EQ(json::toIsoUtc(room.expiresAt()), "2024-05-01T08:30:00.000Z");

    // Each pair damages one member of an otherwise valid room. Null is refused as well, so no
    // member tried here falls back to a default.
    const std::pair<const char*, Json> broken[] = {
        {"video", "true"}, {"video", nullptr},     {"room", 7},
        {"kind", nullptr}, {"expires_at", "soon"}, {"service_url", 1},
    };
    for (const auto& [key, value] : broken) {
        // A fresh copy each round, so that damage from one case does not carry over into the next.
        Json input = valid;
        input[key] = value;
        // Written out because the message matters too, and EXPECT_THROW checks only the type.
        // ADD_FAILURE reports a parse that succeeds and lets the loop go on.
        try {
            CallRoomReservation::fromJson(input);
            ADD_FAILURE() << key << " = " << value.dump() << " was accepted";
        } catch (const FormatError& error) {
            EXPECT_EQ(error.message(), "通话房间资料不完整") << key;
        }
    }
    // Leaving a key out is a different case from setting it to null, and it has to fail too.
    Json withoutServiceUrl = valid;
    withoutServiceUrl.erase("service_url");
    EXPECT_THROW(CallRoomReservation::fromJson(withoutServiceUrl), FormatError);
    EXPECT_THROW(CallRoomReservation::fromJson(Json::array()), FormatError);
}

TEST(Records, AttachmentMarker) {
    const ChatAttachment attachment({
        .name = QStringLiteral("语音.m4a"),
        .url = QStringLiteral("https://node.example/uploads/ab"),
        .mimeType = QStringLiteral("audio/mp4"),
        .size = 3,
        .durationMs = 1500,
        .encryption = ChatAttachmentEncryption::symmetric(QStringLiteral("K"), QStringLiteral("N")),
    });
    // The exact text is compared: key order, unescaped Chinese characters and the optional
    // duration and key record at the end.
    const QString marker = attachment.encode();
    EXPECT_EQ(marker, QString::fromUtf8(
                          R"([[TAVELIN_ATTACHMENT:{"name":"语音.m4a","url":"https://node.example/)"
                          R"(uploads/ab","mime_type":"audio/mp4","size":3,"duration_ms":1500,)"
                          R"("encryption":{"v":2,"k":"K","n":"N"}}]])"));
    EXPECT_EQ(ChatAttachment::tryParse(marker), attachment);
    EXPECT_TRUE(attachment.isAudio());
    EXPECT_FALSE(attachment.isImage());

    const ChatAttachment plain(
        {.url = QStringLiteral("u"), .mimeType = QStringLiteral("Image/png")});
    // An unset duration or key record is left out altogether, while the default name and a size of
    // 0 are written.
    EXPECT_EQ(plain.encode(),
              attachmentMarker(R"({"name":"文件","url":"u","mime_type":"Image/png","size":0})"));
    EXPECT_FALSE(plain.isImage()) << "the media type prefix is case-sensitive";

    // The marker must be the whole text, so a single space before or after it is enough to refuse
    // it. A bad key record inside, here version 1 without visitor_id, makes tryParse return
    // nothing and does not throw.
    const QString notMarkers[] = {
        marker + u' ',
        u' ' + marker,
        attachmentMarker(R"(["url"])"),
        attachmentMarker(R"({"url":"u")"),
        attachmentMarker(R"({"url":7})"),
        attachmentMarker(R"({"url":"u","encryption":{"v":1,"p":"P","n":"N"}})"),
        QStringLiteral("[[TAVELIN_ATTACHMENT:]]"),
        QStringLiteral("[[TAVELIN_ATTACHMENT:]"),
    };
    for (const QString& text : notMarkers) {
        EXPECT_FALSE(ChatAttachment::tryParse(text)) << text.toStdString();
    }

    // The message stores only its text; the attachment is obtained from the marker in it, for own
    // chats and visitor messages alike.
    const ChatEntry entry({.text = marker, .sentAt = QDateTime::currentDateTime()});
    EXPECT_EQ(entry.attachment(), attachment);
    const ExternalChatMessage visitorMessage =
        ExternalChatMessage::fromJson(Json{{"text", json::toStd(marker)}});
    EXPECT_EQ(visitorMessage.attachment(), attachment);
}

TEST(Records, LocationMarker) {
    // The expected texts default to empty, so refused cases can leave them out and an accepted
    // case without a detail expects an empty one.
    struct Case {
        std::string inside;
        bool parses;
        const char* label = "";
        const char* displayName = "";
        const char* displayDetail = "";
    };
    // These must outlive the table, which keeps a plain pointer to the characters of name120.
    const std::string name120(120, 'n');
    const std::string name121(121, 'n');
    // The limits themselves are valid: 90 and -180 parse, 90.0001 and 180.5 do not. Numbers given
    // as text or boolean are refused, and so is 1e400, which no double can hold.
    const Case cases[] = {
        {R"({"lat":90,"lon":-180})", true, "位置", "位置"},
        {R"({"lat":90.0001,"lon":0})", false},
        {R"({"lat":0,"lon":180.5})", false},
        {R"({"lat":"1","lon":2})", false},
        {R"({"lat":true,"lon":2})", false},
        {R"({"lon":2})", false},
        {R"({"lat":1e400,"lon":2})", false},
        {R"(["lat",1])", false},
        {R"({"lat":1,"lon":2,"name":")" + name121 + R"("})", true, "位置", "位置"},
        {R"({"lat":1,"lon":2,"name":")" + name120 + R"("})", true, name120.c_str(),
         name120.c_str()},
        {R"({"lat":1,"lon":2,"address":"地图中心位置 31.2304, 121.4737"})", true, "位置", "位置"},
        {R"({"lat":1,"lon":2,"address":" 上海市黄浦区 ","name":"  "})", true, "上海市黄浦区",
         "上海市黄浦区"},
        {R"({"lat":1,"lon":2,"name":" 外滩 ","detail":" 中山东一路 "})", true, "外滩 中山东一路",
         "外滩", "中山东一路"},
        {R"({"lat":1,"lon":2,"name":"外滩","detail":"约 300 米"})", true, "外滩", "外滩"},
        {R"({"lat":1,"lon":2,"name":5,"address":["x"],"detail":"d"})", true, "位置", "位置", "d"},
    };
    for (const auto& c : cases) {
        const auto location = ChatLocation::tryParse(locationMarker(c.inside));
        // Stops the test on a mismatch, because the checks below dereference the result.
        ASSERT_EQ(location.has_value(), c.parses) << c.inside;
        if (!location) {
            continue;
        }
        // The name comes first, trimmed and at most 120 characters long; 121 characters count as
        // no name. Next comes the address, unless it is the map centre placeholder, and then the
        // general word. A detail joins the label only behind a real name: "外滩" and "中山东一路" give
        // "外滩 中山东一路", while "d" without a name shows only as detail. A distance such as "约 300 米"
        // is left out of both.
        EXPECT_EQ(location->label(), QString::fromUtf8(c.label)) << c.inside;
        EXPECT_EQ(location->displayName(), QString::fromUtf8(c.displayName)) << c.inside;
        EXPECT_EQ(location->displayDetail(), QString::fromUtf8(c.displayDetail)) << c.inside;
    }
    const auto edge = ChatLocation::tryParse(locationMarker(R"({"lat":90,"lon":-180})"));
    ASSERT_TRUE(edge);
    // Compared without tolerance, as 90 and 180 are exact in a double.
    EXPECT_EQ(edge->lat(), 90.0);
    EXPECT_EQ(edge->lon(), -180.0);
    EXPECT_FALSE(ChatLocation::tryParse(locationMarker(R"({"lat":1,"lon":2})") + u' '));
}

TEST(Records, GroupJoinNotice) {
    // Spaces around the name are gone from the encoded text already, not just from the label.
    const QString text =
        GroupJoinNotice(QStringLiteral("0xabc"), QStringLiteral("  小明 ")).encode();
    EXPECT_EQ(text,
              QString::fromUtf8("TAVELIN-GROUP-EVENT-V1\n"
                                R"({"type":"member_joined","account_id":"0xabc","name":"小明"})"));
    const auto parsed = GroupJoinNotice::tryParse(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->accountId(), "0xabc");
    EXPECT_EQ(parsed->label(), "小明加入群聊");
    // A name of nothing but white space counts as empty, and the label falls back to a general
    // wording.
    EXPECT_EQ(GroupJoinNotice(QStringLiteral("0xabc"), QStringLiteral(" \t ")).label(),
              "新成员加入群聊");

    // Another event type, an empty account_id and a name that is missing or no text are each
    // refused.
    const char* rejected[] = {
        R"({"type":"member_left","account_id":"0xabc","name":""})",
        R"({"type":"member_joined","account_id":"","name":"x"})",
        R"({"type":"member_joined","account_id":"0xabc"})",
        R"({"type":"member_joined","account_id":"0xabc","name":7})",
        R"(["member_joined"])",
        "not json",
    };
    for (const char* body : rejected) {
        EXPECT_FALSE(GroupJoinNotice::tryParse(QStringLiteral("TAVELIN-GROUP-EVENT-V1\n") +
                                               QString::fromUtf8(body)))
            << body;
    }
    // The version line is missing here, so the body is not recognised as an event.
    EXPECT_FALSE(GroupJoinNotice::tryParse(
        QString::fromUtf8(R"({"type":"member_joined","account_id":"0xabc","name":""})")));
}

TEST(Records, MessagesWriteTheirKeysInOrder) {
    // The input lists its keys in another order than the output, so the comparison shows that the
    // record sets the order. 10:30:00.25 at +02:00 is written as 08:30:00.250 UTC, always with
    // three decimals.
    const ChatEntry entry = ChatEntry::fromJson(object(
        R"({"sent_at":"2024-05-01T10:30:00.25+02:00","from_me":true,"text":"你好","message_id":"m"})"));
    EXPECT_EQ(json::dump(entry.toJson()),
              QString::fromUtf8(R"({"message_id":"m","text":"你好","from_me":true,)"
                                R"("sent_at":"2024-05-01T08:30:00.250Z"})")
                  .toUtf8());
    // Reading the written form back must give an equal record, so nothing may be lost through the
    // change to UTC.
    EXPECT_EQ(ChatEntry::fromJson(entry.toJson()), entry);

    const GroupChatEntry group = GroupChatEntry::fromJson(object(
        R"({"mentioned_account_ids":["0xb"],"sent_at":"2024-05-01T08:30:00Z","sender_account_id":"0xa","text":"t","message_id":"g"})"));
    EXPECT_EQ(
        json::dump(group.toJson()),
        QByteArray(R"({"message_id":"g","text":"t","sender_account_id":"0xa",)"
                   R"("sent_at":"2024-05-01T08:30:00.000Z","mentioned_account_ids":["0xb"]})"));
    EXPECT_EQ(GroupChatEntry::fromJson(group.toJson()), group);
}

TEST(Records, VisitorConversationPreview) {
    const ChatAttachment image(
        {.url = QStringLiteral("u"), .mimeType = QStringLiteral("image/png")});
    const ChatAttachment video(
        {.url = QStringLiteral("u"), .mimeType = QStringLiteral("video/mp4")});
    const ChatAttachment voice(
        {.url = QStringLiteral("u"), .mimeType = QStringLiteral("audio/ogg")});
    const ChatAttachment file({.name = QStringLiteral("报告.pdf"), .url = QStringLiteral("u")});
    // A call is recognised only with the line feed after its version line, and an attachment only
    // if its marker is the whole text. Anything else is shown as it is. Images, videos and voice
    // get a fixed label; other files add their name.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("TAVELIN-EXTERNAL-CALL-V1\n{}"), QStringLiteral("[语音通话]")},
        {QStringLiteral("TAVELIN-EXTERNAL-CALL-V1 later"),
         QStringLiteral("TAVELIN-EXTERNAL-CALL-V1 later")},
        {image.encode(), QStringLiteral("[图片]")},
        {video.encode(), QStringLiteral("[视频]")},
        {voice.encode(), QStringLiteral("[语音]")},
        {file.encode(), QStringLiteral("[文件] 报告.pdf")},
        {file.encode() + u' ', file.encode() + u' '},
        {QStringLiteral("你好"), QStringLiteral("你好")},
    };
    for (const auto& [last, preview] : cases) {
        const auto conversation =
            ExternalConversation::fromJson(Json{{"last_message", json::toStd(last)}});
        EXPECT_EQ(conversation.lastMessagePreview(), preview) << last.toStdString();
    }
}

TEST(Records, ConversationKeys) {
    // The prefix keeps the kinds apart: a contact and a group with the same id would still get
    // different keys. The support chat has no id and one fixed key.
    const std::pair<Conversation, const char*> cases[] = {
        {Conversation::support(), "support"},
        {Conversation::contact(ContactSummary::fromJson(object(R"({"account_id":"0xa"})"))),
         "contact-0xa"},
        {Conversation::group(ChatGroup::fromJson(object(R"({"group_id":"group_1"})"))),
         "group-group_1"},
        {Conversation::external(
             ExternalConversation::fromJson(object(R"({"conversation_id":"c9"})"))),
         "external-c9"},
    };
    // Matched to the cases above by index, so both lists must keep the same order and length.
    const ConversationType types[] = {ConversationType::support, ConversationType::contact,
                                      ConversationType::group, ConversationType::external};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].first.key(), cases[i].second);
        EXPECT_EQ(cases[i].first.type(), types[i]) << cases[i].second;
    }
    // Asking for the contact of another kind of conversation gives a null pointer, which callers
    // have to check.
    EXPECT_EQ(Conversation::support().contact(), nullptr);
}

TEST(Records, AttachmentKeyRecords) {
    // Accepted records are written back exactly as they came.
    const char* accepted[] = {
        R"({"v":2,"k":"K","n":"N"})",
        R"({"v":2,"k":"","n":"N"})",
        R"({"v":1,"p":"P","n":"N","visitor_id":"visitor-1"})",
    };
    for (const char* text : accepted) {
        const auto record = ChatAttachmentEncryption::fromJson(object(text));
        EXPECT_EQ(json::dump(record.toJson()), QByteArray(text));
    }
    // An empty "k" is valid in a version 2 record and is written back, but the record does not
    // count as symmetric. Callers should ask isSymmetric and not rely on the version.
    EXPECT_TRUE(ChatAttachmentEncryption::fromJson(object(accepted[0])).isSymmetric());
    EXPECT_FALSE(ChatAttachmentEncryption::fromJson(object(accepted[1])).isSymmetric());

    // The version must be the number 1 or 2; the text "2" and a missing version fail. Version 1
    // also needs visitor_id. All refusals carry the same message, so it does not tell which member
    // was wrong.
    const char* rejected[] = {
        R"({"v":3,"k":"K","n":"N"})", R"({"v":1,"p":"P","n":"N"})", R"({"v":"2","k":"K","n":"N"})",
        R"({"v":2,"k":1,"n":"N"})",   R"({"k":"K","n":"N"})",
    };
    for (const char* text : rejected) {
        try {
            ChatAttachmentEncryption::fromJson(object(text));
            ADD_FAILURE() << text << " was accepted";
        } catch (const FormatError& error) {
            EXPECT_EQ(error.message(), "加密附件格式不正确") << text;
        }
    }
}
