#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace tav::crypto {

// The 2048 words of the standard English list, in order.
const QStringList& bip39EnglishWords();
// The words for 16, 20, 24, 28 or 32 bytes of entropy, joined by single spaces.
// Throws FormatError for another length.
QString bip39EntropyToMnemonic(QByteArrayView entropy);

enum class MnemonicCheck { Valid, WrongWordCount, UnknownWord, BadChecksum };
// Checks a phrase of lower-case words separated by single spaces: 12, 15, 18, 21 or 24
// words, every word in the list, and the checksum.
MnemonicCheck bip39CheckMnemonic(QStringView phrase);
// PBKDF2-HMAC-SHA-512 of the phrase with salt "mnemonic" + passphrase, 2048 rounds, 64 bytes.
QByteArray bip39MnemonicToSeed(QStringView phrase, QStringView passphrase = {});

} // namespace tav::crypto
