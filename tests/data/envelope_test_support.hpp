#pragma once

// Helpers of the envelope and history tests: fixed accounts and error capture.

#include "core/errors.hpp"
#include "crypto/encoding.hpp"
#include "crypto/secp256k1.hpp"

#include <QByteArray>
#include <QString>
#include <exception>
#include <ostream>
#include <typeinfo>

namespace tav::test {

// An account as the envelopes take it: id (lower-case address) and private key text.
struct TestAccount {
    QString id;
    QString privateKey;
    QByteArray publicKey() const {
        return crypto::publicKeyFromPrivate(*crypto::fromHex(privateKey));
    }
};

// Private keys 1, 2 and 3, whose addresses are well known; the ids are written out here
// rather than derived, so the address binding is checked against outside values.
inline TestAccount accountOne() {
    return {QStringLiteral("0x7e5f4552091a69125d5dfcb7b8c2659029395bdf"),
            QStringLiteral("0000000000000000000000000000000000000000000000000000000000000001")};
}
inline TestAccount accountTwo() {
    return {QStringLiteral("0x2b5ad5c4795c026514f8317c7a215e218dccd6cf"),
            QStringLiteral("0000000000000000000000000000000000000000000000000000000000000002")};
}
inline TestAccount accountThree() {
    return {QStringLiteral("0x6813eb9362372eef6200f3b1dbc3f819671cba69"),
            QStringLiteral("0000000000000000000000000000000000000000000000000000000000000003")};
}

// What `action` throws: "<Type>: message", "no error", or the name of a foreign exception.
template <typename F> QString errorOf(F&& action) {
    try {
        action();
    } catch (const AuthenticationError& e) {
        return QStringLiteral("AuthenticationError: ") + e.message();
    } catch (const FormatError& e) {
        return QStringLiteral("FormatError: ") + e.message();
    } catch (const VornApiException& e) {
        return QStringLiteral("VornApiException: ") + e.message();
    } catch (const AppError& e) {
        return QStringLiteral("AppError: ") + e.message();
    } catch (const std::exception& e) {
        return QStringLiteral("std::exception: ") + QString::fromUtf8(e.what());
    }
    return QStringLiteral("no error");
}

inline QString formatError(const char* utf8) {
    return QStringLiteral("FormatError: ") + QString::fromUtf8(utf8);
}

} // namespace tav::test

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QByteArray& bytes, std::ostream* out) {
    *out << "hex:" << bytes.toHex().constData();
}
