// The envelopes and the history sealing beside the bare primitives they are made of. Each
// benchmark reports "bare_us" (the primitives alone, measured in the same run) and "ratio"
// (its own time per call over that figure).

#include "crypto/aes_gcm.hpp"
#include "crypto/encoding.hpp"
#include "crypto/hash.hpp"
#include "crypto/random.hpp"
#include "crypto/secp256k1.hpp"
#include "data/direct_chat_crypto.hpp"
#include "data/local_history_crypto.hpp"

#include <QString>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <ctime>

namespace {

using namespace tav;

// The two ids are the Ethereum addresses of private keys 1 and 2, so an id and the key below it
// belong together.
const QString kAliceId = QStringLiteral("0x7e5f4552091a69125d5dfcb7b8c2659029395bdf");
const QString kAliceKey =
    QStringLiteral("0000000000000000000000000000000000000000000000000000000000000001");
const QString kBobId = QStringLiteral("0x2b5ad5c4795c026514f8317c7a215e218dccd6cf");
const QString kBobKey =
    QStringLiteral("0000000000000000000000000000000000000000000000000000000000000002");

// CPU time of this thread: the machine is shared, and wall time would count other work.
double cpuSeconds() {
    timespec now{};
    // This clock advances while the calling thread runs. Time spent asleep, or work handed to
    // another thread, would not appear in the figures.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Seconds per call of `call`, the best of three rounds of `calls` calls.
template <typename F> double barePerCall(int calls, F&& call) {
    // The start value is far above any real round, so the first round replaces it.
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        const double start = cpuSeconds();
        for (int i = 0; i < calls; ++i) {
            call();
        }
        // The minimum is kept because interruptions and cold caches can only add time to a round.
        best = std::min(best, (cpuSeconds() - start) / calls);
    }
    return best;
}

void report(benchmark::State& state, double ownSeconds, double bareSeconds) {
    // The two inputs differ in kind: ownSeconds is the total of the whole loop, while bareSeconds
    // is already per call. With 0.5 s over 1000 iterations and a bare figure of 400 µs, own is 500
    // µs and the ratio 1.25.
    const double own = ownSeconds / double(state.iterations());
    state.counters["bare_us"] = bareSeconds * 1e6;
    state.counters["ratio"] = own / bareSeconds;
}

QString text200() {
    // 200 UTF-8 bytes of a mixed message.
    QString text = QString::fromUtf8("明天上午十点在会议室见，带上报告。");
    // The 17 Chinese characters take 3 bytes each, 51 in all, so the loop appends 149 letters to
    // reach 200 bytes.
    while (text.toUtf8().size() < 200) {
        text += u'x';
    }
    // Any excess is cut from the end, where one letter is one byte and one QString unit, so a byte
    // count can serve as a character count. Here the excess is 0.
    return text.left(text.size() - (text.toUtf8().size() - 200));
}

void BM_DirectSeal200(benchmark::State& state) {
    const QString text = text200();
    // Dereferencing the result of fromHex relies on the key constants being valid hex.
    const QByteArray bobPublic = crypto::publicKeyFromPrivate(*crypto::fromHex(kBobKey));
    const QByteArray alicePrivate = *crypto::fromHex(kAliceKey);
    const QByteArray plain = text.toUtf8();
    // The prefix is built once out here, so the bare figure pays for joining the shared point to
    // it but not for assembling the ids.
    const QByteArray prefix =
        "TAVELIN-DIRECT-CHAT-V2|" + kAliceId.toUtf8() + "|" + kBobId.toUtf8() + "|";
    // The bare path repeats the primitive steps on every call: a fresh nonce, the shared point,
    // the hash that turns it into a key, and the sealing.
    const auto bare = [&] {
        const QByteArray nonce = crypto::randomBytes(12);
        const QByteArray key =
            crypto::sha256(prefix + crypto::ecdhSharedPoint(alicePrivate, bobPublic));
        benchmark::DoNotOptimize(crypto::aesGcmSeal(key, nonce, plain));
    };
    // Three rounds of 2000 calls run before the timed loop. The benchmark library may enter this
    // function several times with growing iteration counts, and each entry measures the bare
    // figure anew.
    const double bareSeconds = barePerCall(2000, bare);
    const double start = cpuSeconds();
    for (auto _ : state) {
        // encrypt receives the private key as hex text and the message as a QString, while the
        // bare path has both as bytes already. Converting them therefore counts towards the ratio.
        benchmark::DoNotOptimize(
            DirectChatCrypto::encrypt(kBobId, bobPublic, kAliceId, kAliceKey, text));
    }
    const double ownSeconds = cpuSeconds() - start;
    // The bare work is measured again after the loop and the lower figure wins, so a slow spell on
    // one side of the loop does not flatter the ratio.
    report(state, ownSeconds, std::min(bareSeconds, barePerCall(2000, bare)));
}
BENCHMARK(BM_DirectSeal200)->Unit(benchmark::kMicrosecond);

void BM_DirectOpen200(benchmark::State& state) {
    const QString text = text200();
    const QByteArray bobPublic = crypto::publicKeyFromPrivate(*crypto::fromHex(kBobKey));
    const QByteArray alicePublic = crypto::publicKeyFromPrivate(*crypto::fromHex(kAliceKey));
    const QByteArray bobPrivate = *crypto::fromHex(kBobKey);
    const QByteArray envelope =
        DirectChatCrypto::encrypt(kBobId, bobPublic, kAliceId, kAliceKey, text);
    const QByteArray prefix =
        "TAVELIN-DIRECT-CHAT-V2|" + kAliceId.toUtf8() + "|" + kBobId.toUtf8() + "|";
    const QByteArray nonce = crypto::randomBytes(12);
    // The bare path opens a ciphertext of its own, so it needs no knowledge of the envelope's
    // layout. Bob's private key with Alice's public key gives the same shared point as the reverse
    // pairing used for sealing.
    const QByteArray sealed = crypto::aesGcmSeal(
        crypto::sha256(prefix + crypto::ecdhSharedPoint(bobPrivate, alicePublic)), nonce,
        text.toUtf8());
    // The key is derived again on every call because the shared point is part of the cost of
    // opening a message.
    const auto bare = [&] {
        const QByteArray key =
            crypto::sha256(prefix + crypto::ecdhSharedPoint(bobPrivate, alicePublic));
        benchmark::DoNotOptimize(crypto::aesGcmOpen(key, nonce, sealed));
    };
    const double bareSeconds = barePerCall(2000, bare);
    const double start = cpuSeconds();
    for (auto _ : state) {
        benchmark::DoNotOptimize(DirectChatCrypto::decrypt(kAliceId, envelope, kBobId, kBobKey));
    }
    const double ownSeconds = cpuSeconds() - start;
    report(state, ownSeconds, std::min(bareSeconds, barePerCall(2000, bare)));
}
BENCHMARK(BM_DirectOpen200)->Unit(benchmark::kMicrosecond);

// A history record of about 10 MB: JSON with Chinese message texts, as the view model keeps it.
QString historyRecord() {
    const QString entry = QString::fromUtf8(
        R"({"id":"dm-1700000000000000","sender_account_id":"0x7e5f4552091a69125d5dfcb7b8c2659029395bdf",)"
        R"("text":"今天下午三点开会，记得带上资料。OK 👍","sent_at":"2024-05-01T08:30:00.000Z"},)");
    const qsizetype entryBytes = entry.toUtf8().size();
    QString record = QStringLiteral("{\"0x2b5ad5c4795c026514f8317c7a215e218dccd6cf\":[");
    // The reserve counts UTF-16 units, of which this text has fewer than UTF-8 bytes, so appending
    // does not reallocate.
    record.reserve(10'000'000);
    // Sizes are counted in UTF-8 bytes. The 64 bytes held back cover the frame: 47 for the opening
    // and 2 for the closing, less the 1 chopped comma, make 48, so the record stays below 10 000
    // 000 bytes.
    for (qsizetype bytes = 0; bytes + entryBytes < 10'000'000 - 64; bytes += entryBytes) {
        record += entry;
    }
    // Each entry ends in a comma, and the last one must go for the array to be valid JSON.
    record.chop(1);
    record += QStringLiteral("]}");
    return record;
}

// This is initialised from kAliceId at start-up, so it has to stay below that definition.
const QString kHistoryName = QStringLiteral("direct_") + kAliceId;

void BM_HistorySeal10MB(benchmark::State& state) {
    const QString record = historyRecord();
    // The bare path starts from ready UTF-8 bytes and a ready key, whereas sealLocalHistory is
    // given the QString and the key text.
    const QByteArray plain = record.toUtf8();
    const QByteArray key = crypto::sha256("tav-local-history-v1:" + kAliceKey.toUtf8());
    const QByteArray name = kHistoryName.toUtf8();
    const auto bare = [&] {
        const QByteArray nonce = crypto::randomBytes(12);
        benchmark::DoNotOptimize(
            crypto::base64UrlEncodePadded(nonce + crypto::aesGcmSeal(key, nonce, plain, name)));
    };
    // Ten calls per round are enough at about 10 MB each: three rounds already seal some 300 MB.
    const double bareSeconds = barePerCall(10, bare);
    const double start = cpuSeconds();
    for (auto _ : state) {
        benchmark::DoNotOptimize(sealLocalHistory(kAliceKey, kHistoryName, record));
    }
    const double ownSeconds = cpuSeconds() - start;
    report(state, ownSeconds, std::min(bareSeconds, barePerCall(10, bare)));
    // Throughput is in UTF-8 plaintext bytes, not in the longer Base64 output.
    state.SetBytesProcessed(state.iterations() * plain.size());
}
BENCHMARK(BM_HistorySeal10MB)->Unit(benchmark::kMillisecond);

void BM_HistoryOpen10MB(benchmark::State& state) {
    const QString record = historyRecord();
    const QString sealed = sealLocalHistory(kAliceKey, kHistoryName, record);
    const QByteArray key = crypto::sha256("tav-local-history-v1:" + kAliceKey.toUtf8());
    const QByteArray name = kHistoryName.toUtf8();
    const auto bare = [&] {
        // The first 21 characters of the sealed text are skipped before decoding. This number is
        // tied to the format sealLocalHistory writes and has to change with it.
        const QByteArray bytes =
            *crypto::base64UrlDecodeStrictPadded(QStringView(sealed).sliced(21));
        // The decoded bytes hold the 12-byte nonce first and the ciphertext after it, the same
        // order the bare sealing above joins them in.
        benchmark::DoNotOptimize(
            crypto::aesGcmOpen(key, bytes.left(12), QByteArrayView(bytes).sliced(12), name));
    };
    const double bareSeconds = barePerCall(10, bare);
    const double start = cpuSeconds();
    for (auto _ : state) {
        benchmark::DoNotOptimize(openLocalHistory(kAliceKey, kHistoryName, sealed));
    }
    const double ownSeconds = cpuSeconds() - start;
    report(state, ownSeconds, std::min(bareSeconds, barePerCall(10, bare)));
    state.SetBytesProcessed(state.iterations() * record.toUtf8().size());
}
BENCHMARK(BM_HistoryOpen10MB)->Unit(benchmark::kMillisecond);

} // namespace
