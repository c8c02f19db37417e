/*
 * Covers chat attachments from sealing to display: the crypto functions on their own, then the
 * downloader fetching sealed and plain files from a local HTTP server. A sealed file travels as
 * bare ciphertext and tag, while its key and nonce travel in a separate record; visitor files
 * derive their key by ECDH instead. Many download tests count the requests the server saw, since
 * that tells a cached or refused download from a fetched one. The counts add up within a test, so
 * the order of its calls matters.
 */
#include "core/json_reader.hpp"
#include "crypto/aes_gcm.hpp"
#include "crypto/random.hpp"
#include "data/chat_attachment_crypto.hpp"
#include "data/chat_attachment_downloader.hpp"
#include "data/direct_chat_crypto.hpp"
#include "data/envelope_test_support.hpp"
#include "data/models.hpp"
#include "platform/http_client.hpp"
#include "support/async_test.hpp"
#include "support/canned_http_server.hpp"

#include <QTcpServer>
#include <gtest/gtest.h>

using namespace tav;
using tav::test::errorOf;
using tav::test::formatError;

namespace {

// The node's upload store as the downloads see it: GET of registered paths, every request
// recorded.
class UploadServer {
public:
    QUrl base() const { return QUrl(_server.baseUrl()); }
    quint16 port() const { return _server.port(); }
    QString urlOf(const QString& path) const { return _server.baseUrl() + path; }

    // Registers a body for GET on path, with status 200 unless told otherwise. Paths never
    // registered still show up in requests(), which the tests of missing files rely on.
    void serve(const QString& path, QByteArray body, int status = 200) {
        _server.on(
            "GET", path.toLatin1(),
            {.status = status, .body = std::move(body), .contentType = "application/octet-stream"});
    }
    // Counts the requests since the server was made and is never reset, so each expected value
    // includes the earlier steps of its test.
    int requests() const { return int(_server.requests().size()); }
    const QList<test::CannedHttpServer::Request>& received() const { return _server.requests(); }

private:
    test::CannedHttpServer _server;
};

const test::TestAccount kAccount = test::accountOne();
const QString kUploadPath = QStringLiteral("/uploads/0123456789abcdef0123456789abcdef");

// Dereferences the result without a check, so text must be readable base64. The tests pass it
// fields of records that encrypt() has just made.
QByteArray unb64(const QString& text) {
    return *crypto::base64DecodeLenient(text);
}

} // namespace

TEST(AttachmentCrypto, SealsUnderAFreshKeyWithTheProtocolTag) {
    const QByteArray plain = crypto::randomBytes(1000);
    const auto [encrypted, record] = ChatAttachmentCrypto::encrypt(plain);
    EXPECT_TRUE(record.isSymmetric());
    // The texts are unpadded base64: a 32-byte key is 256 bits and needs 43 characters of 6 bits,
    // and a 12-byte nonce is 96 bits and needs exactly 16.
    EXPECT_EQ(record.k().size(), 43);
    EXPECT_EQ(record.n().size(), 16);
    EXPECT_EQ(encrypted.size(), plain.size() + 16);
    EXPECT_EQ(ChatAttachmentCrypto::decrypt(encrypted, record), plain);

    // The file is bare ciphertext || tag with the tag text as associated data.
    EXPECT_EQ(crypto::aesGcmOpen(unb64(record.k()), unb64(record.n()), encrypted,
                                 QByteArrayView("TAVELIN-CHAT-ATTACHMENT-V2")),
              plain);
    // Opening without the tag text has to fail, which shows that the text is authenticated and not
    // merely tolerated.
    EXPECT_THROW(crypto::aesGcmOpen(unb64(record.k()), unb64(record.n()), encrypted),
                 AuthenticationError);

    const auto [other, otherRecord] = ChatAttachmentCrypto::encrypt(plain);
    // The same content sealed twice must share neither key nor ciphertext. A repeated key would
    // let one record open another file.
    EXPECT_NE(otherRecord.k(), record.k());
    EXPECT_NE(other, encrypted);
}

