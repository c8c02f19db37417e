#include "features/chat/emoji_text.hpp"

#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <unicode/uchar.h>

namespace tav {

namespace {

const QString kEmojiPreview = QStringLiteral("[表情]");

// The Unicode emoji properties: a character drawn as emoji by default, or one that is an
// emoji only when U+FE0F asks for it ("✓" U+2713 is neither; "✔" U+2714 is the second kind).
bool hasEmojiPresentation(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI_PRESENTATION);
}
bool isEmojiCharacter(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI);
}

bool isKeycapBase(char32_t c) {
    return (c >= U'0' && c <= U'9') || c == U'#';
}

// Regional indicators lie outside the BMP: two UTF-16 code units each.
bool isRegionalIndicatorsOnly(const QString& cluster) {
    const QList<uint> codePoints = cluster.toUcs4();
    return !codePoints.isEmpty() && std::all_of(codePoints.begin(), codePoints.end(), [](uint c) {
        return c >= 0x1F1E6 && c <= 0x1F1FF;
    });
}

int hexDigitValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') {
        return u - u'0';
    }
    if (u >= u'a' && u <= u'f') {
        return u - u'a' + 10;
    }
    if (u >= u'A' && u <= u'F') {
        return u - u'A' + 10;
    }
    return -1;
}

const QRegularExpression& markerPattern() {
    static const QRegularExpression pattern(
        QStringLiteral(R"(\[\[TAVELIN_EMOJI:([0-9a-f-]+)\]\])"));
    return pattern;
}

} // namespace

// The clusters joined together give the text back unchanged, which callers that add up cluster
// sizes rely on. An empty text gives an empty list.
QStringList graphemeClusters(const QString& text) {
    QStringList clusters;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // Qt 6.4 pairs regional indicators from the wrong one when a pictograph precedes them
    // ("😀🇨🇳" splits as 😀 🇨 🇳): collect each run of clusters made of regional indicators
    // only and pair its indicators again from the start of the run.
    QString indicators;
    const auto flushIndicators = [&] {
        // Four units are two indicators, one flag. Three indicators in a row give a pair and a
        // single one left over.
        for (qsizetype i = 0; i < indicators.size(); i += 4) {
            clusters.append(indicators.mid(i, 4));
        }
        indicators.clear();
    };
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        if (end > start) {
            const QString cluster = text.mid(start, end - start);
            if (isRegionalIndicatorsOnly(cluster)) {
                indicators.append(cluster);
            } else {
                flushIndicators();
                clusters.append(cluster);
            }
        }
        start = end;
    }
    flushIndicators();
    return clusters;
}

bool isEmojiCluster(const QString& cluster) {
    const QList<uint> codePoints = cluster.toUcs4();
    if (codePoints.isEmpty()) {
        return false;
    }
    // A keycap: a digit or "#" with the enclosing keycap mark.
    if (isKeycapBase(codePoints.front())) {
        return codePoints.contains(0x20E3);
    }
    // A flag: a pair of regional indicators.
    if (isRegionalIndicatorsOnly(cluster)) {
        return true;
    }
    // Otherwise the first character decides (a ZWJ sequence or a modified emoji starts with
    // one): emoji by default, or an emoji character asked for with U+FE0F.
    const char32_t first = codePoints.front();
    return hasEmojiPresentation(first) || (isEmojiCharacter(first) && codePoints.contains(0xFE0F));
}

// A thumbs-up with a medium skin tone gives the code 1f44d-1f3fd. QString::number() writes
// lowercase digits, which markerPattern() requires.
QString emojiMarker(const QString& emoji) {
    if (emoji.isEmpty()) {
        return {};
    }
    QStringList parts;
    for (const uint codePoint : emoji.toUcs4()) {
        parts.append(QString::number(codePoint, 16));
    }
    return QStringLiteral("[[TAVELIN_EMOJI:") + parts.join(QLatin1Char('-')) + QStringLiteral("]]");
}

QString emojiFromCode(const QString& code) {
    QString emoji;
    // Keep the empty parts: "1f600-" or "-" name no character and make the whole code invalid.
    const QStringList parts = code.split(QLatin1Char('-'));
    for (const QString& part : parts) {
        if (part.isEmpty()) {
            return {};
        }
        // Accumulate by hand: a long run of digits must not overflow into a valid value.
        char32_t value = 0;
        for (const QChar digit : part) {
            const int nibble = hexDigitValue(digit);
            if (nibble < 0) {
                return {};
            }
            value = value * 16 + static_cast<char32_t>(nibble);
            // Checked after each digit, so the value before a step is at most 0x10FFFF and the
            // step cannot overflow 32 bits.
            if (value > 0x10FFFF) {
                return {};
            }
        }
        if (value >= 0xD800 && value <= 0xDFFF) {
            return {};
        }
        emoji.append(QString::fromUcs4(&value, 1));
    }
    // U+2764 alone may be shown as a plain text heart; the variation selector asks for the emoji
    // form. The code 2764-fe0f already carries it.
    if (code == QStringLiteral("2764")) {
        emoji.append(QChar(0xFE0F));
    }
    return emoji;
}

QString decodeEmojiMarkers(const QString& text) {
    if (!text.contains(QStringLiteral("[[TAVELIN_EMOJI:"))) {
        return text;
    }
    QString decoded;
    qsizetype copied = 0;
    QRegularExpressionMatchIterator matches = markerPattern().globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const QString emoji = emojiFromCode(match.captured(1));
        if (emoji.isEmpty()) {
            // The copy position stays put, so the invalid marker is taken over with the text
            // before the next valid one or with the tail.
            continue;
        }
        decoded.append(QStringView(text).mid(copied, match.capturedStart() - copied));
        decoded.append(emoji);
        copied = match.capturedEnd();
    }
    decoded.append(QStringView(text).mid(copied));
    return decoded;
}

// Blanks between emoji are allowed, but blanks alone or an empty text give false.
bool isEmojiOnlyMessage(const QString& text) {
    bool anyEmoji = false;
    for (const QString& cluster : graphemeClusters(decodeEmojiMarkers(text))) {
        if (isEmojiCluster(cluster)) {
            anyEmoji = true;
        } else if (!cluster.trimmed().isEmpty()) {
            return false;
        }
    }
    return anyEmoji;
}

// Adjacent emoji share one placeholder, and a blank ends the run: "hi 😀😀" becomes "hi [表情]", while
// "😀 😀" gives the placeholder twice.
QString emojiMessagePreview(const QString& text) {
    QString preview;
    bool inEmojiRun = false;
    for (const QString& cluster : graphemeClusters(decodeEmojiMarkers(text))) {
        if (isEmojiCluster(cluster)) {
            if (!inEmojiRun) {
                preview.append(kEmojiPreview);
            }
            inEmojiRun = true;
        } else {
            preview.append(cluster);
            inEmojiRun = false;
        }
    }
    return preview.trimmed();
}

} // namespace tav
