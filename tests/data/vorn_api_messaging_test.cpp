#include "core/errors.hpp"
#include "data/chat_attachment_crypto.hpp"
#include "data/vorn_api.hpp"
#include "data/vorn_api_test_support.hpp"
#include "support/async_test.hpp"
#include "support/canned_http_server.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tav;
using test::apiFailure;
using test::waitTask;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

struct FormPart {
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray header(QByteArrayView name) const {
        for (const auto& [key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0) {
                return value;
            }
        }
        return {};
    }
};

// The parts of a multipart/form-data request body, split by the boundary its Content-Type
// names. Empty when the request is no multipart form.
QList<FormPart> formParts(const test::CannedHttpServer::Request& request) {
    const QByteArray contentType = request.header("Content-Type").value_or(QByteArray());
    if (!contentType.startsWith("multipart/form-data;")) {
        return {};
    }
    QByteArray boundary = contentType.mid(contentType.indexOf("boundary=") + 9).trimmed();
    if (boundary.startsWith('"') && boundary.endsWith('"')) {
        boundary = boundary.mid(1, boundary.size() - 2);
    }
    const QByteArray delimiter = "--" + boundary;
    QList<FormPart> parts;
    const QByteArray& body = request.body;
    qsizetype at = body.indexOf(delimiter);
    while (at >= 0) {
        const qsizetype start = at + delimiter.size();
        if (body.mid(start, 2) == "--") {
            break; // the closing delimiter
        }
        const qsizetype next = body.indexOf("\r\n" + delimiter, start);
        if (next < 0) {
            ADD_FAILURE() << "unterminated part";
            break;
        }
        const QByteArray raw = body.mid(start + 2, next - start - 2);
        const qsizetype headEnd = raw.indexOf("\r\n\r\n");
        FormPart part;
        for (const QByteArray& line : raw.left(headEnd).split('\n')) {
            const qsizetype colon = line.indexOf(':');
            part.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        part.body = raw.mid(headEnd + 4);
        parts.append(part);
        at = next + 2;
    }
    return parts;
}

// True while this process holds `path` open.
bool fileIsOpen(const QString& path) {
    const QString target = QFileInfo(path).canonicalFilePath();
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
        if (QFileInfo(fds.filePath(fd)).symLinkTarget() == target) {
            return true;
        }
    }
    return false;
}

} // namespace

class VornApiMessaging : public VornApi {
protected:
    VornApiMessaging() { registered(); }

    // A file of `size` bytes in the test's directory; large ones are sparse.
    QString fileOf(const QString& name, qint64 size, QByteArray content = {}) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        if (!content.isEmpty()) {
            file.write(content);
        } else {
            file.resize(size);
        }
        return path;
    }

    QTemporaryDir dir;
};

TEST_F(VornApiMessaging, MailboxKeepsObjectItemsInOrder) {
    server.json("GET", "/v1/mailbox", 200,
                R"({"messages":[{"message_id":"m1","sender_account_id":"0xa","ciphertext":"AQID",)"
                R"("created_at":"2024-05-01T08:30:00Z"},5,"m",null,[],)"
                R"({"message_id":"m2","ciphertext":"-_8="}]})");
    const QList<MailboxMessage> messages = waitTask(client.mailbox());
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].messageId(), "m1");
    EXPECT_EQ(messages[0].senderAccountId(), "0xa");
    EXPECT_EQ(messages[0].ciphertext(), QByteArray("\x01\x02\x03"));
    EXPECT_EQ(messages[0].createdAt(), QDateTime(QDate(2024, 5, 1), QTime(8, 30), Qt::UTC));
    EXPECT_EQ(messages[1].messageId(), "m2");
    EXPECT_EQ(messages[1].ciphertext(), QByteArray("\xfb\xff"));
    EXPECT_EQ(last().header("Authorization"), "Bearer token-1");
    EXPECT_EQ(last().header("Accept"), "application/json");
    EXPECT_FALSE(last().header("Content-Type"));

    for (const char* body : {"{}", "[]", R"({"messages":null})", R"({"messages":{}})", "<html>"}) {
        server.json("GET", "/v1/mailbox", 200, body);
        EXPECT_EQ(apiFailure(client.mailbox()), "私聊消息格式不正确") << body;
    }
    // A malformed item fails the whole answer rather than being passed on half-read.
    server.json("GET", "/v1/mailbox", 200, R"({"messages":[{"ciphertext":"***"}]})");
    EXPECT_THROW(waitTask(client.mailbox()), FormatError);
}