TEST(AttachmentCrypto, DecryptRefusesRecordsAndFilesOfImpossibleForm) {
    const auto [encrypted, record] = ChatAttachmentCrypto::encrypt(QByteArray("content"));
    QByteArray tampered = encrypted;
    // Changes a bit but not the length, so the file passes the checks of form and fails at the
    // tag.
    tampered[0] = char(tampered[0] ^ 1);
    const auto symmetric = [](QString k, QString n) {
        return ChatAttachmentEncryption::symmetric(std::move(k), std::move(n));
    };
    struct Case {
        const char* name;
        QByteArray file;
        ChatAttachmentEncryption record;
        QString expected;
    };
    // The rows separate three outcomes. An empty key text is a malformed record; a key, nonce or
    // file of the wrong length is a damaged attachment; and just the tampered row, with each
    // length right, reaches the authentication error. A bare 16-byte tag would be a sealed empty
    // message to GCM, but an attachment refuses it earlier.
    const std::vector<Case> cases = {
        {"empty key", encrypted, symmetric({}, record.n()), formatError("附件加密格式不正确")},
        {"tag only", encrypted.left(16), record, formatError("加密附件已损坏")},
        {"31-byte key", encrypted,
         symmetric(crypto::base64UrlEncode(QByteArray(31, 'k')), record.n()),
         formatError("加密附件已损坏")},
        {"key not base64", encrypted, symmetric(QStringLiteral("***"), record.n()),
         formatError("加密附件已损坏")},
        {"16-byte nonce", encrypted,
         symmetric(record.k(), crypto::base64UrlEncode(QByteArray(16, 'n'))),
         formatError("加密附件已损坏")},
        {"tampered", tampered, record, QStringLiteral("AuthenticationError: ")},
    };
    for (const Case& c : cases) {
        const QString error = errorOf([&] { ChatAttachmentCrypto::decrypt(c.file, c.record); });
        // Compares the beginning only, because the text after "AuthenticationError: " is not fixed
        // by this test.
        EXPECT_TRUE(error.startsWith(c.expected)) << c.name << ": " << error.toStdString();
    }
    // The record's texts may use the standard alphabet and padding.
    const auto standard =
        symmetric(crypto::base64Encode(unb64(record.k())), crypto::base64Encode(unb64(record.n())));
    EXPECT_EQ(ChatAttachmentCrypto::decrypt(encrypted, standard), QByteArray("content"));
}

TEST(AttachmentCrypto, VisitorFilesOpenWithTheAccountKey) {
    // The visitor's page seals for the account with the direct-chat key and no associated data.
    const QByteArray visitorPrivate = crypto::randomBytes(32);
    const QByteArray visitorPublic = crypto::publicKeyFromPrivate(visitorPrivate);
    // The visitor's side of the key agreement: its private key with the account's public key.
    // decryptVisitor has to reach the same key from the other two halves, the account's private
    // key and the public key in the record. The derivation uses "visitor:v-7" while the record
    // holds the bare "v-7", so both sides must agree on the prefix.
    const QByteArray key =
        DirectChatCrypto::_sharedKey(kAccount.id, kAccount.publicKey(),
                                     QStringLiteral("visitor:v-7"), crypto::toHex(visitorPrivate));
    const QByteArray nonce = crypto::randomBytes(12);
    const QByteArray file = crypto::aesGcmSeal(key, nonce, "visitor file");
    const auto record = ChatAttachmentEncryption::visitor(crypto::base64UrlEncode(visitorPublic),
                                                          crypto::base64UrlEncode(nonce), "v-7");
    EXPECT_EQ(ChatAttachmentCrypto::decryptVisitor(file, record, kAccount.id, kAccount.privateKey),
              QByteArray("visitor file"));
    // Keeps the public key and nonce and changes just the visitor id. The id is part of the key
    // derivation, so a file cannot be passed off as another visitor's.
    const auto otherVisitor = ChatAttachmentEncryption::visitor(record.p(), record.n(), "v-8");
    EXPECT_THROW(
        ChatAttachmentCrypto::decryptVisitor(file, otherVisitor, kAccount.id, kAccount.privateKey),
        AuthenticationError);
}

