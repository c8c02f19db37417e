/*
 * Copies a text one UTF-16 unit at a time and writes the units that could steer, reorder or hide
 * terminal output as visible escapes.
 */
#include "cli_terminal_text.hpp"

#include "core/shown_text.hpp"

namespace tav::cli {

namespace {

// What follows a line feed inside a text: a line of output never starts with it.
constexpr QLatin1StringView kContinuation("\n    ");

} // namespace

QString terminalText(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (qsizetype index = 0; index < text.size(); ++index) {
        const QChar character = text.at(index);
        const char16_t unit = character.unicode();
        if (unit == u'\n') {
            shown += kContinuation;
        } else if (unit == u'\t') {
            // Tab is let through before the control range below, which would otherwise escape it.
            shown += character;
        } else if (unit < 0x20 || unit == 0x7F) {
            // Two hex digits, zero-padded: a carriage return comes out as \x0d.
            shown += QStringLiteral("\\x%1").arg(static_cast<uint>(unit), 2, 16, QLatin1Char('0'));
        } else if ((unit >= 0x80 && unit <= 0x9F) || reordersText(unit) || unit == 0x2028 ||
                   unit == 0x2029 || isInvisibleAt(text, index)) {
            // isInvisibleAt gets the whole text and the index, not just this unit.
            shown += QStringLiteral("\\u%1").arg(static_cast<uint>(unit), 4, 16, QLatin1Char('0'));
        } else {
            shown += character;
        }
    }
    return shown;
}

} // namespace tav::cli
