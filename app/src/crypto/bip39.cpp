/*
 * Turns entropy into a BIP-39 phrase, checks a phrase, and stretches one into a 64-byte seed. The
 * first two use a word list parsed once from embedded text: each word stands for an 11-bit index,
 * packed most significant bit first, and the leading bits of a SHA-256 hash fill the end as a
 * checksum. Seed derivation looks at neither list nor checksum and takes any text, so a caller who
 * needs a valid phrase must check it first.
 */
#include "crypto/bip39.hpp"

#include "core/errors.hpp"
#include "crypto/hash.hpp"
#include "crypto/random.hpp"

#include <QHash>
#include <QList>

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>

namespace tav::crypto {

// Generated at build time from resources/data/bip39-english.txt (cmake/EmbedText.cmake).
extern const unsigned char kBip39EnglishText[];
extern const std::size_t kBip39EnglishTextSize;

namespace {

constexpr int kWordCount = 2048;
constexpr int kBitsPerWord = 11;
constexpr int kSeedRounds = 2048;
constexpr int kSeedLength = 64;

struct WordList {
    QStringList words;
    QHash<QString, int> indexOf;
};

const WordList& wordList() {
    // Parsed on first use and shared from then on; C++ makes this initialisation thread-safe. If
    // parsing throws, the static stays uninitialised and the next call tries again.
    static const WordList list = [] {
        WordList parsed;
        const QString text = QString::fromUtf8(reinterpret_cast<const char*>(kBip39EnglishText),
                                               static_cast<qsizetype>(kBip39EnglishTextSize));
        for (QStringView line : QStringView(text).split(u'\n', Qt::SkipEmptyParts)) {
            // With CRLF line ends a carriage return would stay on each word and lookups would
            // fail.
            if (line.endsWith(u'\r')) {
                line.chop(1);
            }
            if (!line.isEmpty()) {
                parsed.words.append(line.toString());
            }
        }
        if (parsed.words.size() != kWordCount) {
            throw StateError(QStringLiteral("The embedded BIP-39 word list is damaged."));
        }
        parsed.indexOf.reserve(kWordCount);
        for (int i = 0; i < kWordCount; ++i) {
            parsed.indexOf.insert(parsed.words[i], i);
        }
        // A repeated word would overwrite its earlier index and leave fewer than 2048 entries, so
        // this proves the words distinct.
        if (parsed.indexOf.size() != kWordCount) {
            throw StateError(QStringLiteral("The embedded BIP-39 word list is damaged."));
        }
        return parsed;
    }();
    return list;
}

bool isEntropySize(qsizetype size) {
    return size >= 16 && size <= 32 && size % 4 == 0;
}

bool isWordCount(qsizetype count) {
    return count >= 12 && count <= 24 && count % 3 == 0;
}

// Bit `index` (0 = most significant bit of the first byte) of `bytes`.
int bitAt(QByteArrayView bytes, qsizetype index) {
    return (static_cast<std::uint8_t>(bytes[index / 8]) >> (7 - index % 8)) & 1;
}

} // namespace

const QStringList& bip39EnglishWords() {
    return wordList().words;
}

QString bip39EntropyToMnemonic(QByteArrayView entropy) {
    if (!isEntropySize(entropy.size())) {
        throw FormatError(QStringLiteral("BIP-39 entropy must be 16, 20, 24, 28 or 32 bytes."));
    }
    const QStringList& words = wordList().words;
    // Entropy followed by the first ENT/32 bits of its SHA-256.
    QByteArray bits = entropy.toByteArray();
    QByteArray checksum = sha256(entropy);
    // One hash byte is enough: 32 bytes of entropy need 8 checksum bits and shorter entropy needs
    // fewer. The word loop never reads the surplus bits.
    bits.append(checksum[0]);
    secureClear(checksum);
    // Every 32 entropy bits gain one checksum bit: 16 bytes give 128 * 33 / 32 = 132 bits, or 12
    // words, and 32 bytes give 264 bits, or 24 words.
    const qsizetype wordCount = entropy.size() * 8 * 33 / 32 / kBitsPerWord;

    QString phrase;
    for (qsizetype w = 0; w < wordCount; ++w) {
        int index = 0;
        for (int b = 0; b < kBitsPerWord; ++b) {
            index = (index << 1) | bitAt(bits, w * kBitsPerWord + b);
        }
        if (w > 0) {
            phrase.append(u' ');
        }
        phrase.append(words[index]);
    }
    secureClear(bits);
    return phrase;
}

MnemonicCheck bip39CheckMnemonic(QStringView phrase) {
    // Empty parts are kept, so a doubled or trailing space ends as a wrong word count or an
    // unknown word.
    const QList<QStringView> parts = phrase.split(u' ');
    if (!isWordCount(parts.size())) {
        return MnemonicCheck::WrongWordCount;
    }
    const QHash<QString, int>& indexOf = wordList().indexOf;
    const qsizetype totalBits = parts.size() * kBitsPerWord;
    // Undoes the encoder's sum: 12 words are 132 bits, of which 128 are entropy and 4 checksum,
    // held in 17 bytes.
    const qsizetype entropyBits = totalBits * 32 / 33;
    QByteArray bits((totalBits + 7) / 8, '\0');
    for (qsizetype w = 0; w < parts.size(); ++w) {
        const auto found = indexOf.constFind(parts[w].toString());
        if (found == indexOf.constEnd()) {
            secureClear(bits);
            return MnemonicCheck::UnknownWord;
        }
        for (int b = 0; b < kBitsPerWord; ++b) {
            if ((*found >> (kBitsPerWord - 1 - b)) & 1) {
                const qsizetype index = w * kBitsPerWord + b;
                bits[index / 8] = static_cast<char>(bits[index / 8] | (0x80 >> (index % 8)));
            }
        }
    }
    QByteArray hash = sha256(QByteArrayView(bits).first(entropyBits / 8));
    bool checksumMatches = true;
    for (qsizetype i = 0; i < totalBits - entropyBits; ++i) {
        if (bitAt(bits, entropyBits + i) != bitAt(hash, i)) {
            checksumMatches = false;
        }
    }
    secureClear(hash);
    secureClear(bits);
    return checksumMatches ? MnemonicCheck::Valid : MnemonicCheck::BadChecksum;
}

QByteArray bip39MnemonicToSeed(QStringView phrase, QStringView passphrase) {
    // BIP-39 takes both in NFKD, encoded as UTF-8.
    QString normalizedPhrase = phrase.toString().normalized(QString::NormalizationForm_KD);
    QString salt = QStringLiteral("mnemonic");
    salt.append(passphrase);
    QString normalizedSalt = salt.normalized(QString::NormalizationForm_KD);
    QByteArray password = normalizedPhrase.toUtf8();
    QByteArray saltBytes = normalizedSalt.toUtf8();
    QByteArray seed = pbkdf2HmacSha512(password, saltBytes, kSeedRounds, kSeedLength);
    secureClear(password);
    secureClear(saltBytes);
    // These copies still hold the phrase and passphrase as text, so they are overwritten too. The
    // size counts UTF-16 units, hence the factor sizeof(QChar).
    for (QString* text : {&normalizedPhrase, &salt, &normalizedSalt}) {
        text->detach();
        OPENSSL_cleanse(text->data(), static_cast<std::size_t>(text->size()) * sizeof(QChar));
    }
    return seed;
}

} // namespace tav::crypto
