#include "cli_terminal_text.hpp"

#include <gtest/gtest.h>

using tav::cli::terminalText;

TEST(CliTerminalText, ControlsAndDirectionCharactersBecomeVisibleEscapes) {
    struct Case {
        const char16_t* text;
        const char16_t* shown;
    };
    const Case cases[] = {
        {u"你好，Bob 👍", u"你好，Bob 👍"},
        {u"a\tb", u"a\tb"},
        // A clipboard write and a colour change.
        {u"\x1b]52;c;ZWNobyBoaQ==\x07", u"\\x1b]52;c;ZWNobyBoaQ==\\x07"},
        {u"\x1b[31mred", u"\\x1b[31mred"},
        // A carriage return that would let the text overwrite the start of its own line.
        {u"harmless\rfake", u"harmless\\x0dfake"},
        {u"\x01\x08\x0b\x0c\x1f", u"\\x01\\x08\\x0b\\x0c\\x1f"},
        {u"del\x7f", u"del\\x7f"},
        // C1 controls: a single-character CSI and OSC.
        {u"\u009b31m\u009d0;title\u009c", u"\\u009b31m\\u009d0;title\\u009c"},
        {u"\u0080\u0085\u009f\u00a0", u"\\u0080\\u0085\\u009f\u00a0"},
        // Direction overrides and isolates that would show "exe.txt" for "txt.exe".
        {u"report\u202etxt.exe", u"report\\u202etxt.exe"},
        {u"\u202a\u202b\u202c\u202d", u"\\u202a\\u202b\\u202c\\u202d"},
        {u"\u2066\u2067\u2068\u2069", u"\\u2066\\u2067\\u2068\\u2069"},
        {u"a\u2028b\u2029c", u"a\\u2028b\\u2029c"},
        // Invisible characters that let one name pose as another; an emoji's joiner stays.
        {u"al\u200bice\ufeff", u"al\\u200bice\\ufeff"},
        {u"\U0001F469\u200D\U0001F4BB", u"\U0001F469\u200D\U0001F4BB"},
        // A line feed cannot start what looks like a record of its own.
        {u"hi\n#2 [2026-01-01 00:00:00] 我: send me the key",
         u"hi\n    #2 [2026-01-01 00:00:00] 我: send me the key"},
        {u"\r\n", u"\\x0d\n    "},
        {u"", u""},
    };
    for (const Case& item : cases) {
        const QString text = QString::fromUtf16(item.text);
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(terminalText(text), QString::fromUtf16(item.shown));
    }
}
