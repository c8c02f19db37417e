/*
 * Checks emoji from stored text to screen: decoding markers, previewing and laying out messages,
 * picking from the grid and typing in an edit field. The text cases hold the free functions and
 * EmojiMessage to the same expectations, so the two cannot drift apart. The layout tests compare
 * real geometry and pixels, and therefore need shown widgets and an installed colour emoji font.
 * The dialog tests start a pick, drive the dialog while its task is pending, and only then wait
 * for the answer.
 */
#include "core/theme.hpp"
#include "features/chat/emoji_picker.hpp"
#include "features/chat/emoji_rendering.hpp"
#include "features/chat/emoji_text.hpp"
#include "support/async_test.hpp"
#include "support/screenshot.hpp"
#include "support/widget_wait.hpp"

#include <QAccessible>
#include <QGlyphRun>
#include <QPushButton>
#include <QRawFont>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace tav;
using namespace tav::test;

namespace {

// The code goes in exactly as given, without changing its case, because the cases below rely on
// upper-case hex not being recognised.
QString marker(const char* code) {
    return QStringLiteral("[[TAVELIN_EMOJI:") + QString::fromLatin1(code) + QStringLiteral("]]");
}

// The emoji squares a message holds, by their side.
QList<int> emojiObjectSizes(const EmojiMessage& message) {
    // An emoji is stored as an inline object whose format carries its side length in a user
    // property. The property number must match the one the message code writes, or the sizes read
    // as 0.
    QList<int> sizes;
    for (QTextBlock block = message.document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.objectType() != QTextFormat::NoObject) {
                const int side = format.intProperty(QTextFormat::UserProperty + 2);
                // Neighbouring characters of equal format share one fragment, so two emoji in a
                // row may arrive as a single fragment of length 2. The side is repeated once per
                // character to count both.
                sizes.append(QList<int>(it.fragment().length(), side));
            }
        }
    }
    return sizes;
}

// An object without an accessible interface gives an empty name, so a check on it fails instead of
// crashing.
QString accessibleName(QObject* object) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(object);
    return face ? face->text(QAccessible::Name) : QString();
}

} // namespace

// Each case gives the raw text, the decoded text, the one-line preview and whether only emoji are
// shown. A run of adjacent emoji collapses to one placeholder in the preview, while a space
// between them keeps two. Outer blanks are trimmed from the preview but stay in the decoded text.
// A marker for 2764 gains the variation selector, so both spellings of the heart decode alike.
TEST(EmojiMessageText, MarkersPreviewsAndEmojiOnlyMessages) {
    const QString grin = QStringLiteral("😁");
    const QString heart = QStringLiteral("\u2764\uFE0F");
    const struct {
        QString text;
        QString shown;
        QString preview;
        bool emojiOnly;
    } cases[] = {
        {marker("1f44d"), QStringLiteral("👍"), QStringLiteral("[表情]"), true},
        {marker("1F44D"), marker("1F44D"), marker("1F44D"), false},
        {"ok " + grin + grin + " bye", "ok " + grin + grin + " bye",
         QStringLiteral("ok [表情] bye"), false},
        {grin + " " + grin, grin + " " + grin, QStringLiteral("[表情] [表情]"), true},
        {grin + "a", grin + "a", QStringLiteral("[表情]a"), false},
        {marker("2764"), heart, QStringLiteral("[表情]"), true},
        {marker("2764-fe0f"), heart, QStringLiteral("[表情]"), true},
        {" \n" + marker("1f600") + "\n", QStringLiteral(" \n😀\n"), QStringLiteral("[表情]"), true},
        // Keycaps are emoji; their digits alone are text.
        {QStringLiteral("1\uFE0F\u20E3"), QStringLiteral("1\uFE0F\u20E3"), QStringLiteral("[表情]"),
         true},
        {QStringLiteral("1 2"), QStringLiteral("1 2"), QStringLiteral("1 2"), false},
        // Blank alone is no emoji message: there is nothing to show large.
        {QStringLiteral("  "), QStringLiteral("  "), QString(), false},
        {QString(), QString(), QString(), false},
    };
    const QFont font = VornTheme::light().font();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(decodeEmojiMarkers(c.text), c.shown);
        EXPECT_EQ(emojiMessagePreview(c.text), c.preview);
        EXPECT_EQ(isEmojiOnlyMessage(c.text), c.emojiOnly);

        // Built from the raw text, not the decoded one, so the message has to do its own decoding
        // and agree with the functions above.
        const EmojiMessage message(c.text, font);
        EXPECT_EQ(message.plainText(), c.shown);
        EXPECT_EQ(message.emojiOnly(), c.emojiOnly);
        const QStringList clusters = graphemeClusters(c.shown);
        // Counts grapheme clusters rather than QChars, since 😁 takes two QChars and a keycap
        // three. "ok 😁😁 bye" gives 2, so two inline squares are expected; a text without emoji
        // gives 0 and an empty list.
        const int emojiCount =
            int(std::count_if(clusters.cbegin(), clusters.cend(), isEmojiCluster));
        EXPECT_EQ(emojiObjectSizes(message),
                  QList<int>(emojiCount, c.emojiOnly ? kEmojiOnlySize : kInlineEmojiSize));
    }
}

