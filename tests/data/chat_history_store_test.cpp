/*
 * Covers local chat history in two layers. The store maps a record name to a file under
 * chat_history and reads or replaces that file as a whole; sealing encrypts a record's text under
 * a key derived from the account's private key and ties it to the record name. The last test
 * chains both: seal, write, read back, open. Sealing, storing and opening must use the same name,
 * because a record filed under another name no longer authenticates.
 */
#include "crypto/aes_gcm.hpp"
#include "crypto/hash.hpp"
#include "data/chat_history_store.hpp"
#include "data/envelope_test_support.hpp"
#include "data/local_history_crypto.hpp"
#include "support/files.hpp"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tav;
using tav::test::errorOf;
using tav::test::formatError;

namespace {

const test::TestAccount kOwner = test::accountOne();
const test::TestAccount kOther = test::accountTwo();

// A file that cannot be opened gives the same empty array as an empty file, so the result is only
// telling when compared with non-empty bytes.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ASSERT_TRUE needs a void function, and on failure it leaves this helper only; the calling test
// goes on. The QFile destructor closes the file, so the bytes are flushed before the store reads
// them.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

TEST(HistoryStore, RecordNamesMapToSafeFileNames) {
    // One underscore replaces each UTF-16 code unit that is not an ASCII letter, digit, hyphen or
    // underscore. Dots and separators are replaced too, so a name cannot climb out of the
    // directory: the six characters of "../../" become six underscores.
    const std::vector<std::pair<QString, QString>> names = {
        {QStringLiteral("direct_0xAbC-09_z"), QStringLiteral("direct_0xAbC-09_z.json")},
        {QStringLiteral("a/b:c"), QStringLiteral("a_b_c.json")},
        {QStringLiteral("../../etc/passwd"), QStringLiteral("______etc_passwd.json")},
        {QString::fromUtf8("群聊 1"), QStringLiteral("___1.json")},
        {QString::fromUtf8("😀"), QStringLiteral("__.json")}, // two code units
        {QStringLiteral("a.b\\c"), QStringLiteral("a_b_c.json")},
    };
    for (const auto& [name, fileName] : names) {
        EXPECT_EQ(ChatHistoryStore::historyFileName(name), fileName) << name.toStdString();
    }
}

TEST(HistoryStore, ReadsAndReplacesWholeFilesInItsOwnDirectory) {
    QTemporaryDir support;
    ChatHistoryStore store(support.path());
    // A record that was never written reads as an empty optional, not as an error.
    EXPECT_FALSE(store.readHistory(QStringLiteral("direct_0xaa")));
    EXPECT_TRUE(QDir(support.filePath("chat_history")).exists());
    EXPECT_EQ(test::posixMode(support.filePath("chat_history")), 0700u);

    const QString text = QString::fromUtf8(R"({"消息":[1,2,3]})");
    store.writeHistory(QStringLiteral("direct_0xaa"), text);
    // Two JSON objects in a row are no valid document, so the store evidently does not parse what
    // it keeps. If this write appended, the file would hold three copies instead of two.
    store.writeHistory(QStringLiteral("direct_0xaa"), text + text);
    const QString file = support.filePath(QStringLiteral("chat_history/direct_0xaa.json"));
    EXPECT_EQ(readFile(file), (text + text).toUtf8());
    EXPECT_EQ(test::posixMode(file), 0600u);
    EXPECT_FALSE(QFile::exists(file + ".pending"));
    EXPECT_EQ(store.readHistory(QStringLiteral("direct_0xaa")), text + text);

    // Names that differ only in replaced characters share one file.
    store.writeHistory(QStringLiteral("a/b"), QStringLiteral("one"));
    EXPECT_EQ(store.readHistory(QStringLiteral("a:b")), QStringLiteral("one"));

    // A stale pending file from an interrupted write is simply overwritten.
    writeFile(file + ".pending", "half a wri");
    // This text is half as long as the stored one, so a tail left from the old content would show
    // in the next read.
    store.writeHistory(QStringLiteral("direct_0xaa"), text);
    EXPECT_EQ(store.readHistory(QStringLiteral("direct_0xaa")), text);
    EXPECT_FALSE(QFile::exists(file + ".pending"));

    // Bytes that are no UTF-8 are not passed off as text.
    writeFile(file, "{\"a\":\"\xc3\x28\"}");
    // 0xC3 starts a two-byte sequence, but 0x28 lies outside the continuation range 0x80 to 0xBF.
    EXPECT_EQ(errorOf([&] { store.readHistory(QStringLiteral("direct_0xaa")); }),
              formatError("聊天记录格式无效"));
}

TEST(HistorySealing, SealedTextFollowsTheRecordFormat) {
    const QString plain = QString::fromUtf8(R"({"0xbb":[{"text":"你好"}]})");
    const QString name = QStringLiteral("direct_") + kOwner.id;
    const QString sealed = sealLocalHistory(kOwner.privateKey, name, plain);
    ASSERT_TRUE(sealed.startsWith(QStringLiteral("tav-local-history-v1:")));
    // The prefix is 21 characters long, colon included.
    const QString body = sealed.mid(21);
    EXPECT_EQ(body.size() % 4, 0);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]+=*$")).match(body).hasMatch());