TEST(AttachmentDownload, AddressesOutsideTheUploadStoreAreRefusedBeforeAnyRequest) {
    UploadServer server;
    const QByteArray plain("secret picture");
    const auto [encrypted, record] = ChatAttachmentCrypto::encrypt(plain);
    // The file is really there, so a refused address that got through by being normalized would be
    // served and counted.
    server.serve(kUploadPath, encrypted);
    HttpClient http;
    ChatAttachmentDownloader downloader(server.base(), http);

    const QString origin = server.base().toString();
    const QString port = QString::number(server.port());
    const QStringList refused = {
        QStringLiteral("http://localhost:") + port + kUploadPath,
        QStringLiteral("http://127.0.0.1:") + QString::number(server.port() + 1) + kUploadPath,
        QStringLiteral("https://127.0.0.1:") + port + kUploadPath,
        QStringLiteral("http://user:pw@127.0.0.1:") + port + kUploadPath,
        origin + kUploadPath + QStringLiteral("?x=1"),
        origin + kUploadPath + QStringLiteral("?"),
        origin + kUploadPath + QStringLiteral("#frag"),
        origin + kUploadPath.chopped(1),
        origin + kUploadPath + QStringLiteral("0"),
        origin +
            kUploadPath.toUpper().replace(QStringLiteral("/UPLOADS/"), QStringLiteral("/uploads/")),
        origin + QStringLiteral("/v1") + kUploadPath,
        origin + QStringLiteral("/uploads/../uploads/0123456789abcdef0123456789abcdef"),
        kUploadPath,
        QStringLiteral("not a url"),
    };
    // Both ways of downloading must apply the same address rule, since either could be handed a
    // url from a message.
    for (const QString& url : refused) {
        EXPECT_EQ(errorOf([&] {
                      test::waitTask(downloader.downloadEncrypted(
                          url, plain.size(), record, kAccount.id, kAccount.privateKey));
                  }),
                  formatError("文件地址无效"))
            << url.toStdString();
        EXPECT_EQ(errorOf([&] { test::waitTask(downloader.downloadPlain(url)); }),
                  formatError("文件地址无效"))
            << url.toStdString();
    }
    // The errors alone would not show when the refusal happens; zero requests prove that nothing
    // was sent.
    EXPECT_EQ(server.requests(), 0);

    // The same address written with the default origin's spelling is accepted.
    EXPECT_EQ(test::waitTask(downloader.downloadEncrypted(
                  origin + kUploadPath, plain.size(), record, kAccount.id, kAccount.privateKey)),
              plain);
    EXPECT_EQ(server.requests(), 1);
}

TEST(AttachmentDownload, ConcurrentRequestsShareOneDownloadAndFailuresAreForgotten) {
    UploadServer server;
    const QByteArray plain = crypto::randomBytes(4096);
    const auto [encrypted, record] = ChatAttachmentCrypto::encrypt(plain);
    server.serve(kUploadPath, encrypted);
    HttpClient http;
    ChatAttachmentDownloader downloader(server.base(), http);
    const QString url = server.urlOf(kUploadPath);

    // Both downloads are asked for before either is waited for. Waiting for the first one here
    // would test the cache instead of the sharing of a running download.
    auto first =
        downloader.downloadEncrypted(url, plain.size(), record, kAccount.id, kAccount.privateKey);
    auto second =
        downloader.downloadEncrypted(url, plain.size(), record, kAccount.id, kAccount.privateKey);
    EXPECT_EQ(test::waitTask(std::move(first)), plain);
    EXPECT_EQ(test::waitTask(std::move(second)), plain);
    // Asked after the first two have finished, so this one is answered from the cache.
    EXPECT_EQ(test::waitTask(downloader.downloadEncrypted(url, plain.size(), record, kAccount.id,
                                                          kAccount.privateKey)),
              plain);
    // Three calls, one request.
    EXPECT_EQ(server.requests(), 1);
    // The cache counts opened content: 4096 bytes, not the 4112 of the sealed file.
    EXPECT_EQ(downloader.cachedBytes(), plain.size());
    // Nothing of a session travels with the request.
    EXPECT_FALSE(server.received().first().header("Authorization"));
    EXPECT_FALSE(server.received().first().header("Cookie"));

    // Another account asking for the same file downloads it for itself.
    const test::TestAccount other = test::accountTwo();
    // A symmetric record carries its own key, so the other account can open the file too. What
    // matters is the second request: cached content belongs to the account that fetched it.
    test::waitTask(
        downloader.downloadEncrypted(url, plain.size(), record, other.id, other.privateKey));
    EXPECT_EQ(server.requests(), 2);

    // A file that opens one byte short of its descriptor fails, for both waiters, and is
    // fetched again by the next request.
    const QString shortPath = QStringLiteral("/uploads/ffffffffffffffffffffffffffffffff");
    // Sealed correctly from 99 bytes but announced as 100 below, so decryption succeeds and the
    // size comparison is what fails.
    const auto [shortFile, shortRecord] = ChatAttachmentCrypto::encrypt(plain.left(99));
    server.serve(shortPath, shortFile);
    const QString shortUrl = server.urlOf(shortPath);
    auto a =
        downloader.downloadEncrypted(shortUrl, 100, shortRecord, kAccount.id, kAccount.privateKey);
    auto b =
        downloader.downloadEncrypted(shortUrl, 100, shortRecord, kAccount.id, kAccount.privateKey);
    EXPECT_EQ(errorOf([&] { test::waitTask(std::move(a)); }), formatError("加密文件大小不正确"));
    EXPECT_EQ(errorOf([&] { test::waitTask(std::move(b)); }), formatError("加密文件大小不正确"));
    // The two failed calls shared a single request, the third of this test.
    EXPECT_EQ(server.requests(), 3);
    // With the true size the same address works. The extra request shows that the earlier failure
    // was not remembered.
    EXPECT_EQ(test::waitTask(downloader.downloadEncrypted(shortUrl, 99, shortRecord, kAccount.id,
                                                          kAccount.privateKey)),
              plain.left(99));
    EXPECT_EQ(server.requests(), 4);
}