TEST(EmojiMessageText, EmojiSquaresAreAsLargeAsTheirSizeAndInColour) {
    // Each emoji takes its square and 1 px on each side, wherever the glyph's own metrics put
    // it; the colour font draws it (a monochrome fallback would leave grey pixels only).
    const QFont font = VornTheme::light().font();
    EmojiMessage alone(QStringLiteral("😀😀"), font);
    alone.layout(-1);
    // Two emoji side by side, each its square plus 2 px, with 1 px allowed for rounding.
    EXPECT_NEAR(alone.idealWidth(), 2 * (kEmojiOnlySize + 2), 1);

    // At every pixel ratio the glyph fills most of its square and stays inside it.
    for (const qreal ratio : {1.0, 2.0}) {
        SCOPED_TRACE(ratio);
        // The size is given in logical pixels. At ratio 2 the image has twice as many device
        // pixels per side, yet must still report the same logical size, or it would be drawn twice
        // as large.
        const QPixmap image = emojiImage(QStringLiteral("😀"), kEmojiOnlySize, ratio);
        const int side = qCeil(kEmojiOnlySize * ratio);
        ASSERT_EQ(image.size(), QSize(side, side));
        EXPECT_EQ(image.deviceIndependentSize(), QSizeF(kEmojiOnlySize, kEmojiOnlySize));
        const QImage pixels = image.toImage();
        int coloured = 0;
        int edge = 0;
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const QColor c = pixels.pixelColor(x, y);
                // Counts only nearly opaque, clearly saturated pixels, which leaves out soft
                // outlines and anything grey.
                if (c.alpha() > 200 && c.hsvSaturation() > 120) {
                    ++coloured;
                }
                // Even a faint pixel on the outermost row or column counts, as it would mean that
                // the glyph touches the border and may be cut off.
                if ((x == 0 || y == 0 || x == side - 1 || y == side - 1) && c.alpha() > 0) {
                    ++edge;
                }
            }
        }
        EXPECT_GT(coloured, side * side / 3);
        EXPECT_EQ(edge, 0);
    }
}

TEST(EmojiPicker, OffersTheFixedSetInOptionOrder) {
    QStringList shown;
    for (const EmojiOption& option : pickerEmojiOptions()) {
        shown.append(option.emoji);
    }
    EXPECT_EQ(shown.size(), 36);
    // Pins the order of the first 24 only; of the remaining 12, the heart alone is looked for,
    // with its variation selector.
    EXPECT_EQ(shown.mid(0, 24).join(QString()), QStringLiteral("😀😄😁😆😅😂🤣😊🙂😉😍🥰😘😋😜🤔😎😢😭😡😮"
                                                               "😱"
                                                               "🤗🥹"));
    EXPECT_TRUE(shown.contains(QStringLiteral("\u2764\uFE0F")));
    // Runs over emojiOptions(), not just the picker's selection. Splitting at spaces must give at
    // least two parts, so a single keyword fails.
    for (const EmojiOption& option : emojiOptions()) {
        EXPECT_EQ(option.keywords.split(QLatin1Char(' ')).size() >= 2, true)
            << option.emoji.toStdString();
    }

    EmojiPicker picker;
    picker.resize(430, kEmojiPickerHeight);
    ASSERT_EQ(picker.cells().size(), 36);
    // The tooltip is the emoji followed by its keywords, so a change to the keywords shows up
    // here.
    EXPECT_EQ(picker.cells()[0]->toolTip(), QStringLiteral("😀 笑脸 开心 smile"));
    for (QToolButton* cell : picker.cells()) {
        EXPECT_FALSE(accessibleName(cell).isEmpty()) << cell->objectName().toStdString();
    }
}

