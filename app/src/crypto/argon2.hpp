#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>

namespace tav::crypto {

struct Argon2Params {
    std::uint32_t memoryKiB = 19456;
    std::uint32_t iterations = 2;
    std::uint32_t parallelism = 1;
    int length = 32;
};

// Argon2id, version 0x13. `secret` and `associatedData` are the optional K and X inputs
// of RFC 9106 (empty for the usual password hashing).
QByteArray argon2id(QByteArrayView password, QByteArrayView salt, const Argon2Params& params,
                    QByteArrayView secret = {}, QByteArrayView associatedData = {});

} // namespace tav::crypto