    // nonce || ciphertext || tag under SHA-256("tav-local-history-v1:" + private key), with the
    // record name as associated data.
    const QByteArray bytes = *crypto::base64UrlDecodeStrictPadded(body);
    EXPECT_EQ(bytes.size(), 12 + plain.toUtf8().size() + 16);
    // The private key is hashed as text, not as decoded bytes, so the same key in another letter
    // case would give another history key.
    const QByteArray key = crypto::sha256("tav-local-history-v1:" + kOwner.privateKey.toUtf8());
    EXPECT_EQ(crypto::aesGcmOpen(key, bytes.left(12), bytes.mid(12), name.toUtf8()),
              plain.toUtf8());
    EXPECT_EQ(openLocalHistory(kOwner.privateKey, name, sealed), plain);
    // Sealing draws a fresh nonce, so equal input gives different output.
    EXPECT_NE(sealLocalHistory(kOwner.privateKey, name, plain), sealed);
}

TEST(HistorySealing, RecordsOpenOnlyUnderTheirNameAndAccount) {
    QTemporaryDir support;
    ChatHistoryStore store(support.path());
    const QString name = QStringLiteral("direct_") + kOwner.id;
    const QString movedName = QStringLiteral("groups_") + kOwner.id;
    store.writeHistory(name, sealLocalHistory(kOwner.privateKey, name, QStringLiteral("[1]")));
    // The copy keeps the sealed bytes intact; only the name they are later opened under changes.
    ASSERT_TRUE(QFile::copy(store._historyFile(name), store._historyFile(movedName)));

    const QString sealed = *store.readHistory(name);
    EXPECT_EQ(openLocalHistory(kOwner.privateKey, name, sealed), QStringLiteral("[1]"));
    QString flipped = sealed;
    // Index 30 is character 9 of the body, within the first 16 that encode the 12-byte nonce.
    // Swapping A and B keeps the base64 valid, so the failure comes from the tag and not from
    // decoding.
    flipped[30] = flipped[30] == u'A' ? u'B' : u'A';

    struct Case {
        const char* name;
        QString key;
        QString record;
        QString text;
        QString expected;
    };
    // Authentication errors mean a well-formed record met the wrong key, name or bytes; format
    // errors mean the text has no prefix, does not decode or opens to nothing. The padding case
    // depends on the length: "[1]" seals to 12 + 3 + 16 = 31 bytes, which leaves one byte over and
    // so ends in "==".
    const std::vector<Case> cases = {
        {"moved to another record", kOwner.privateKey, movedName, *store.readHistory(movedName),
         QStringLiteral("AuthenticationError: ")},
        {"another account's key", kOther.privateKey, name, sealed,
         QStringLiteral("AuthenticationError: ")},
        {"changed character", kOwner.privateKey, name, flipped,
         QStringLiteral("AuthenticationError: ")},
        {"legacy plain text", kOwner.privateKey, name, QStringLiteral("[1]"),
         formatError("聊天记录尚未加密")},
        {"empty plain text", kOwner.privateKey, name,
         sealLocalHistory(kOwner.privateKey, name, QString()), formatError("聊天记录格式无效")},
        {"no base64", kOwner.privateKey, name, QStringLiteral("tav-local-history-v1:***"),
         formatError("聊天记录格式无效")},
        {"missing padding", kOwner.privateKey, name, QString(sealed).remove(u'='),
         formatError("聊天记录格式无效")},
    };
    for (const Case& c : cases) {
        const QString error = errorOf([&] { openLocalHistory(c.key, c.record, c.text); });
        EXPECT_TRUE(error.startsWith(c.expected)) << c.name << ": " << error.toStdString();
    }
}