TEST(AttachmentDownload, StatusAndSizeBoundsAndPlainFiles) {
    UploadServer server;
    HttpClient http;
    ChatAttachmentDownloader downloader(server.base(), http);
    const auto [encrypted, record] = ChatAttachmentCrypto::encrypt(QByteArray("x"));

    const QString missing =
        server.urlOf(QStringLiteral("/uploads/00000000000000000000000000000000"));
    const QString empty = server.urlOf(QStringLiteral("/uploads/11111111111111111111111111111111"));
    const QString tooLarge =
        server.urlOf(QStringLiteral("/uploads/22222222222222222222222222222222"));
    const QString plainFile =
        server.urlOf(QStringLiteral("/uploads/33333333333333333333333333333333"));
    // Answers with status 200 and no content, so the refusal has to come from the size and not
    // from the status.
    server.serve(QStringLiteral("/uploads/11111111111111111111111111111111"), {});
    // 52428800 is 50 * 1024 * 1024 and sealing adds 16 bytes, so this body is one byte longer than
    // a sealed file of that size.
    server.serve(QStringLiteral("/uploads/22222222222222222222222222222222"),
                 QByteArray(52428800 + 17, 'z'));
    server.serve(QStringLiteral("/uploads/33333333333333333333333333333333"), "plain bytes");

    // A missing, an empty and an oversized file end in the same message, so the caller has one
    // failure to handle. Plain downloads below do the same with a message of their own.
    for (const QString& url : {missing, empty, tooLarge}) {
        EXPECT_EQ(errorOf([&] {
                      test::waitTask(downloader.downloadEncrypted(url, 1, record, kAccount.id,
                                                                  kAccount.privateKey));
                  }),
                  QStringLiteral("VornApiException: ") + QString::fromUtf8("加密文件下载失败"));
    }
    for (const QString& url : {missing, empty, tooLarge}) {
        EXPECT_EQ(errorOf([&] { test::waitTask(downloader.downloadPlain(url)); }),
                  QStringLiteral("VornApiException: ") + QString::fromUtf8("文件下载失败"));
    }
    EXPECT_EQ(test::waitTask(downloader.downloadPlain(plainFile)), QByteArray("plain bytes"));
    // Plain files are not kept: every view fetches again.
    test::waitTask(downloader.downloadPlain(plainFile));
    // Three failed encrypted downloads, three failed plain ones and two views of the plain file
    // make 8. Failures are thus counted as requests and never answered from memory.
    EXPECT_EQ(server.requests(), 8);
    EXPECT_EQ(downloader.cachedFiles(), 0);

    // A closed port is a download failure, not a transport error of its own.
    quint16 closedPort = 0;
    {
        // The system picks a free port for the probe. Leaving the block closes it again, which
        // yields a port where a connection should be refused.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        closedPort = probe.serverPort();
    }
    const QUrl closedBase(QStringLiteral("http://127.0.0.1:%1").arg(closedPort));
    // Needs a downloader of its own: with the first one, the foreign port would be refused as a
    // bad address before any connection was tried.
    ChatAttachmentDownloader unreachable(closedBase, http);
    EXPECT_EQ(errorOf([&] {
                  test::waitTask(unreachable.downloadEncrypted(closedBase.toString() + kUploadPath,
                                                               1, record, kAccount.id,
                                                               kAccount.privateKey));
              }),
              QStringLiteral("VornApiException: ") + QString::fromUtf8("加密文件下载失败"));
    // Without an unlocked key nothing is fetched.
    EXPECT_EQ(errorOf([&] {
                  // The address is a good one, so the error comes from the empty private key.
                  test::waitTask(
                      downloader.downloadEncrypted(plainFile, 1, record, kAccount.id, {}));
              }),
              formatError("加密文件无法解密"));
}

