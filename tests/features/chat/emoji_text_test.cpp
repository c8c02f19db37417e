/*
 * Checks the text side of emoji: hex code markers decode to characters and encode back, text is
 * cut into grapheme clusters, a cluster is judged emoji or not, and a message shrinks to a
 * preview. The preview cases rest on the other steps, as they expect markers to be decoded and
 * emoji clusters recognised before a run is replaced. The tests share nothing but constant strings
 * and the marker builder, so their order does not matter.
 */
#include "features/chat/emoji_text.hpp"

#include <gtest/gtest.h>

using namespace tav;

namespace {

// Three pictographs held together by U+200D: five code points and eight UTF-16 units, but one
// cluster.
const QString kFamily = QStringLiteral("👨\u200D👩\u200D👧");
const QString kHeart = QStringLiteral("\u2764\uFE0F");

// The code is not checked here, so the tests can also build markers that the decoder must refuse,
// such as marker("-").
QString marker(const char* code) {
    return QStringLiteral("[[TAVELIN_EMOJI:") + QString::fromLatin1(code) + QStringLiteral("]]");
}

} // namespace

// A marker decodes whole or stays letter for letter. d83d is half of a surrogate pair, 110000 is
// one past the last code point, and 100000000001f600 would pass for 1f600 if just its low 32 bits
// were kept. A bare 2764 gains U+FE0F.
TEST(EmojiMarkers, DecodeValidCodesAndLeaveEverythingElse) {
    const struct {
        QString text;
        QString decoded;
    } cases[] = {
        {marker("1f44d"), QStringLiteral("👍")},
        {"a" + marker("1f600") + "b" + marker("1f600"), QStringLiteral("a😀b😀")},
        {marker("1f468-200d-1f469-200d-1f467"), kFamily},
        {marker("2764"), kHeart},
        {marker("2764-fe0f"), kHeart},
        // Not markers: upper-case digits, single brackets, another tag.
        {marker("1F44D"), marker("1F44D")},
        {"[TAVELIN_EMOJI:1f44d]", "[TAVELIN_EMOJI:1f44d]"},
        {"[[TAVELIN_ATTACHMENT:1f44d]]", "[[TAVELIN_ATTACHMENT:1f44d]]"},
        // Markers of the grammar that name no characters stay as text; the valid ones
        // around them are still decoded.
        {marker("-"), marker("-")},
        {marker("1f600-"), marker("1f600-")},
        {marker("1f600--1f600"), marker("1f600--1f600")},
        {marker("d83d"), marker("d83d")},
        {marker("110000"), marker("110000")},
        {marker("100000000001f600"), marker("100000000001f600")},
        {marker("1f600") + marker("-") + marker("1f44d"), "😀" + marker("-") + "👍"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeEmojiMarkers(c.text), c.decoded) << c.text.toStdString();
    }
}

TEST(EmojiMarkers, EncodeRoundTrips) {
    EXPECT_EQ(emojiMarker(QStringLiteral("👍")), marker("1f44d"));
    EXPECT_EQ(emojiMarker(kHeart), marker("2764-fe0f"));
    // No characters give no marker, rather than brackets around an empty code.
    EXPECT_EQ(emojiMarker(QString()), QString());
    for (const QString& emoji : {QStringLiteral("😀"), kHeart, kFamily, QStringLiteral("🇨🇳"),
                                 QStringLiteral("1\uFE0F\u20E3"), QStringLiteral("👍🏽")}) {
        EXPECT_EQ(decodeEmojiMarkers(emojiMarker(emoji)), emoji) << emoji.toStdString();
    }
}

TEST(EmojiClusters, SplitAndClassify) {
    // Flags pair up from the first indicator, also right after a pictograph.
    EXPECT_EQ(graphemeClusters(kFamily + QStringLiteral("🇨🇳🇺🇸🇩1\uFE0F\u20E3e\u0301")),
              QStringList({kFamily, QStringLiteral("🇨🇳"), QStringLiteral("🇺🇸"), QStringLiteral("🇩"),
                           QStringLiteral("1\uFE0F\u20E3"), QStringLiteral("e\u0301")}));
    EXPECT_EQ(graphemeClusters(QStringLiteral("a🇨🇳🇺🇸")),
              QStringList({"a", QStringLiteral("🇨🇳"), QStringLiteral("🇺🇸")}));

    // A keycap needs both parts: a digit or # as the base and U+20E3 after it. So "#" with U+20E3
    // counts even without U+FE0F, while "1" with U+FE0F alone and "a" with U+20E3 do not.
    const struct {
        QString cluster;
        bool emoji;
    } cases[] = {
        {QString(), false},
        {QStringLiteral("😀"), true},
        {kHeart, true},
        // By the Unicode emoji properties, not by what a font has: text-style characters are
        // emoji only with U+FE0F.
        {QStringLiteral("\u2603"), false},
        {QStringLiteral("\u2603\uFE0F"), true},
        {QStringLiteral("\u2713"), false},
        {QStringLiteral("\u2714"), false},
        {QStringLiteral("\u2714\uFE0F"), true},
        {QStringLiteral("\u00A9"), false},
        {QStringLiteral("\u00A9\uFE0F"), true},
        {QStringLiteral("\u2705"), true},
        {QStringLiteral("\u27A1"), false},
        {QStringLiteral("👍🏽"), true},
        {kFamily, true},
        {QStringLiteral("🇨🇳"), true},
        {QStringLiteral("1\uFE0F\u20E3"), true},
        {QStringLiteral("#\u20E3"), true},
        {QStringLiteral("1"), false},
        {QStringLiteral("#"), false},
        {QStringLiteral("1\uFE0F"), false},
        {QStringLiteral("a\u20E3"), false},
        {QStringLiteral("中"), false},
        {QStringLiteral(" "), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isEmojiCluster(c.cluster), c.emoji) << c.cluster.toStdString();
    }
}

// Markers and typed emoji join into one run, so "ok", a marker, 😀 and another marker give a single
// mark. A space or letter between emoji ends the run, and white space at both ends of the message
// is dropped.
TEST(EmojiPreview, RunsOfEmojiBecomeOneMark) {
    const struct {
        QString text;
        QString preview;
    } cases[] = {
        {marker("1f44d"), QStringLiteral("[表情]")},
        {QStringLiteral("好的😁😁 再见"), QStringLiteral("好的[表情] 再见")},
        {QStringLiteral("😁 😁"), QStringLiteral("[表情] [表情]")},
        {QStringLiteral("😀a😀"), QStringLiteral("[表情]a[表情]")},
        {"ok" + marker("1f600") + QStringLiteral("😀") + marker("2764"), QStringLiteral("ok[表情]")},
        {QStringLiteral("  ") + kFamily + QStringLiteral("🇨🇳 hi \n"), QStringLiteral("[表情] hi")},
        {QStringLiteral("1️⃣2"), QStringLiteral("[表情]2")},
        {QStringLiteral("123 #1"), QStringLiteral("123 #1")},
        {QStringLiteral("完成 ✓"), QStringLiteral("完成 ✓")},
        {marker("1F44D"), marker("1F44D")},
        {QString(), QString()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(emojiMessagePreview(c.text), c.preview) << c.text.toStdString();
    }
}
