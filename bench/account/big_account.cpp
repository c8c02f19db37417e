// Makes accounts for the probes, in data directories and on a running development node:
//   big_account DIR NODE_URL [MESSAGES]     a long-used account (below)
//   big_account pair DIR_A DIR_B NODE_URL   two new accounts that are each other's contacts
//                                           (for the soak); prints "a=<address> b=<address>"
//
// The long-used account:
// The wallet is created and protected with the probes' password by the real wallet controller;
// the account and 50 contacts are registered on the node and befriended; the direct record
// holds MESSAGES (default 100 000) messages, sealed as the history store writes them: one
// conversation of 10 000 (the newest, so it is listed first) and the rest spread over the other
// 49. Every message is from the last two days, inside the default retention period.
// Prints "account=<address> big_conversation=<address>".

#include "core/errors.hpp"
#include "crypto/encoding.hpp"
#include "data/chat_history_store.hpp"
#include "data/desktop_wallet_key_store.hpp"
#include "data/local_history_crypto.hpp"
#include "data/wallet.hpp"
#include "features/home/home_history_records.hpp"
#include "probe_support.hpp"
#include "support/devnode_accounts.hpp"

#include <QApplication>
#include <QCoroTask>
#include <QDateTime>
#include <QThreadPool>
#include <QTimeZone>
#include <cstdio>
#include <optional>
#include <stdexcept>

namespace {

constexpr int kContacts = 50;
constexpr int kBigConversation = 10000;

struct Created {
    std::optional<tav::WalletIdentity> identity;
    QString failure;
};

// A task that throws would leave QCoro::waitFor waiting: failures come back as a text.
QCoro::Task<Created> createWallet(tav::WalletController& wallet) {
    Created created;
    try {
        co_await wallet.initialize();
        tav::WalletIdentity identity = co_await wallet.createPending();
        co_await wallet.confirmRegistration(identity);
        co_await wallet.protectWithPassword(QString::fromLatin1(tav::bench::kProbePassword));
        created.identity = identity;
    } catch (const tav::AppError& error) {
        created.failure = error.message();
    }
    co_return created;
}

tav::test::TestAccount testAccountOf(const tav::WalletIdentity& identity) {
    tav::test::TestAccount account;
    account.privateKey = *tav::crypto::fromHex(identity.privateKey());
    account.publicKey = identity.publicKey();
    account.address = identity.vornId().toStdString();
    return account;
}

// Ordinary chat lines of varied length, some Chinese, some with an emoji.
QString messageText(int conversation, int index) {
    static const QStringList kLines = {
        QStringLiteral("好的，明天上午十点见"),
        QStringLiteral("Did you see the new build? It starts a lot faster now."),
        QStringLiteral("我把文件发到群里了，记得看一下 👍"),
        QStringLiteral("ok"),
        QStringLiteral("晚上一起吃饭吗？我知道附近有一家不错的面馆，价格也合适。"),
        QStringLiteral("Meeting moved to Thursday, same room."),
        QStringLiteral("收到 🙏"),
        QStringLiteral("这个问题我们下午再讨论，先把昨天的记录整理出来发给大家。"),
    };
    return kLines[(conversation * 7 + index) % kLines.size()] + QStringLiteral(" #%1").arg(index);
}

// `count` messages ending at `newest`, one every `stepMs`, alternating sides.
QList<tav::ChatEntry> conversationOf(int conversation, int count, const QDateTime& newest,
                                     qint64 stepMs) {
    QList<tav::ChatEntry> entries;
    entries.reserve(count);
    for (int i = 0; i < count; ++i) {
        const bool fromMe = (i % 3) == 0;
        entries.append(tav::ChatEntry(
            {.messageId = fromMe ? QString() : QStringLiteral("dm-%1-%2").arg(conversation).arg(i),
             .text = messageText(conversation, i),
             .fromMe = fromMe,
             .sentAt = newest.addMSecs(-stepMs * (count - 1 - i))}));
    }
    return entries;
}

// A wallet in `directory`, protected with the probes' password, registered on the node.
struct MadeAccount {
    tav::WalletIdentity identity;
    tav::test::RegisteredAccount registered;
};

MadeAccount makeAccount(const QString& directory, const tav::test::NodeHttp& node) {
    tav::WalletController wallet(std::make_shared<tav::DesktopWalletKeyStore>(directory));
    const Created created = QCoro::waitFor(createWallet(wallet));
    QThreadPool::globalInstance()->waitForDone();
    if (!created.identity) {
        throw std::runtime_error(created.failure.toStdString());
    }
    return {*created.identity,
            tav::test::registerAccount(node, testAccountOf(*created.identity), "linux")};
}

void makeBigAccount(const QString& directory, const tav::test::NodeHttp& node, int messages) {
    const MadeAccount me = makeAccount(directory, node);
    QStringList contacts;
    for (int i = 0; i < kContacts; ++i) {
        const tav::test::RegisteredAccount peer = tav::test::registerAccount(node);
        tav::test::makeContacts(node, peer, me.registered);
        contacts.append(QString::fromStdString(peer.account.address));
    }

    const QDateTime now = QDateTime::currentDateTimeUtc();
    constexpr qint64 kTwoDaysMs = 2LL * 24 * 3600 * 1000;
    tav::history::DirectHistory direct;
    direct.insert(contacts[0], conversationOf(0, kBigConversation, now.addSecs(-60),
                                              kTwoDaysMs / kBigConversation));
    const int rest = messages - kBigConversation;
    const int others = kContacts - 1;
    for (int c = 1; c < kContacts; ++c) {
        const int count = rest / others + (c <= rest % others ? 1 : 0);
        direct.insert(contacts[c], conversationOf(c, count, now.addSecs(-600 - 60 * c),
                                                  kTwoDaysMs / std::max(count, 1)));
    }
    const QString name = QString::fromLatin1(tav::history::kDirectPrefix) + me.identity.vornId();
    const tav::ChatHistoryStore store(directory);
    store.writeHistory(name, tav::sealLocalHistory(me.identity.privateKey(), name,
                                                   tav::history::encodeDirectHistory(direct)));
    std::printf("account=%s big_conversation=%s\n", me.identity.vornId().toUtf8().constData(),
                contacts[0].toUtf8().constData());
}

void makePair(const QString& first, const QString& second, const tav::test::NodeHttp& node) {
    const MadeAccount a = makeAccount(first, node);
    const MadeAccount b = makeAccount(second, node);
    tav::test::makeContacts(node, a.registered, b.registered);
    std::printf("a=%s b=%s\n", a.identity.vornId().toUtf8().constData(),
                b.identity.vornId().toUtf8().constData());
}

int usage() {
    std::fprintf(stderr, "usage: big_account DIR NODE_URL [MESSAGES]\n"
                         "       big_account pair DIR_A DIR_B NODE_URL\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    const bool pair = argc > 1 && QByteArray(argv[1]) == "pair";
    if ((pair && argc != 5) || (!pair && (argc < 3 || argc > 4))) {
        return usage();
    }
    QApplication application(argc, argv);
    try {
        if (pair) {
            makePair(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                     tav::test::NodeHttp(QString::fromLocal8Bit(argv[4])));
        } else {
            const int messages =
                argc > 3 ? std::max(kBigConversation + kContacts, std::atoi(argv[3])) : 100000;
            makeBigAccount(QString::fromLocal8Bit(argv[1]),
                           tav::test::NodeHttp(QString::fromLocal8Bit(argv[2])), messages);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "big_account: %s\n", error.what());
        return 1;
    }
    return 0;
}