TEST(AttachmentDownload, CacheKeepsRecentFilesWithinItsBudget) {
    UploadServer server;
    HttpClient http;
    // Room for two files of 1000 bytes, not three.
    ChatAttachmentDownloader downloader(server.base(), http, 2500);
    struct File {
        QString url;
        QByteArray plain;
        ChatAttachmentEncryption record;
    };
    std::vector<File> files;
    // The letters have to be hex digits, because 32 copies of one form the file's path and other
    // letters would be refused as an address.
    for (char name : {'a', 'b', 'c'}) {
        const QString path = QStringLiteral("/uploads/") + QString(32, QLatin1Char(name));
        const QByteArray plain = crypto::randomBytes(1000);
        auto [encrypted, record] = ChatAttachmentCrypto::encrypt(plain);
        server.serve(path, encrypted);
        files.push_back({server.urlOf(path), plain, record});
    }
    const auto fetch = [&](const File& f) {
        return test::waitTask(downloader.downloadEncrypted(f.url, f.plain.size(), f.record,
                                                           kAccount.id, kAccount.privateKey));
    };
    fetch(files[0]);
    fetch(files[1]);
    fetch(files[0]); // a is now more recent than b
    // The second fetch of a came from the cache and moved it ahead of b.
    EXPECT_EQ(server.requests(), 2);
    EXPECT_EQ(fetch(files[2]), files[2].plain); // evicts b
    // Three files would take 3000 bytes of the 2500 allowed, so adding c costs exactly one older
    // file.
    EXPECT_EQ(downloader.cachedFiles(), 2);
    EXPECT_LE(downloader.cachedBytes(), 2500);
    fetch(files[0]);
    // a is still held and adds no request: the three so far are the first fetches of a, b and c.
    EXPECT_EQ(server.requests(), 3);
    EXPECT_EQ(fetch(files[1]), files[1].plain);
    // b had been evicted and is fetched again, which in turn pushes out c, by now the least
    // recently used.
    EXPECT_EQ(server.requests(), 4);

    downloader.clear();
    EXPECT_EQ(downloader.cachedBytes(), 0);
    fetch(files[1]);
    // b was in the cache just before clear(), so a fifth request shows that its content was
    // dropped along with the byte count.
    EXPECT_EQ(server.requests(), 5);
}

TEST(AttachmentDownload, VisitorRecordsOpenWithoutASizeCheck) {
    UploadServer server;
    const QByteArray visitorPrivate = crypto::randomBytes(32);
    const QByteArray key =
        DirectChatCrypto::_sharedKey(kAccount.id, kAccount.publicKey(),
                                     QStringLiteral("visitor:v-1"), crypto::toHex(visitorPrivate));
    const QByteArray nonce = crypto::randomBytes(12);
    server.serve(kUploadPath, crypto::aesGcmSeal(key, nonce, "from the web page"));
    const auto record = ChatAttachmentEncryption::visitor(
        crypto::base64UrlEncode(crypto::publicKeyFromPrivate(visitorPrivate)),
        crypto::base64UrlEncode(nonce), QStringLiteral("v-1"));
    HttpClient http;
    ChatAttachmentDownloader downloader(server.base(), http);
    // The opened text has 17 bytes, not the 12345 announced. With a symmetric record such a
    // difference is an error; with a visitor record the size is ignored.
    EXPECT_EQ(test::waitTask(downloader.downloadEncrypted(server.urlOf(kUploadPath), 12345, record,
                                                          kAccount.id, kAccount.privateKey)),
              QByteArray("from the web page"));
}

TEST(AttachmentDownload, DescriptorsFromMarkersChooseTheirPath) {
    UploadServer server;
    const QByteArray plain("a photo");
    const auto [encrypted, record] = ChatAttachmentCrypto::encrypt(plain);
    const QString sealedPath = QStringLiteral("/uploads/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    const QString plainPath = QStringLiteral("/uploads/bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
    server.serve(sealedPath, encrypted);
    server.serve(plainPath, "assistant upload");
    HttpClient http;
    ChatAttachmentDownloader downloader(server.base(), http);

    // As a receiver meets them: inside a message text.
    const auto sealed = ChatAttachment::tryParse(
        ChatAttachment(
            {.url = server.urlOf(sealedPath), .size = plain.size(), .encryption = record})
            .encode());
    // Carries no encryption record, and that alone marks the file as plain.
    const auto open = ChatAttachment::tryParse(
        ChatAttachment({.url = server.urlOf(plainPath), .size = 16}).encode());
    // Both descriptors must have survived encoding and parsing before they are dereferenced below.
    ASSERT_TRUE(sealed && open);
    // download() takes the same arguments for both files. The descriptor decides: with a record
    // the content is decrypted, and without one the bytes come back as served.
    EXPECT_EQ(test::waitTask(downloader.download(*sealed, kAccount.id, kAccount.privateKey)),
              plain);
    EXPECT_EQ(test::waitTask(downloader.download(*open, kAccount.id, kAccount.privateKey)),
              QByteArray("assistant upload"));
}
