#pragma once

#include <QString>

namespace tav {

// Characters that embed, override or isolate text direction (U+202A to U+202E, U+2066 to
// U+2069): a name holding one can read backwards ("exe.txt" for "txt.exe") or reorder what is
// shown after it.
bool reordersText(char16_t unit);

// Whether the character at `index` takes no room on screen and only serves to make one text
// pose as another: zero-width spaces and joiners, word joiners, byte-order marks, direction
// marks, soft hyphens and the like. A zero-width joiner inside an emoji sequence (👩‍💻) and
// a non-joiner between letters of scripts that join (Persian, Indic) do visible work and are not
// counted.
bool isInvisibleAt(const QString& text, qsizetype index);

// A name of someone else (a contact, member, visitor, group, file or place) as this client
// keeps and shows it: direction overrides and isolates, invisible characters and control
// characters are dropped (line breaks and tabs become spaces); every other character stays.
QString shownName(const QString& name);

} // namespace tav
