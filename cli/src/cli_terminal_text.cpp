/*
 * Rewrites a text one UTF-16 unit at a time, replacing control and direction characters with
 * visible escapes and indenting continued lines.
 */
#include "cli_terminal_text.hpp"

namespace tav::cli {

namespace {

// What follows a line feed inside a text: a line of output never starts with it.
constexpr QLatin1StringView kContinuation("\n    ");

bool reordersText(char16_t unit) {
    return (unit >= 0x202A && unit <= 0x202E) || (unit >= 0x2066 && unit <= 0x2069);
}

} // namespace

QString terminalText(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    // Surrogate halves fall in none of the escaped ranges, so characters such as emoji pass
    // through whole.
    for (const QChar character : text) {
        const char16_t unit = character.unicode();
        if (unit == u'\n') {
            shown += kContinuation;
        } else if (unit == u'\t') {
            shown += character;
        } else if (unit < 0x20 || unit == 0x7F) {
            // Two padded hex digits: 0x07 becomes "\x07". A carriage return lands here too, so
            // "\r\n" shows as "\x0d" followed by the indented break.
            shown += QStringLiteral("\\x%1").arg(static_cast<uint>(unit), 2, 16, QLatin1Char('0'));
        } else if ((unit >= 0x80 && unit <= 0x9F) || reordersText(unit) || unit == 0x2028 ||
                   unit == 0x2029) {
            shown += QStringLiteral("\\u%1").arg(static_cast<uint>(unit), 4, 16, QLatin1Char('0'));
        } else {
            shown += character;
        }
    }
    return shown;
}

} // namespace tav::cli