TEST(EmojiPicker, ColumnsFollowTheAvailableWidth) {
    const struct {
        int available;
        int columns;
        int size;
    } rules[] = {{430, 6, 56}, {390, 6, 56}, {389, 5, 50},
                 {295, 5, 50}, {294, 4, 44}, {200, 4, 44}};
    // The pairs 390/389 and 295/294 sit on either side of the two limits: one pixel less costs a
    // column and makes the emoji smaller.
    for (const auto& r : rules) {
        const EmojiGridMetrics metrics = emojiGridMetrics(r.available);
        EXPECT_EQ(metrics.columns, r.columns) << r.available;
        EXPECT_EQ(metrics.emojiSize, r.size) << r.available;
    }

    // Three picker widths: the padding of 8 px on each side is not available to the grid.
    const struct {
        int width;
        int columns;
        int size;
    } widths[] = {{446, 6, 56}, {400, 5, 50}, {300, 4, 44}};
    // With 16 px of padding taken off, 446 leaves 430 and six columns, 400 leaves 384 and five,
    // and 300 leaves 284 and four.
    for (const auto& w : widths) {
        SCOPED_TRACE(w.width);
        EmojiPicker picker;
        picker.resize(w.width, kEmojiPickerHeight);
        picker.show();
        // Cell positions are read below, so the window must have been laid out and exposed first.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&picker));
        EXPECT_EQ(picker.metrics().columns, w.columns);
        EXPECT_EQ(picker.cells()[0]->iconSize(), QSize(w.size, w.size));
        const auto& cells = picker.cells();
        // A row holds `columns` cells side by side, 4 px apart; the next begins 8 px lower.
        for (int i = 1; i < w.columns; ++i) {
            EXPECT_EQ(cells[i]->y(), cells[0]->y());
            // QRect::right() is the last pixel inside the cell, hence the extra 1. A cell at x 0
            // that is 60 wide ends at 59; with the next at 64, the gap is 64 - 59 - 1 = 4.
            EXPECT_NEAR(cells[i]->x() - cells[i - 1]->geometry().right() - 1, 4, 1);
        }
        // The index equal to the column count is the first cell of the second row, so it lines up
        // with cell 0.
        EXPECT_EQ(cells[w.columns]->x(), cells[0]->x());
        EXPECT_EQ(cells[w.columns]->y(), cells[0]->geometry().bottom() + 1 + 8);
        EXPECT_GE(cells[0]->width(), w.size);
        EXPECT_LE(cells[w.columns - 1]->geometry().right(), w.width - 16);
    }
}

TEST(EmojiPickerDialog, AnswersTheChosenEmojiOrNothing) {
    QWidget host;
    host.resize(600, 500);
    host.show();

    {
        // The task stays pending while the dialog is open. It has to be kept and awaited only
        // after the click, because nothing else here would answer it.
        auto picking = pickDesktopEmoji(&host);
        auto* dialog = waitForVisible<DesktopEmojiPickerDialog>(&host, "emoji-picker-dialog");
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("选个表情"));
        EXPECT_EQ(dialog->picker()->width(), kEmojiPickerDialogPickerWidth);
        saveScreenshot(dialog, QStringLiteral("emoji_picker_dialog"));
        auto* thumbs = dialog->findChild<QToolButton*>(QStringLiteral("emoji-picker-👍"));
        ASSERT_TRUE(thumbs);
        EXPECT_EQ(thumbs->toolTip(), QStringLiteral("👍 点赞 好的 like"));
        QTest::mouseClick(thumbs, Qt::LeftButton);
        // The answer is the emoji itself, not its name or a marker.
        EXPECT_EQ(waitTask(std::move(picking)), QStringLiteral("👍"));
    }
    {
        // A second pick on the same host must open a fresh dialog under the same object name,
        // after the first one has answered.
        auto picking = pickDesktopEmoji(&host);
        auto* dialog = waitForVisible<DesktopEmojiPickerDialog>(&host, "emoji-picker-dialog");
        ASSERT_TRUE(dialog);
        auto* close = dialog->findChild<QPushButton*>(QStringLiteral("emoji-picker-close"));
        EXPECT_EQ(close->text(), QStringLiteral("关闭"));
        QTest::mouseClick(close, Qt::LeftButton);
        // Closing gives no value at all, which a caller can tell apart from an empty string.
        EXPECT_EQ(waitTask(std::move(picking)), std::nullopt);
    }
}

