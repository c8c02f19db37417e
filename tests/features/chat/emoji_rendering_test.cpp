// Message bodies drawn with emoji: places in the drawn text map back to the message's text.

#include "features/chat/emoji_rendering.hpp"

#include <QTextDocument>
#include <gtest/gtest.h>

using namespace tav;

namespace {

TEST(EmojiMessageTest, DocumentPositionsMapToTheTextAcrossEmojiAndLineBreaks) {
    struct Case {
        QString text;
        int documentPosition;
        int plainPosition;
    };
    const QList<Case> cases = {
        {QStringLiteral("abc"), 2, 2},
        // 😀 is two code units in the text and one object in the document.
        {QStringLiteral("ab😀cd"), 3, 4},
        {QStringLiteral("ab😀cd"), 5, 6},
        // A family is one cluster of several code points.
        {QStringLiteral("👨‍👩‍👧x"), 1, 8},
        // A marker becomes its characters first.
        {QStringLiteral("[[TAVELIN_EMOJI:1f44d]]ok"), 2, 3},
        {QStringLiteral("a\r\nb"), 2, 3},
        {QStringLiteral("a\nb"), 2, 2},
        {QStringLiteral("ab"), 9, 2},
    };
    const QFont font;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const EmojiMessage message(c.text, font);
        EXPECT_EQ(message.plainPosition(c.documentPosition), c.plainPosition);
    }
    // The document really has one position per emoji.
    const EmojiMessage message(QStringLiteral("ab😀cd"), font);
    EXPECT_EQ(message.document()->characterCount() - 1, 5);
}

} // namespace
