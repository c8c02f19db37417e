// The bare crypto primitives: the figures that later benchmarks compare with.

#include "crypto/aes_gcm.hpp"
#include "crypto/argon2.hpp"
#include "crypto/hash.hpp"
#include "crypto/random.hpp"
#include "crypto/secp256k1.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace tav::crypto;

// The hex is decoded once, on the first call, and later calls hand back a reference to the same
// bytes. Inside the timed loops the key therefore costs little more than a function call.
const QByteArray& privateKeyA() {
    static const QByteArray key =
        QByteArray::fromHex("4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318");
    return key;
}

const QByteArray& privateKeyB() {
    static const QByteArray key =
        QByteArray::fromHex("1111111111111111111111111111111111111111111111111111111111111111");
    return key;
}

void BM_PublicKeyFromPrivate(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(publicKeyFromPrivate(privateKeyA()));
    }
}
BENCHMARK(BM_PublicKeyFromPrivate)->Unit(benchmark::kMicrosecond);

void BM_EcdhSharedPoint(benchmark::State& state) {
    // B's public key is derived before the loop, so the time covers the shared point of A's
    // private key with it and not the derivation.
    const QByteArray publicKey = publicKeyFromPrivate(privateKeyB());
    for (auto _ : state) {
        benchmark::DoNotOptimize(ecdhSharedPoint(privateKeyA(), publicKey));
    }
}
BENCHMARK(BM_EcdhSharedPoint)->Unit(benchmark::kMicrosecond);

void BM_EcdsaSign(benchmark::State& state) {
    const QByteArray digest = sha256("message");
    for (auto _ : state) {
        // The result is otherwise unused, and DoNotOptimize keeps the compiler from dropping the
        // call.
        benchmark::DoNotOptimize(signDigest(privateKeyA(), digest));
    }
}
BENCHMARK(BM_EcdsaSign)->Unit(benchmark::kMicrosecond);

void BM_EcdsaVerify(benchmark::State& state) {
    const QByteArray publicKey = publicKeyFromPrivate(privateKeyA());
    const QByteArray digest = sha256("message");
    const QByteArray signature = signDigest(privateKeyA(), digest);
    for (auto _ : state) {
        // The result is checked so that a failed verification ends the benchmark with an error
        // instead of reporting a time. SkipWithError does not leave the loop by itself, hence the
        // break.
        if (!verifyDigest(publicKey, digest, signature)) {
            state.SkipWithError("signature did not verify");
            break;
        }
    }
}
BENCHMARK(BM_EcdsaVerify)->Unit(benchmark::kMicrosecond);

void BM_AesGcmSeal(benchmark::State& state) {
    const QByteArray key = randomBytes(kAesKeySize);
    // Key, nonce and plaintext are drawn before the loop, which keeps the random generator out of
    // the sealing time. The sealed output is discarded.
    const QByteArray nonce = randomBytes(kGcmNonceSize);
    const QByteArray plaintext = randomBytes(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(aesGcmSeal(key, nonce, plaintext));
    }
    // Throughput counts plaintext bytes: 1024 per pass for the first argument, 1048576 for the
    // second.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AesGcmSeal)->Arg(1 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

void BM_Argon2id(benchmark::State& state) {
    // 19456 KiB is 19 MiB of working memory per hash.
    const Argon2Params params{.memoryKiB = 19456, .iterations = 2, .parallelism = 1, .length = 32};
    const QByteArray salt(16, 's');
    for (auto _ : state) {
        benchmark::DoNotOptimize(argon2id("correct horse battery staple", salt, params));
    }
}
BENCHMARK(BM_Argon2id)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_Pbkdf2HmacSha512(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(pbkdf2HmacSha512("phrase", "mnemonic", 2048, 64));
    }
}
BENCHMARK(BM_Pbkdf2HmacSha512)->Unit(benchmark::kMillisecond);

void BM_Keccak256(benchmark::State& state) {
    // 64 bytes fit in a single 136-byte Keccak-256 block.
    const QByteArray data(64, 'k');
    for (auto _ : state) {
        benchmark::DoNotOptimize(keccak256(data));
    }
}
BENCHMARK(BM_Keccak256);

void BM_RandomBytes(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(randomBytes(32));
    }
}
BENCHMARK(BM_RandomBytes);

} // namespace
