// Writes seed inputs made by the client's own writers into fuzz/corpus/<target>/made-*, so
// that every target starts from texts in the exact form the client and the node produce.
// Run by hand after a format changes: fuzz_seed_maker <corpus folder>.

#include "core/json_reader.hpp"
#include "data/chat_attachment_crypto.hpp"
#include "data/direct_chat_crypto.hpp"
#include "data/group_envelope.hpp"
#include "data/local_history_crypto.hpp"
#include "data/models.hpp"
#include "data/wallet_identity.hpp"
#include "data/wallet_vault.hpp"
#include "features/home/home_history_records.hpp"
#include "security/app_lock.hpp"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

using namespace tav;

namespace {

// The keys the targets open with: see direct_envelope.cpp and history.cpp.
const QString kOwnKey = QStringLiteral("%1").arg(3, 64, 10, QChar(u'0'));
// The number is padded on the left to 64 digits: 63 zeros and a 4. The recipient's key above ends
// in 3 in the same way.
const QString kSenderKey = QStringLiteral("%1").arg(4, 64, 10, QChar(u'0'));
const QString kHistoryKey = QStringLiteral("%1").arg(5, 64, 10, QChar(u'0'));
// The widely published BIP-39 test phrase. Its last word carries the checksum, so a twelfth
// "abandon" would make it invalid.
const QString kPhrase = QStringLiteral("abandon abandon abandon abandon abandon abandon abandon "
                                       "abandon abandon abandon abandon about");

// Set once by main before any maker runs; put() resolves every path against it.
QDir corpus;

// Writes one seed, for example group_frame/made-plain, creating the target's folder when needed. A
// file of the same name is replaced, so a second run refreshes the seeds. A failed open or a short
// write ends the program with status 1, leaving the files already written in place.
void put(const char* target, const QString& name, const QByteArray& bytes) {
    corpus.mkpath(QString::fromLatin1(target));
    QFile file(corpus.filePath(QStringLiteral("%1/made-%2").arg(QLatin1String(target), name)));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
        std::exit(1);
    }
}

// For writers that return text: the seed holds its UTF-8 bytes, the encoding the targets read
// back.
void put(const char* target, const QString& name, const QString& text) {
    put(target, name, text.toUtf8());
}

// Fixed times keep the clock out of the seeds: at(5) is 08:05 UTC on the same day in every run.
// The minute must lie between 0 and 59 to give a valid time.
QDateTime at(int minute) {
    return QDateTime(QDate(2026, 1, 1), QTime(8, minute), QTimeZone::utc());
}

// An attachment description with a real key. The encrypted bytes are dropped because the seeds
// using it need only the description; size 13 is the length of the plain "picture bytes".
ChatAttachment sealedPicture() {
    auto [bytes, key] = ChatAttachmentCrypto::encrypt(QByteArrayLiteral("picture bytes"));
    (void)bytes;
    return ChatAttachment(ChatAttachment::Fields{.name = QStringLiteral("照片.png"),
                                                 .url = QStringLiteral("/v1/uploads/u-1"),
                                                 .mimeType = QStringLiteral("image/png"),
                                                 .size = 13,
                                                 .encryption = key});
}

void makeGroupFrames() {
    put("group_frame", QStringLiteral("plain"),
        _encodeGroupMessage(QStringLiteral("group-1"), QStringLiteral("gmsg-1"),
                            QStringLiteral("大家好"), {}));
    // Covers both kinds of mention entry, an account id and the word "all", where the frame above
    // has an empty list.
    put("group_frame", QStringLiteral("mentions"),
        _encodeGroupMessage(QStringLiteral("group-1"), QStringLiteral("gmsg-2"),
                            QStringLiteral("@小明 看这里"),
                            {QStringLiteral("0x") + QString(40, u'a'), QStringLiteral("all")}));
    put("group_frame", QStringLiteral("join"),
        encodeGroupJoinEvent(
            QStringLiteral("group-1"), QStringLiteral("gmsg-3"),
            GroupJoinNotice(QStringLiteral("0x") + QString(40, u'b'), QStringLiteral("小红"))));
}

// Sealed from sender to own, the same direction in which direct_envelope.cpp opens them; with the
// roles swapped, the seeds would not match the keys used there. The three texts are plain words,
// an attachment marker and an emoji marker, written as sealed-0 to sealed-2.
void makeDirectEnvelopes() {
    const WalletIdentity own = _identityFromPrivateKey(kOwnKey);
    const WalletIdentity sender = _identityFromPrivateKey(kSenderKey);
    const QList<QString> texts = {QStringLiteral("你好"), sealedPicture().encode(),
                                  QStringLiteral("[[emoji:1f600]] 早")};
    for (qsizetype index = 0; index < texts.size(); ++index) {
        put("direct_envelope", QStringLiteral("sealed-%1").arg(index),
            DirectChatCrypto::encrypt(own.vornId(), own.publicKey(), sender.vornId(),
                                      sender.privateKey(), texts[index]));
    }
}

void makeAttachmentKeys() {
    auto [bytes, key] = ChatAttachmentCrypto::encrypt(QByteArrayLiteral("a small file"));
    // The target splits its input at the first zero byte, so the key record comes first and the
    // encrypted file after it. The separator has to be a char: the string "\0" would append
    // nothing and run the two parts together.
    put("attachment_key", QStringLiteral("sealed"), json::dump(key.toJson()) + '\0' + bytes);
}

