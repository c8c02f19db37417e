#pragma once

#include "core/errors.hpp"
#include "crypto/random.hpp"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>

namespace tav::detail {

// Key material owned by one scope: overwritten when the scope ends, whichever way it ends.
// The buffer must not be shared with another QByteArray (secureClear detaches first and would
// only clear the copy).
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(QByteArray bytes) : _bytes(std::move(bytes)) {}
    ~SecretBytes() { crypto::secureClear(_bytes); }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    const QByteArray& bytes() const { return _bytes; }
    QByteArray& bytes() { return _bytes; }
    QByteArrayView view() const { return _bytes; }

private:
    QByteArray _bytes;
};

// UTF-8 that must be well formed; anything else throws FormatError(`message`). A leading
// byte-order mark stays a character, as every other code point does.
inline QString decodeUtf8Strict(QByteArrayView bytes, const QString& message) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        throw FormatError(message);
    }
    return text;
}

} // namespace tav::detail