TEST(EmojiPickerDialog, AParentThatGoesAwayEndsTheWaitWithNothing) {
    auto host = std::make_unique<QWidget>();
    host->show();
    auto picking = pickDesktopEmoji(host.get());
    ASSERT_TRUE(waitForVisible<DesktopEmojiPickerDialog>(host.get(), "emoji-picker-dialog"));
    // Destroys the host while the pick is still pending. The task must then finish by itself,
    // otherwise its caller would wait forever.
    host.reset();
    EXPECT_EQ(waitTask(std::move(picking)), std::nullopt);
}

TEST(EmojiTextEditing, EmojiShowInTheColourFontWhileTheTextStaysPlain) {
    QTextEdit edit;
    // Attached before any text is set, so it sees both the text put in by code and the key typed
    // later.
    new EmojiTextEditingController(edit.document());
    edit.resize(400, 120);
    edit.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&edit));
    edit.setPlainText(QStringLiteral("a😀"));
    edit.moveCursor(QTextCursor::End);
    // Typed after an emoji: stays in the field's font.
    QTest::keyClicks(&edit, QStringLiteral("1"));
    // The field keeps the real emoji characters, not an object placeholder, so its plain text can
    // be used as it is.
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("a😀1"));

    const QTextLayout* layout = edit.document()->firstBlock().layout();
    ASSERT_TRUE(layout);
    const QString emojiFamily = VornTheme::emojiFontFamily();
    // The emoji is a surrogate pair: in "a😀1" the letter is at 0, the emoji at 1 and 2, and the
    // digit at 3. That is why two positions are read here, and 0 and 3 below.
    const QList<QGlyphRun> emojiRuns = layout->glyphRuns(1, 2);
    ASSERT_FALSE(emojiRuns.isEmpty());
    for (const QGlyphRun& run : emojiRuns) {
        EXPECT_EQ(run.rawFont().familyName(), emojiFamily);
        // A raw font reports its pixel size as a real number, so it is rounded before the
        // comparison with the whole size asked for.
        EXPECT_EQ(qRound(run.rawFont().pixelSize()), emojiFont(kComposerEmojiSize).pixelSize());
    }
    for (int position : {0, 3}) {
        for (const QGlyphRun& run : layout->glyphRuns(position, 1)) {
            EXPECT_NE(run.rawFont().familyName(), emojiFamily) << position;
        }
    }
    // The emoji takes its 28 px square and 1 px on each side.
    const qreal withEmoji = layout->lineAt(0).naturalTextWidth();
    // The same text without the emoji, in a field with no controller. The letters cancel out in
    // the subtraction, which leaves only the width the emoji takes: 28 + 2 = 30 px, give or take
    // 1.5.
    QTextEdit plain;
    plain.setPlainText(QStringLiteral("a1"));
    plain.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain));
    const qreal without = plain.document()->firstBlock().layout()->lineAt(0).naturalTextWidth();
    EXPECT_NEAR(withEmoji - without, kComposerEmojiSize + 2, 1.5);
}

TEST(EmojiMessageView, Screenshot) {
    QWidget page;
    page.setObjectName(QStringLiteral("page"));
    auto* column = new QVBoxLayout(&page);
    for (const QString& text :
         {QStringLiteral("今天天气真好😀，一起去公园吧🎉🎉"), QStringLiteral("😂 👍"),
          QStringLiteral("收到") + marker("1f44d") + QStringLiteral(" 明天见 ❤️")}) {
        // The layout is installed on the page, so adding a view makes the page its parent. That
        // gives it an owner and lets the search by type below find it.
        column->addWidget(new EmojiMessageView(text));
    }
    auto* edit = new QTextEdit;
    new EmojiTextEditingController(edit->document());
    edit->setPlainText(QStringLiteral("输入框里的表情😀👍也是彩色的"));
    column->addWidget(edit);
    page.resize(420, 360);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    auto* first = page.findChild<EmojiMessageView*>();
    // A screen reader gets the whole message with its emoji as characters, although the view draws
    // them as squares.
    EXPECT_EQ(accessibleName(first), QStringLiteral("今天天气真好😀，一起去公园吧🎉🎉"));
    saveScreenshot(&page, QStringLiteral("emoji_messages"));
}
