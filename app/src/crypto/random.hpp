#pragma once

#include <QByteArray>

namespace tav::crypto {

// Bytes from the operating system's secure random source. Throws StateError when the
// source fails (never returns predictable bytes).
QByteArray randomBytes(int count);

// Overwrites the bytes of `buffer` (detaching it first) and empties it. For key material
// whose buffer this code owns.
void secureClear(QByteArray& buffer);

} // namespace tav::crypto