TEST_F(VornApiMessaging, AckAndSendAcceptOnlyTheirStatus) {
    server.json("POST", "/v1/mailbox/m%2F1%20x/ack", 204, "");
    waitTask(client.ackMailboxMessage(QStringLiteral("m/1 x")));
    EXPECT_EQ(last().method, "POST");
    EXPECT_EQ(last().body, "");
    EXPECT_EQ(last().header("Authorization"), "Bearer token-1");
    EXPECT_FALSE(last().header("Content-Type"));
    EXPECT_THROW(waitTask(client.ackMailboxMessage(QStringLiteral(".."))), FormatError);

    server.json("POST", "/v1/messages", 202, "");
    waitTask(client.sendMailboxMessage(QByteArray("\xfb\xff\xfe\x00", 4), "dm-1", "0xb", "dev-1"));
    EXPECT_EQ(last().header("Content-Type"), "application/json");
    EXPECT_EQ(last().body, R"({"message_id":"dm-1","recipient_account_id":"0xb",)"
                           R"("recipient_device_id":"dev-1","ciphertext":"-__-AA",)"
                           R"("ttl_seconds":604800})");

    server.json("POST", "/v1/mailbox/m/ack", 200, "{}");
    EXPECT_EQ(apiFailure(client.ackMailboxMessage("m")), "节点返回 200");
    server.json("POST", "/v1/messages", 200, "{}");
    EXPECT_EQ(apiFailure(client.sendMailboxMessage("c", "m", "0xb", "d")), "节点返回 200");
    server.json("POST", "/v1/messages", 404, R"({"error":{"message":"设备不存在"}})");
    EXPECT_EQ(apiFailure(client.sendMailboxMessage("c", "m", "0xb", "d")), "设备不存在");
}

TEST_F(VornApiMessaging, SupportMessagesDropBlankAndIdlessEntries) {
    server.json("GET", "/v1/support/messages", 200,
                R"({"messages":[{"message_id":"s1","sender":"admin","text":"您好"},)"
                R"({"message_id":"s2","text":" \n\t "},{"text":"no id"},)"
                R"({"message_id":"","text":"empty id"},7,)"
                R"({"message_id":"s3","sender":"user","text":" 在吗 "}]})");
    const QList<SupportServerMessage> messages = waitTask(client.supportMessages());
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].messageId(), "s1");
    EXPECT_EQ(messages[0].sender(), "admin");
    EXPECT_EQ(messages[1].messageId(), "s3");
    EXPECT_EQ(messages[1].text(), " 在吗 ");
    EXPECT_EQ(last().target, "/v1/support/messages?limit=300");

    server.json("GET", "/v1/support/messages", 200, R"({"messages":"none"})");
    EXPECT_EQ(apiFailure(client.supportMessages()), "客服消息格式不正确");
}

TEST_F(VornApiMessaging, SendSupportMessageReadsTheReply) {
    server.json("POST", "/v1/support/messages", 200,
                R"({"reply":"收到","sent_at":"2024-05-02T01:02:03.500+08:00"})");
    const SupportReply reply = waitTask(client.sendSupportMessage(QStringLiteral("  你好 \n")));
    EXPECT_EQ(reply.reply(), "收到");
    EXPECT_EQ(reply.sentAt(), QDateTime(QDate(2024, 5, 1), QTime(17, 2, 3, 500), Qt::UTC));
    EXPECT_EQ(reply.sentAt().timeSpec(), Qt::UTC);
    EXPECT_EQ(last().body, QStringLiteral(R"({"text":"  你好 \n"})").toUtf8());
    EXPECT_EQ(last().header("Content-Type"), "application/json");

    for (const char* body : {R"({"reply":"ok"})", R"({"reply":"ok","sent_at":"later"})",
                             R"({"reply":"ok","sent_at":5})"}) {
        server.json("POST", "/v1/support/messages", 200, body);
        const SupportReply undated = waitTask(client.sendSupportMessage("x"));
        EXPECT_EQ(undated.sentAt(), test::fixedNow()) << body;
        EXPECT_EQ(undated.sentAt().timeSpec(), Qt::UTC) << body;
    }
    for (const char* body : {"{}", R"({"reply":null})", R"({"reply":3})", "[]"}) {
        server.json("POST", "/v1/support/messages", 200, body);
        EXPECT_EQ(apiFailure(client.sendSupportMessage("x")), "节点回复格式不正确") << body;
    }
}

