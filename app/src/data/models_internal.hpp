#pragma once

// Helpers shared by the record parsers; not part of the records' interface.

#include "core/json_reader.hpp"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace tav::records {

// Base64 of either alphabet with the "=" padding a full encoding has. An absent, null or empty
// text gives no bytes; another JSON type or a text that does not decode throws FormatError.
QByteArray readPaddedBase64(const json::Json& object, const char* key);

// Never fails: a value that is not a text, an empty text or one that decodes in neither
// alphabet (after the missing padding is added) gives no bytes.
QByteArray readLenientBase64(const json::Json& object, const char* key);

// The time under `key`, or the current local time when it is absent or unparseable.
QDateTime readTimeOrNow(const json::Json& object, const char* key);

} // namespace tav::records
