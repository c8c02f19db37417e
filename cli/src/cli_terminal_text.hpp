#pragma once

#include <QString>

namespace tav::cli {

// Other people's text (messages, display, group and file names, the node's error texts) made
// safe to print on a terminal: it cannot send commands to the terminal (clipboard writes,
// title changes, cursor moves), overwrite what is already shown, or reorder what follows.
// Control characters other than tab and line feed become visible escapes: C0 controls and
// DEL as "\x1b", C1 controls as "\u009b"; so do the characters that embed, override or
// isolate text direction (U+202A to U+202E, U+2066 to U+2069), the invisible characters that
// let one name pose as another (zero-width spaces, stray joiners: the ones screens drop from
// names) and the line and paragraph separators. A line feed is followed by an indent: the rest of
// the text cannot pose as a new line of output.
QString terminalText(const QString& text);

} // namespace tav::cli
