#pragma once

// Emoji in message texts. Emoji travel as ordinary characters; some clients write them as
// markers instead, "[[TAVELIN_EMOJI:" + lower-case hexadecimal code points joined by "-" +
// "]]", which every reader turns back into the characters before showing a text.

#include <QString>
#include <QStringList>

namespace tav {

// The text split into extended grapheme clusters (what the user sees as one character).
QStringList graphemeClusters(const QString& text);

// True when every code point of the cluster is an emoji character: U+200D, U+20E3, U+FE0F,
// U+2600–U+27BF or U+1F000–U+1FAFF. A digit or "#" leading a keycap sequence (with U+20E3)
// counts too; alone it is plain text. False for the empty text.
bool isEmojiCluster(const QString& cluster);

// The marker of an emoji: its code points in lower-case hexadecimal joined by "-".
// Empty for an empty text.
QString emojiMarker(const QString& emoji);

// The characters of a marker code ("1f44d", "1f468-200d-1f469"). The code "2764" alone gets
// U+FE0F appended: the red heart is always shown in emoji presentation. Empty when a part is
// empty or not a Unicode scalar value (a surrogate or above U+10FFFF).
QString emojiFromCode(const QString& code);

// Replaces every marker by its characters. A marker whose code names no valid characters, or
// that uses upper-case digits, stays as it is.
QString decodeEmojiMarkers(const QString& text);

// True when the text (markers decoded) holds at least one emoji cluster and every other
// cluster is blank: such a message shows its emoji large.
bool isEmojiOnlyMessage(const QString& text);

// The one-line preview of a text with emoji: markers decoded, each run of consecutive emoji
// clusters written as one "[表情]", every other cluster kept, the result trimmed.
QString emojiMessagePreview(const QString& text);

} // namespace tav