TEST(VornApiMimeType, LooksUpTheLastExtensionIgnoringCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"photo.JPG", "image/jpeg"},
        {"a.jpeg", "image/jpeg"},
        {"shot.heif", "image/heic"},
        {"clip.m4v", "video/mp4"},
        {"CLIP.MOV", "video/quicktime"},
        {"x.3gp", "video/3gpp"},
        {"voice.aac", "audio/mp4"},
        {"a.oga", "audio/ogg"},
        {"README.MD", "text/plain; charset=utf-8"},
        {"t.csv", "text/csv; charset=utf-8"},
        {"archive.pdf.zip", "application/zip"},
        {"zip.pdf", "application/pdf"},
        {"archive.tar.gz", "application/octet-stream"},
        {"Makefile", "application/octet-stream"},
        {"trailing.", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& [name, type] : cases) {
        EXPECT_EQ(VornApiClient::_chatAttachmentMimeType(QString::fromUtf8(name)), type) << name;
    }
}

TEST_F(VornApiMessaging, UploadSizeIsBoundedByKindBeforeAnyRequest) {
    server.json("POST", "/v1/uploads", 201, R"({"attachment":{"url":"/uploads/a"}})");
    const QString file = QStringLiteral("文件须大于 0 且不超过 10MB");
    const QString video = QStringLiteral("视频文件须大于 0 且不超过 50MB");
    struct Case {
        const char* name;
        qint64 size;
        QString refusal; // empty: accepted
    };
    const Case cases[] = {
        {"empty.txt", 0, file},
        {"big.bin", 10 * kMiB + 1, file},
        {"exact.bin", 10 * kMiB, {}},
        {"empty.mp4", 0, video},
        {"CLIP.MOV", 50 * kMiB, {}},
        {"CLIP.MOV", 50 * kMiB + 1, video},
        // The name decides the kind, not the path or an inner extension.
        {"clip.mov.txt", 10 * kMiB + 1, file},
    };
    using Upload = QCoro::Task<ChatAttachment> (VornApiClient::*)(QString, QString);
    const std::pair<const char*, Upload> uploads[] = {
        {"plain", &VornApiClient::uploadAttachment},
        {"encrypted", &VornApiClient::uploadEncryptedChatAttachment},
    };
    for (const auto& [kind, upload] : uploads) {
        for (const auto& c : cases) {
            const QString name = QString::fromUtf8(c.name);
            const QString path = fileOf(name, c.size);
            const qsizetype before = server.requests().size();
            if (c.refusal.isEmpty()) {
                const ChatAttachment attachment = waitTask((client.*upload)(name, path));
                // The sealed descriptor carries the plain length; the plain one takes the
                // node's, absent here.
                EXPECT_EQ(attachment.size() == c.size, QByteArray(kind) == "encrypted") << c.name;
                EXPECT_EQ(server.requests().size(), before + 1) << kind << " " << c.name;
                const QList<FormPart> parts = formParts(last());
                ASSERT_FALSE(parts.isEmpty()) << kind << " " << c.name;
                EXPECT_GE(parts.last().body.size(), c.size) << kind << " " << c.name;
            } else {
                EXPECT_EQ(apiFailure((client.*upload)(name, path)), c.refusal)
                    << kind << " " << c.name << " " << c.size;
                test::spin(20);
                EXPECT_EQ(server.requests().size(), before) << kind << " " << c.name;
            }
        }
        EXPECT_THROW(waitTask((client.*upload)("gone.txt", dir.filePath("gone.txt"))),
                     FileSystemError)
            << kind;
        EXPECT_THROW(waitTask((client.*upload)("dir.txt", dir.path())), FileSystemError) << kind;
    }
}

