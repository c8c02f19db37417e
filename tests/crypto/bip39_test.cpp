/*
 * Checks the BIP-39 functions in the order a phrase passes through them: the word list, entropy to
 * phrase, the check of a typed phrase, and phrase to seed. The fixed vectors pin exact words,
 * while random entropy of each allowed size covers the word counts between them. Phrases with long
 * runs of one word come from repeatWord.
 */
#include "core/errors.hpp"
#include "crypto/bip39.hpp"
#include "crypto/hash.hpp"
#include "crypto/random.hpp"
#include "test_support.hpp"

#include <QFile>
#include <gtest/gtest.h>

namespace tav::crypto {
namespace {

using test::hex;

// Puts last after count copies of word, so the phrase has count + 1 words: 11 times "abandon" and
// then "about" make 12.
QString repeatWord(const char* word, int count, const char* last) {
    QStringList words;
    for (int i = 0; i < count; ++i) {
        words << QLatin1String(word);
    }
    words << QLatin1String(last);
    return words.join(u' ');
}

TEST(Bip39, WordListMatchesTheRepositoryFile) {
    // The macro is joined to the path by the preprocessor, so the build must define it as a quoted
    // string literal.
    QFile file(QStringLiteral(TAVELIN_SOURCE_DIR "/resources/data/bip39-english.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    // The digest pins the file itself. Without it, the same edit to the file and to the built-in
    // list would pass the comparison below.
    EXPECT_EQ(sha256(content),
              hex("2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda"));

    const QStringList& words = bip39EnglishWords();
    // Each word stands for 11 bits, hence 2^11 = 2048 entries. Stopping here also keeps first()
    // and last() off an empty list.
    ASSERT_EQ(words.size(), 2048);
    EXPECT_EQ(words.first(), QStringLiteral("abandon"));
    EXPECT_EQ(words.last(), QStringLiteral("zoo"));
    EXPECT_EQ((words.join(u'\n') + u'\n').toUtf8(), content);
    EXPECT_EQ(&bip39EnglishWords(), &words); // parsed once
}

TEST(Bip39, StandardVectors) {
    struct Case {
        const char* entropy;
        const char* phrase;
    };
    const Case cases[] = {
        {"00000000000000000000000000000000",
         "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
         "about"},
        {"7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f",
         "legal winner thank year wave sausage worth useful legal winner thank yellow"},
        {"ffffffffffffffffffffffffffffffff", "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong"},
        {"9e885d952ad362caeb4efe34a8e91bd2",
         "ozone drill grab fiber curtain grace pudding thank cruise elder eight picnic"},
        {"000000000000000000000000000000000000000000000000",
         "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
         "abandon abandon abandon abandon abandon abandon agent"},
        {"68a79eaca2324873eacc50cb9c6eca8cc68ea5d936f98787c60c7ebc74e6ce7c",
         "hamster diagram private dutch cause delay private meat slide toddler razor book happy "
         "fancy gospel tennis maple dilemma loan word shrug inflict delay length"},
        {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
         "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo "
         "zoo vote"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phrase);
        const QString phrase = QLatin1String(c.phrase);
        // A phrase is the entropy followed by checksum bits, cut into groups of 11. For 16 zero
        // bytes that is 128 + 4 = 132 bits or 12 words: eleven groups of 0 ("abandon"), then seven
        // zero bits and the checksum 0011, which is 3 ("about").
        EXPECT_EQ(bip39EntropyToMnemonic(hex(c.entropy)), phrase);
        EXPECT_EQ(bip39CheckMnemonic(phrase), MnemonicCheck::Valid);
    }
}

TEST(Bip39, EntropyOfEverySize) {
    for (int size : {16, 20, 24, 28, 32}) {
        SCOPED_TRACE(size);
        const QString phrase = bip39EntropyToMnemonic(randomBytes(size));
        // The checksum adds one bit for each 4 bytes, so 16 bytes give 12 words and 32 give 24.
        EXPECT_EQ(phrase.split(u' ').size(), size * 3 / 4);
        EXPECT_EQ(bip39CheckMnemonic(phrase), MnemonicCheck::Valid);
    }
    // 12 and 64 are multiples of 4 but out of range; 30 is in range but not a multiple of 4.
    for (int size : {0, 12, 15, 17, 30, 33, 64}) {
        SCOPED_TRACE(size);
        EXPECT_THROW(bip39EntropyToMnemonic(QByteArray(size, '\0')), FormatError);
    }
}

TEST(Bip39, CheckMnemonic) {
    struct Case {
        const char* name;
        QString phrase;
        MnemonicCheck expected;
    };
    // The count given to repeatWord is one less than the number in the row's name. Twelve times
    // "abandon" has the right count and known words, but its checksum bits are 0000 where 0011 is
    // needed.
    const Case cases[] = {
        {"valid", repeatWord("abandon", 11, "about"), MnemonicCheck::Valid},
        {"empty", QString(), MnemonicCheck::WrongWordCount},
        {"11 words", repeatWord("abandon", 10, "about"), MnemonicCheck::WrongWordCount},
        {"13 words", repeatWord("abandon", 12, "about"), MnemonicCheck::WrongWordCount},
        {"25 words", repeatWord("abandon", 24, "art"), MnemonicCheck::WrongWordCount},
        {"unknown word", repeatWord("abandon", 11, "abuot"), MnemonicCheck::UnknownWord},
        {"upper case", repeatWord("abandon", 11, "About"), MnemonicCheck::UnknownWord},
        {"bad checksum", repeatWord("abandon", 11, "abandon"), MnemonicCheck::BadChecksum},
        {"bad checksum, 24 words", repeatWord("abandon", 23, "abandon"),
         MnemonicCheck::BadChecksum},
        {"last word changed", repeatWord("zoo", 11, "zoo"), MnemonicCheck::BadChecksum},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bip39CheckMnemonic(c.phrase), c.expected);
    }
}

TEST(Bip39, Seed) {
    const QString phrase = repeatWord("abandon", 11, "about");
    EXPECT_EQ(bip39MnemonicToSeed(phrase),
              hex("5eb00bbddcf069084889a8ab9155568165f5c453ccb85e70811aaed6f6da5fc1"
                  "9a5ac40b389cd370d086206dec8aa6c43daea6690f20ad3d8d48b2d2ce9e38e4"));
    // The passphrase goes into the salt, so the same words give an unrelated seed.
    EXPECT_EQ(bip39MnemonicToSeed(phrase, u"TREZOR"),
              hex("c55257c360c07c72029aebc1b53c05ed0362ada38ead3e3e9efa3708e5349553"
                  "1f09a6987599d18264c1e1c92f2cf141630c7a3c4ab7c81b2f001698e7463b04"));
}

} // namespace
} // namespace tav::crypto
