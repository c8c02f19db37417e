/*
 * Derives bytes with Argon2id by filling the library's context struct and making a single call.
 * Inputs are passed by pointer, so the caller's views must stay valid until it returns. Only the
 * minimum output length and the input sizes are checked here; other limits, such as the shortest
 * salt, are left to the library, whose error codes become exceptions.
 */
#include "crypto/argon2.hpp"

#include "core/errors.hpp"

#include <argon2.h>

#include <limits>

namespace tav::crypto {

namespace {

// argon2_context takes non-const pointers; with ARGON2_DEFAULT_FLAGS the inputs are only read.
std::uint8_t* inputPointer(QByteArrayView data) {
    // The library accepts a null pointer only with length zero, which is what an empty view gives.
    return data.isEmpty()
               ? nullptr
               : const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(data.data()));
}

std::uint32_t inputLength(QByteArrayView data) {
    if (data.size() > static_cast<qsizetype>(std::numeric_limits<std::uint32_t>::max())) {
        throw FormatError(QStringLiteral("An Argon2 input is too long."));
    }
    return static_cast<std::uint32_t>(data.size());
}

} // namespace

QByteArray argon2id(QByteArrayView password, QByteArrayView salt, const Argon2Params& params,
                    QByteArrayView secret, QByteArrayView associatedData) {
    // Checked before the allocation, so a negative length reaches neither QByteArray nor the
    // unsigned cast below.
    if (params.length < static_cast<int>(ARGON2_MIN_OUTLEN)) {
        throw FormatError(QStringLiteral("The Argon2 output length is too short."));
    }
    QByteArray out(params.length, Qt::Uninitialized);

    argon2_context context{};
    context.out = reinterpret_cast<std::uint8_t*>(out.data());
    context.outlen = static_cast<std::uint32_t>(params.length);
    context.pwd = inputPointer(password);
    context.pwdlen = inputLength(password);
    context.salt = inputPointer(salt);
    context.saltlen = inputLength(salt);
    context.secret = inputPointer(secret);
    context.secretlen = inputLength(secret);
    context.ad = inputPointer(associatedData);
    context.adlen = inputLength(associatedData);
    context.t_cost = params.iterations;
    context.m_cost = params.memoryKiB;
    context.lanes = params.parallelism;
    // Lanes are part of the algorithm and change the result; threads only set how many lanes are
    // computed at once.
    context.threads = params.parallelism;
    context.version = ARGON2_VERSION_13;
    context.allocate_cbk = nullptr;
    context.free_cbk = nullptr;
    context.flags = ARGON2_DEFAULT_FLAGS;

    const int result = argon2_ctx(&context, Argon2_id);
    if (result != ARGON2_OK) {
        const QString reason = QString::fromLatin1(argon2_error_message(result));
        // Running out of memory or threads depends on the machine; every other code is blamed on
        // the arguments.
        if (result == ARGON2_MEMORY_ALLOCATION_ERROR || result == ARGON2_THREAD_FAIL) {
            throw StateError(QStringLiteral("Argon2id failed: %1").arg(reason));
        }
        throw FormatError(QStringLiteral("Invalid Argon2id input: %1").arg(reason));
    }
    return out;
}

} // namespace tav::crypto