TEST_F(VornApiMessaging, EncryptedUploadSendsOnlyCiphertextAndBuildsItsOwnDescriptor) {
    // What the node says about the file is not taken: the descriptor is built here.
    server.json("POST", "/v1/uploads", 201,
                R"({"attachment":{"url":"/uploads/0123abcd","name":"payload.bin","size":99,)"
                R"("mime_type":"application/octet-stream","duration_ms":5}})");
    const QByteArray content = QByteArray("secret report body ").repeated(50);
    struct Case {
        const char* name;
        const char* sentName;
        const char* mimeType;
    };
    const Case cases[] = {
        {"年报 2024.PDF", "payload.bin", "application/pdf"},
        {"holiday.WebM", "media.mp4", "video/webm"},
        {"notes", "payload.bin", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        const ChatAttachment attachment =
            waitTask(client.uploadEncryptedChatAttachment(name, fileOf("plain.dat", 0, content)));
        EXPECT_EQ(attachment.name(), name);
        EXPECT_EQ(attachment.url(), server.baseUrl() + "/uploads/0123abcd");
        EXPECT_EQ(attachment.mimeType(), c.mimeType);
        EXPECT_EQ(attachment.size(), content.size());
        EXPECT_FALSE(attachment.durationMs());
        ASSERT_TRUE(attachment.encryption()) << c.name;
        EXPECT_TRUE(attachment.encryption()->isSymmetric());

        EXPECT_EQ(last().header("Authorization"), "Bearer token-1");
        const QList<FormPart> parts = formParts(last());
        ASSERT_EQ(parts.size(), 2) << c.name;
        EXPECT_EQ(parts[0].header("Content-Disposition"), "form-data; name=\"encrypted\"");
        EXPECT_EQ(parts[0].body, "1");
        EXPECT_EQ(parts[1].header("Content-Disposition"),
                  QByteArray("form-data; name=\"file\"; filename=\"") + c.sentName + "\"");
        EXPECT_EQ(parts[1].header("Content-Type"), "application/octet-stream");
        // The node holds ciphertext and tag only; the key in the descriptor opens it.
        EXPECT_EQ(parts[1].body.size(), content.size() + 16);
        EXPECT_FALSE(parts[1].body.contains("secret report"));
        EXPECT_EQ(ChatAttachmentCrypto::decrypt(parts[1].body, *attachment.encryption()), content);
        EXPECT_FALSE(last().body.contains(name.toUtf8())) << c.name;
    }
    // Each upload is sealed under its own key.
    const ChatAttachment again =
        waitTask(client.uploadEncryptedChatAttachment("a.txt", fileOf("plain.dat", 0, content)));
    const ChatAttachment other =
        waitTask(client.uploadEncryptedChatAttachment("a.txt", fileOf("plain.dat", 0, content)));
    EXPECT_NE(again.encryption()->k(), other.encryption()->k());
}

TEST_F(VornApiMessaging, PlainUploadSendsOneFilePartAndReadsTheNodeAttachment) {
    server.json(
        "POST", "/v1/uploads", 201,
        R"({"attachment":{"url":"/uploads/0123abcd","name":"报告.pdf","mime_type":"application/pdf",)"
        R"("size":11.7,"duration_ms":900,"encryption":{"v":2,"k":"x","n":"y"}}})");
    const QByteArray content("%PDF\r\n--x\r\n\x00\xff", 13);
    const QString name = QStringLiteral("报告 \"v2\"\r\n.pdf");
    const ChatAttachment attachment =
        waitTask(client.uploadAttachment(name, fileOf(QStringLiteral("on-disk.pdf"), 0, content)));

    EXPECT_EQ(last().method, "POST");
    EXPECT_EQ(last().target, "/v1/uploads");
    EXPECT_EQ(last().header("Authorization"), "Bearer token-1");
    EXPECT_EQ(last().header("Accept"), "application/json");
    const QList<FormPart> parts = formParts(last());
    ASSERT_EQ(parts.size(), 1) << last().header("Content-Type").value_or("").toStdString();
    // The user's name reaches the node, with what would break the header escaped.
    EXPECT_EQ(
        parts[0].header("Content-Disposition"),
        QStringLiteral("form-data; name=\"file\"; filename=\"报告 %22v2%22%0D%0A.pdf\"").toUtf8());
    EXPECT_EQ(parts[0].header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(parts[0].body, content);

    EXPECT_EQ(attachment.name(), "报告.pdf");
    EXPECT_EQ(attachment.url(), server.baseUrl() + "/uploads/0123abcd");
    EXPECT_EQ(attachment.mimeType(), "application/pdf");
    EXPECT_EQ(attachment.size(), 11);
    // A plain upload has neither a play length nor a key, whatever the node says.
    EXPECT_FALSE(attachment.durationMs());
    EXPECT_FALSE(attachment.encryption());

    server.json("POST", "/v1/uploads", 201,
                R"({"attachment":{"url":"https://cdn.example/u/1?sig=a b"}})");
    const ChatAttachment defaults = waitTask(client.uploadAttachment("a.txt", fileOf("a.txt", 3)));
    EXPECT_EQ(defaults.url(), "https://cdn.example/u/1?sig=a%20b");
    EXPECT_EQ(defaults.name(), "文件");
    EXPECT_EQ(defaults.mimeType(), "application/octet-stream");
    EXPECT_EQ(defaults.size(), 0);
}

TEST_F(VornApiMessaging, UploadAnswersWithoutADownloadAddressAreRefused) {
    const QString path = fileOf("a.txt", 3);
    struct Case {
        int status;
        const char* body;
        const char* message;
    };
    const Case cases[] = {
        {201, "{}", "上传结果格式不正确"},
        {201, R"({"attachment":"/uploads/a"})", "上传结果格式不正确"},
        {201, R"({"attachment":{}})", "上传结果格式不正确"},
        {201, R"({"attachment":{"url":""}})", "上传结果格式不正确"},
        {201, R"({"attachment":{"url":5}})", "上传结果格式不正确"},
        {201, "", "上传结果格式不正确"},
        {200, R"({"attachment":{"url":"/uploads/a"}})", "节点返回 200"},
        {413, R"({"error":{"message":"文件过大"}})", "文件过大"},
    };
    for (const auto& c : cases) {
        server.json("POST", "/v1/uploads", c.status, c.body);
        EXPECT_EQ(apiFailure(client.uploadAttachment("a.txt", path)), QString::fromUtf8(c.message))
            << c.body;
    }
}

TEST_F(VornApiMessaging, PlainUploadStreamsTheFileFromDisk) {
    server.on("POST", "/v1/uploads", {.silent = true});
    const QString path = fileOf("big.bin", 4 * kMiB);
    auto uploading = client.uploadAttachment(QStringLiteral("big.bin"), path);
    for (int i = 0; i < 500 && server.requests().size() < 2; ++i) {
        test::spin(10);
    }
    ASSERT_EQ(server.requests().size(), 2) << "registration and the whole upload";
    EXPECT_EQ(formParts(last()).value(0).body.size(), 4 * kMiB);
    // While the request is open the part still reads from the file rather than from a copy.
    EXPECT_TRUE(fileIsOpen(path));

    client.close();
    EXPECT_THROW(waitTask(std::move(uploading)), NetworkError);
    test::spin(50);
    EXPECT_FALSE(fileIsOpen(path)) << "the file is closed with its request";
}

// A node that answers without end is cut off at the answer's bound with a readable error;
// the mailbox, whose honest pages are larger, has a bound of its own.
TEST_F(VornApiMessaging, AnswersOverTheirBoundAreRefusedWithAClearText) {
    const auto list = [](const char* key, qint64 bytes) {
        QByteArray body = QByteArray("{\"") + key + "\":[{\"message_id\":\"m\",\"text\":\"";
        body.append(QByteArray(bytes, 'x'));
        return body + "\"}]}";
    };
    const QString tooLarge = QStringLiteral("节点返回的内容过大（超过 8 MiB）");
    server.json("GET", "/v1/external-chats", 200, list("conversations", 9 * kMiB));
    EXPECT_EQ(apiFailure(client.externalConversations()), tooLarge);
    server.json("GET", "/v1/support/messages", 200, list("messages", 9 * kMiB));
    EXPECT_EQ(apiFailure(client.supportMessages()), tooLarge);
    server.json("POST", "/v1/uploads", 201, list("attachment", 9 * kMiB));
    EXPECT_EQ(apiFailure(client.uploadAttachment("a.txt", fileOf("a.txt", 3))), tooLarge);

    server.json("GET", "/v1/mailbox", 200, list("messages", 9 * kMiB));
    EXPECT_EQ(waitTask(client.mailbox()).size(), 1);
    server.json("GET", "/v1/mailbox", 200, list("messages", 73 * kMiB));
    EXPECT_EQ(apiFailure(client.mailbox()), QStringLiteral("节点返回的内容过大（超过 72 MiB）"));
}