void makeWalletFiles() {
    const WalletIdentity identity = _identityFromMnemonic(kPhrase);
    // This one vault is used three times below: inside the sealed record, as a file of its own and
    // inside the older JSON form.
    const QString vault = _encryptVault({{QStringLiteral("privateKey"), identity.privateKey()},
                                         {QStringLiteral("address"), identity.address()},
                                         {QStringLiteral("password"), QStringLiteral("口令1234")}});
    put("wallet_file", QStringLiteral("sealed"),
        _sealedWalletRecord(identity.privateKey(), vault, identity.mnemonic()));
    put("wallet_file", QStringLiteral("vault"), vault);
    // This form is put together by hand, field by field, so its key names must be kept in step
    // with the reader by hand too. The file is the prefix followed directly by the JSON.
    json::Json legacy = json::Json::object();
    legacy["private_key"] = identity.privateKey().toStdString();
    legacy["mnemonic"] = kPhrase.toStdString();
    legacy["private_vault"] = vault.toStdString();
    put("wallet_file", QStringLiteral("legacy-app"),
        QByteArray(kLegacyAppWalletPrefix) + json::dump(legacy));
    put("wallet_file", QStringLiteral("legacy-phrase"),
        QString::fromLatin1(kLegacyMnemonicPrefix) + kPhrase);
    put("wallet_file", QStringLiteral("bare-key"), QStringLiteral("0x") + identity.privateKey());
}

void makeHistories() {
    const QString peer = QStringLiteral("0x") + QString(40, u'c');
    history::DirectHistory direct;
    direct[peer] = {ChatEntry({QStringLiteral("m-1"), QStringLiteral("你好"), false, at(1)}),
                    ChatEntry({QStringLiteral("m-2"), sealedPicture().encode(), true, at(2)})};
    // The same text is stored plain and sealed, because the target hands each input both to the
    // opener and to the decoders. The plain seed gets the decoders going, the sealed one the
    // opener.
    const QString directText = history::encodeDirectHistory(direct);
    put("history", QStringLiteral("direct"), directText);
    // The key and the label "direct" must equal those history.cpp passes to openLocalHistory.
    put("history", QStringLiteral("direct-sealed"),
        sealLocalHistory(kHistoryKey, QStringLiteral("direct"), directText));
    history::GroupHistory groups;
    groups[QStringLiteral("group-1")] = {GroupChatEntry(
        {QStringLiteral("gmsg-1"), QStringLiteral("@小明 开会"), peer, at(3), {peer}})};
    put("history", QStringLiteral("groups"), history::encodeGroupHistory(groups));
    put("history", QStringLiteral("support"),
        history::encodeSupportHistory(
            {ChatEntry({QStringLiteral("s-1"), QStringLiteral("需要帮助"), true, at(4)})}));
    history::UnreadRecord unread;
    // Counts are keyed by kind and id together, here "direct:" followed by the peer's address,
    // while mentions hold the bare group id.
    unread.counts[QStringLiteral("direct:") + peer] = 2;
    unread.mentions.insert(QStringLiteral("group-1"));
    put("history", QStringLiteral("unread"), history::encodeUnreadRecord(unread));
    history::FriendActivityRecord activity;
    activity.knownContacts = {peer};
    activity.mutedGroups = {QStringLiteral("group-1")};
    activity.seenRequests = {QStringLiteral("req-1")};
    put("history", QStringLiteral("friend-activity"),
        history::encodeFriendActivityRecord(activity));
}

// Both values are JSON strings, "true" and "300", not a boolean and a number. The target writes
// the seed unchanged to the settings file before the controller starts.
void makeLockSettings() {
    json::Json settings = json::Json::object();
    settings[kAppLockEnabledKey] = "true";
    settings[kAppLockTimeoutKey] = "300";
    put("app_lock_settings", QStringLiteral("enabled"), json::dump(settings));
}

// node_records reads its first byte as the choice of record (see node_records.cpp).
void makeNodeRecords() {
    // Puts one byte holding the reader's index in front of the JSON. An index below the table's
    // size of 21 survives the target's modulo unchanged; 21 would wrap to 0 and be read as an
    // attachment.
    const auto record = [](int reader, const json::Json& object) {
        return QByteArray(1, char(reader)) + json::dump(object);
    };
    put("node_records", QStringLiteral("attachment"), record(0, sealedPicture().toJson()));
    put("node_records", QStringLiteral("entry"),
        record(1,
               ChatEntry({QStringLiteral("m-1"), QStringLiteral("你好"), true, at(5)}).toJson()));
    put("node_records", QStringLiteral("group-entry"),
        record(2, GroupChatEntry({QStringLiteral("g-1"),
                                  QStringLiteral("好"),
                                  QStringLiteral("0x") + QString(40, u'd'),
                                  at(6),
                                  {}})
                      .toJson()));
    // Index 20 is the last entry of kReaders. The encryption can be dereferenced here because
    // sealedPicture() always sets it.
    put("node_records", QStringLiteral("attachment-key"),
        record(20, sealedPicture().encryption()->toJson()));
}

} // namespace

// Needs exactly one argument and returns 2 without it, distinct from the 1 of a failed write. The
// makers share only the corpus folder, so their order does not matter, but the folder must be set
// before the first of them.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seed_maker <corpus folder>\n");
        return 2;
    }
    corpus = QDir(QString::fromLocal8Bit(argv[1]));
    makeGroupFrames();
    makeDirectEnvelopes();
    makeAttachmentKeys();
    makeWalletFiles();
    makeHistories();
    makeLockSettings();
    makeNodeRecords();
    return 0;
}
