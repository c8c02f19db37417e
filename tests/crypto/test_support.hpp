#pragma once

// Helpers shared by the crypto tests: hex literals and readable failure messages.

#include <QByteArray>
#include <QString>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>

namespace tav::crypto::test {

// Bytes from a hex literal of the test tables (Qt's own decoder, not the one under test).
inline QByteArray hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text));
}

inline QByteArray repeated(char byte, int count) {
    return QByteArray(count, byte);
}

} // namespace tav::crypto::test

// Found by argument-dependent lookup: failures show bytes as hex and strings as text.
inline void PrintTo(const QByteArray& bytes, std::ostream* out) {
    *out << "hex:" << bytes.toHex().constData();
}

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
