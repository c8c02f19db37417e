#include "core/shown_text.hpp"

namespace tav {

namespace {

// Arabic to Sinhala: the scripts whose shaping a non-joiner changes.
bool isJoiningLetter(QChar character) {
    return (character.isLetter() || character.isMark()) && character.unicode() >= 0x0600 &&
           character.unicode() <= 0x0DFF;
}

// The code point that ends just before `index`, or 0.
char32_t codePointBefore(const QString& text, qsizetype index) {
    if (index <= 0) {
        return 0;
    }
    const QChar last = text.at(index - 1);
    if (last.isLowSurrogate() && index >= 2 && text.at(index - 2).isHighSurrogate()) {
        return QChar::surrogateToUcs4(text.at(index - 2), last);
    }
    return last.unicode();
}

char32_t codePointAt(const QString& text, qsizetype index) {
    if (index >= text.size()) {
        return 0;
    }
    const QChar first = text.at(index);
    if (first.isHighSurrogate() && index + 1 < text.size() && text.at(index + 1).isLowSurrogate()) {
        return QChar::surrogateToUcs4(first, text.at(index + 1));
    }
    return first.unicode();
}

// Pictographs, symbols, skin tones and the emoji presentation selector: what a joiner joins
// in an emoji sequence.
bool isEmojiPart(char32_t point) {
    return point >= 0x1F000 || (point >= 0x2300 && point <= 0x2BFF) || point == 0xFE0F ||
           point == 0x200D;
}

} // namespace

bool reordersText(char16_t unit) {
    return (unit >= 0x202A && unit <= 0x202E) || (unit >= 0x2066 && unit <= 0x2069);
}

bool isInvisibleAt(const QString& text, qsizetype index) {
    const char16_t unit = text.at(index).unicode();
    switch (unit) {
    case 0x200D: // zero-width joiner
        return !(isEmojiPart(codePointBefore(text, index)) &&
                 isEmojiPart(codePointAt(text, index + 1)));
    case 0x200C: // zero-width non-joiner
        return !(index > 0 && index + 1 < text.size() && isJoiningLetter(text.at(index - 1)) &&
                 isJoiningLetter(text.at(index + 1)));
    case 0x00AD: // soft hyphen
    case 0x034F: // combining grapheme joiner
    case 0x061C: // Arabic letter mark
    case 0x115F: // Hangul fillers
    case 0x1160:
    case 0x3164:
    case 0xFFA0:
    case 0x180E: // Mongolian vowel separator
    case 0x200B: // zero-width space
    case 0x200E: // left-to-right and right-to-left marks
    case 0x200F:
    case 0xFEFF: // zero-width no-break space, byte-order mark
        return true;
    default:
        // Word joiner, invisible operators and their reserved neighbours.
        return unit >= 0x2060 && unit <= 0x2064;
    }
}

QString shownName(const QString& name) {
    QString shown;
    shown.reserve(name.size());
    for (qsizetype index = 0; index < name.size(); ++index) {
        const QChar character = name.at(index);
        const char16_t unit = character.unicode();
        if (unit == u'\t' || unit == u'\n' || unit == u'\r' || unit == 0x2028 || unit == 0x2029) {
            shown += QLatin1Char(' ');
        } else if (!(reordersText(unit) || isInvisibleAt(name, index) || unit < 0x20 ||
                     unit == 0x7F || (unit >= 0x80 && unit <= 0x9F))) {
            shown += character;
        }
    }
    return shown;
}

} // namespace tav
