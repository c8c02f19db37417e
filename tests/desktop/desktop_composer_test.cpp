/*
 * Drives the chat composer with real key, mouse, input-method and clipboard events, then checks
 * the signals it emits, the text it holds and the geometry it takes. Cases build a fresh window
 * with a composer in it, so text, busy state and signal counts start clean each time. Tests of the
 * popup sheet queue their actions on a zero timer before clicking the button, because the click
 * runs an event loop of its own until the sheet has gone. Signals are counted right after each
 * action, so a missing or a doubled one fails.
 */
#include "screens/chat/desktop_composer.hpp"
#include "support/async_test.hpp"
#include "support/screenshot.hpp"
#include "support/widget_wait.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace tav;

namespace {

// The composer at the bottom of a window, as the chat pane holds it.
struct ComposerWindow {
    QWidget window;
    // The layout gives the composer to the window, which deletes it. The QPointer only watches it,
    // and becomes null when the window or a test destroys the composer.
    QPointer<DesktopComposer> composer = new DesktopComposer;

    ComposerWindow() {
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        // The stretch takes all spare height, which keeps the composer at the bottom edge and
        // makes a growing field push upward.
        column->addStretch(1);
        column->addWidget(composer);
        window.resize(640, 420);
        window.show();
        window.activateWindow();
        composer->field()->setFocus();
        test::spin(0);
    }
};

// Finds a popup by object name among the top-level widgets. Hidden ones are skipped, so a sheet
// that is closed but not yet deleted counts as gone; the tests use the null result to check just
// that.
QWidget* visibleTopLevel(const QString& name) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == name && widget->isVisible()) {
            return widget;
        }
    }
    return nullptr;
}

QString accessibleName(QWidget* widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    // A widget without an accessibility interface yields an empty name, which fails the comparison
    // with the expected label instead of crashing the test.
    return face == nullptr ? QString() : face->text(QAccessible::Name);
}

} // namespace

// Each row is one key press on the text "你好". In the rows that send, the text is expected to stay
// as it was: the composer only emits the signal, and emptying the field is up to whoever receives
// it. The shifted rows expect the newline at the end, so setText must leave the caret after the
// last character.
TEST(DesktopComposer, EnterSendsUnlessShiftedComposingOrBusy) {
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool composing;
        bool busy;
        bool sent;
        const char* text;
    };
    const Case cases[] = {
        {"Enter", Qt::Key_Return, Qt::NoModifier, false, false, true, "你好"},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, false, false, true, "你好"},
        {"Ctrl+Enter", Qt::Key_Return, Qt::ControlModifier, false, false, true, "你好"},
        {"Shift+Enter", Qt::Key_Return, Qt::ShiftModifier, false, false, false, "你好\n"},
        {"Shift+keypad Enter", Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier, false, false,
         false, "你好\n"},
        {"Enter while composing", Qt::Key_Return, Qt::NoModifier, true, false, false, "你好"},
        {"Enter while busy", Qt::Key_Return, Qt::NoModifier, false, true, false, "你好"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComposerWindow rig;
        DesktopComposer& composer = *rig.composer;
        QSignalSpy sends(&composer, &DesktopComposer::sendRequested);
        composer.setText(QStringLiteral("你好"));
        composer.setBusy(c.busy);
        if (c.composing) {
            QInputMethodEvent preedit(QStringLiteral("ni"), {});
            QApplication::sendEvent(composer.field(), &preedit);
            // Without a live composition the row would only test a plain Enter, so the case stops
            // here if the preedit did not arrive.
            ASSERT_EQ(composer.field()->preedit(), "ni");
        }
        QTest::keyClick(composer.field(), c.key, c.modifiers);
        EXPECT_EQ(sends.count(), c.sent ? 1 : 0);
        // Preedit text is not part of text(): with "ni" being composed the field still reports
        // "你好".
        EXPECT_EQ(composer.text(), QString::fromUtf8(c.text));
        if (c.composing) {
            // The composition is still the input method's, and ends as it decides.
            EXPECT_EQ(composer.field()->preedit(), "ni");
            // An event with an empty preedit and a commit string ends the composition. The
            // committed "你" is added at the caret, giving "你好你", and only the Enter after that
            // sends. The count of 1 therefore also shows that the earlier Enter sent nothing.
            QInputMethodEvent commit;
            commit.setCommitString(QStringLiteral("你"));
            QApplication::sendEvent(composer.field(), &commit);
            EXPECT_TRUE(composer.field()->preedit().isEmpty());
            EXPECT_EQ(composer.text(), "你好你");
            QTest::keyClick(composer.field(), Qt::Key_Return);
            EXPECT_EQ(sends.count(), 1);
        }
    }
}

// The field's height is bounded at both ends: it never drops below two lines, follows the text at
// three, and stops at four. heights[n] belongs to n + 1 lines, so heights[2], for three lines,
// must lie strictly between the bounds, and heights[3] to heights[5] all equal the upper one.
TEST(DesktopComposer, FieldGrowsToFourLinesThenScrolls) {
    ComposerWindow rig;
    ComposerTextEdit* field = rig.composer->field();
    const int twoLines = field->heightForLines(2);
    const int fourLines = field->heightForLines(4);
    ASSERT_GT(fourLines, twoLines);
    EXPECT_EQ(field->height(), twoLines);

    QList<int> heights; // after 1, 2, … 6 lines
    QTest::keyClicks(field, QStringLiteral("line 1"));
    heights << field->height();
    for (int line = 2; line <= 6; ++line) {
        // Shift is needed because a plain Enter would send instead of breaking the line.
        QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(field, QStringLiteral("line %1").arg(line));
        test::spin(0);
        heights << field->height();
    }
    // Shift+Enter has to start a new block. A soft line break inside a paragraph would look the
    // same but leave the block count at 1.
    EXPECT_EQ(field->document()->blockCount(), 6);
    EXPECT_EQ(heights[0], twoLines);
    EXPECT_EQ(heights[1], twoLines);
    EXPECT_GT(heights[2], twoLines);
    EXPECT_LT(heights[2], fourLines);
    EXPECT_EQ(heights[3], fourLines);
    EXPECT_EQ(heights[4], fourLines);
    EXPECT_EQ(heights[5], fourLines);
    EXPECT_GT(field->verticalScrollBar()->maximum(), 0);
    // The caret line stays in view while the rest scrolls away.
    EXPECT_GT(field->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(field->viewport()->rect().contains(field->cursorRect()));

    // Clearing the text must bring the field back to its two-line minimum, not leave it at the
    // height it had grown to.
    rig.composer->setText(QString());
    test::spin(0);
    EXPECT_EQ(field->height(), twoLines);
}

TEST(DesktopComposer, BusyDisablesMoreScreenshotAndSendAndTurnsTheSpinner) {
    ComposerWindow rig;
    DesktopComposer& composer = *rig.composer;
    EXPECT_EQ(composer.sendButton()->size(), QSize(82, 36));
    EXPECT_EQ(composer.sendButton()->text(), "发送");
    EXPECT_FALSE(composer.spinnerRunning());
    test::saveScreenshot(&rig.window, "composer-idle");

    composer.setText(QStringLiteral("第一行\n第二行\n第三行"));
    // The field's own height is expected to change within setText, while its place in the window
    // follows when the layout runs; that is why the next check waits and this one does not.
    EXPECT_GT(composer.field()->height(), composer.field()->heightForLines(2));
    // The window makes room for the taller field; the button stays level with its bottom.
    EXPECT_TRUE(test::waitUntil([&] {
        return composer.field()->geometry().bottom() == composer.sendButton()->geometry().bottom();
    }));
    EXPECT_EQ(composer.geometry().bottom(), rig.window.rect().bottom());
    test::saveScreenshot(&rig.window, "composer-three-lines");

    composer.setBusy(true);
    EXPECT_TRUE(composer.isBusy());
    EXPECT_TRUE(composer.emojiButton()->isEnabled());
    EXPECT_FALSE(composer.moreButton()->isEnabled());
    EXPECT_FALSE(composer.screenshotButton()->isEnabled());
    EXPECT_FALSE(composer.sendButton()->isEnabled());
    EXPECT_TRUE(composer.spinnerRunning());
    // The name is asked for while the spinner turns, so assistive tools must still hear "发送"
    // whatever the button shows at that moment.
    EXPECT_EQ(accessibleName(composer.sendButton()), "发送");
    test::saveScreenshot(&rig.window, "composer-busy");

    // The spinner does not turn for nobody.
    rig.window.hide();
    EXPECT_FALSE(composer.spinnerRunning());
    rig.window.show();
    // Nobody calls setBusy again here. The spinner depends on both the busy state and visibility,
    // so showing the window must restart it by itself.
    EXPECT_TRUE(composer.spinnerRunning());

    composer.setBusy(false);
    EXPECT_FALSE(composer.spinnerRunning());
    EXPECT_TRUE(composer.moreButton()->isEnabled());
    EXPECT_TRUE(composer.screenshotButton()->isEnabled());
    EXPECT_TRUE(composer.sendButton()->isEnabled());
    EXPECT_EQ(composer.sendButton()->text(), "发送");
}

TEST(DesktopComposer, ButtonsAreNamedAndAskThePane) {
    ComposerWindow rig;
    DesktopComposer& composer = *rig.composer;
    QSignalSpy emoji(&composer, &DesktopComposer::emojiRequested);
    QSignalSpy screenshot(&composer, &DesktopComposer::screenshotRequested);
    QSignalSpy send(&composer, &DesktopComposer::sendRequested);
    const struct {
        QAbstractButton* button;
        const char* name;
        QSignalSpy* spy;
    } buttons[] = {
        {composer.emojiButton(), "表情", &emoji},
        {composer.moreButton(), "更多", nullptr},
        {composer.screenshotButton(), "屏幕截图", &screenshot},
        {composer.sendButton(), "发送", &send},
    };
    for (const auto& entry : buttons) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(accessibleName(entry.button), QString::fromUtf8(entry.name));
        if (entry.spy != nullptr) {
            // The field is empty throughout this test, yet a click on send must still be signalled
            // once. The composer does not hold back empty messages; the receiver has to deal with
            // them.
            QTest::mouseClick(entry.button, Qt::LeftButton);
            EXPECT_EQ(entry.spy->count(), 1);
        }
    }
    EXPECT_EQ(composer.emojiButton()->toolTip(), "表情");
    EXPECT_EQ(composer.moreButton()->toolTip(), "更多");
    EXPECT_EQ(composer.screenshotButton()->toolTip(), "屏幕截图");
    EXPECT_EQ(accessibleName(composer.field()), "输入消息");
    EXPECT_EQ(composer.field()->placeholderText(), "输入消息");
    // Clicking send leaves the caret in the field.
    EXPECT_EQ(rig.window.focusWidget(), composer.field());
}

// Fixes the order in which clipboard contents are considered: local files win over a picture that
// comes with them, a picture is handed over as an image, and the rest is typed as plain text.
// Files and pictures leave the draft "草稿" unchanged, while text is added at its end.
TEST(DesktopComposer, PastedFilesAndPicturesGoToThePaneAndOnlyPlainTextIsTyped) {
    QTemporaryDir dir;
    // The files are never created, so the paste must pass paths on without looking at the disk.
    // The space and the Chinese characters check that the path survives the trip through a URL.
    const QString first = dir.filePath(QStringLiteral("报告 1.pdf"));
    const QString second = dir.filePath(QStringLiteral("b.txt"));
    QImage picture(24, 16, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // PNG is lossless, so the same size and exact red can be expected whether the picture arrives
    // as encoded bytes or as image data.
    picture.save(&buffer, "PNG");

    struct Case {
        const char* name;
        std::function<void(QMimeData*)> fill;
        QStringList files;
        bool image;
        const char* text;
    };
    const Case cases[] = {
        {"local files",
         [&](QMimeData* data) {
             data->setUrls({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)});
         },
         {first, second},
         false,
         "草稿"},
        {"files and their picture",
         [&](QMimeData* data) {
             data->setUrls({QUrl::fromLocalFile(first)});
             data->setImageData(picture);
         },
         {first},
         false,
         "草稿"},
        {"png bytes",
         [&](QMimeData* data) { data->setData(QStringLiteral("image/png"), png); },
         {},
         true,
         "草稿"},
        {"an image", [&](QMimeData* data) { data->setImageData(picture); }, {}, true, "草稿"},
        {"rich text",
         [](QMimeData* data) {
             data->setHtml(QStringLiteral("<b>加粗</b><img src=\"x.png\">"));
             data->setText(QStringLiteral("加粗"));
         },
         {},
         false,
         "草稿加粗"},
        {"lines from another system",
         [](QMimeData* data) { data->setText(QStringLiteral("一\r\n二\r三")); },
         {},
         false,
         "草稿一\n二\n三"},
        {"a web address",
         [](QMimeData* data) {
             // A URL that is not a local file must not be reported as one; its text form is typed
             // instead.
             data->setUrls({QUrl(QStringLiteral("https://example.org/a"))});
             data->setText(QStringLiteral("https://example.org/a"));
         },
         {},
         false,
         "草稿https://example.org/a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComposerWindow rig;
        DesktopComposer& composer = *rig.composer;
        QSignalSpy files(&composer, &DesktopComposer::filesPasted);
        QSignalSpy images(&composer, &DesktopComposer::imagePasted);
        composer.setText(QStringLiteral("草稿"));
        // The clipboard takes ownership of the data, so every case allocates its own and nothing
        // here deletes it.
        auto* data = new QMimeData;
        c.fill(data);
        QApplication::clipboard()->setMimeData(data);
        composer.field()->paste();
        EXPECT_EQ(composer.text(), QString::fromUtf8(c.text));
        // Two files must arrive in one signal, as a list in clipboard order. The assertion also
        // protects the at(0) below from an empty spy.
        ASSERT_EQ(files.count(), c.files.isEmpty() ? 0 : 1);
        if (!c.files.isEmpty()) {
            EXPECT_EQ(files.at(0).at(0).toStringList(), c.files);
        }
        ASSERT_EQ(images.count(), c.image ? 1 : 0);
        if (c.image) {
            const QImage pasted = images.at(0).at(0).value<QImage>();
            EXPECT_EQ(pasted.size(), picture.size());
            EXPECT_EQ(pasted.pixelColor(3, 3), QColor(Qt::red));
        }
        // Nothing but plain characters entered the document.
        const QTextBlock block = composer.field()->document()->firstBlock();
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            // An image in a text document is a fragment with an image format, so looking at the
            // fragments finds pictures that the plain text would not reveal.
            EXPECT_FALSE(it.fragment().charFormat().isImageFormat());
            EXPECT_NE(it.fragment().charFormat().fontWeight(), QFont::Bold);
        }
    }
}

TEST(DesktopComposer, MoreActionsSheetAnswersWhatWasChosen) {
    struct Case {
        const char* name;
        std::function<void(QWidget* sheet)> act;
        int images, videos, files;
    };
    // Makes an action that clicks the tile with the given object name. An assertion may sit inside
    // because the inner lambda returns void; on failure it leaves only that lambda.
    const auto clickTile = [](const char* tile) {
        return [tile](QWidget* sheet) {
            auto* button = sheet->findChild<QToolButton*>(QString::fromLatin1(tile));
            ASSERT_NE(button, nullptr);
            QTest::mouseClick(button, Qt::LeftButton);
        };
    };
    const Case cases[] = {
        {"image tile", clickTile("chat-more-image"), 1, 0, 0},
        {"video tile", clickTile("chat-more-video"), 0, 1, 0},
        {"file tile", clickTile("chat-more-file"), 0, 0, 1},
        {"Escape", [](QWidget* sheet) { QTest::keyClick(sheet, Qt::Key_Escape); }, 0, 0, 0},
        {"keyboard: right twice and Enter",
         [](QWidget* sheet) {
             // The focused widget is asked for again before each key, since Right moves the focus.
             // From the image tile, two steps pass video and reach file, hence the expected 0, 0,
             // 1.
             QTest::keyClick(sheet->focusWidget(), Qt::Key_Right);
             QTest::keyClick(sheet->focusWidget(), Qt::Key_Right);
             QTest::keyClick(sheet->focusWidget(), Qt::Key_Return);
         },
         0, 0, 1},
        {"closed otherwise", [](QWidget* sheet) { sheet->close(); }, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComposerWindow rig;
        DesktopComposer& composer = *rig.composer;
        QSignalSpy images(&composer, &DesktopComposer::imagesRequested);
        QSignalSpy videos(&composer, &DesktopComposer::videosRequested);
        QSignalSpy files(&composer, &DesktopComposer::filesRequested);
        bool acted = false;
        // Must be queued before the click below, which returns only once the sheet has closed. The
        // lambda runs inside that wait, so the locals it captures by reference are still alive.
        QTimer::singleShot(0, [&] {
            QWidget* sheet = visibleTopLevel(QStringLiteral("chat-more-actions"));
            ASSERT_NE(sheet, nullptr);
            // Set only after the sheet was found. The check after the click would otherwise pass
            // the cancelling rows, which expect no signals, even if no sheet had opened.
            acted = true;
            EXPECT_LE(sheet->width(), 430);
            // A desktop popup: no drag handle of a phone's bottom sheet.
            EXPECT_EQ(sheet->findChild<QWidget*>(QStringLiteral("chat-more-handle")), nullptr);
            // Opened above the button.
            EXPECT_LE(sheet->geometry().bottom(),
                      composer.moreButton()->mapToGlobal(QPoint(0, 0)).y());
            const char* tiles[][2] = {{"chat-more-image", "图片"},
                                      {"chat-more-video", "视频"},
                                      {"chat-more-file", "文件"}};
            int width = -1;
            for (const auto& tile : tiles) {
                auto* button = sheet->findChild<QToolButton*>(QString::fromLatin1(tile[0]));
                ASSERT_NE(button, nullptr);
                EXPECT_EQ(accessibleName(button), QString::fromUtf8(tile[1]));
                // -1 stands for "no tile measured yet". Each later tile is compared with the one
                // before it, which makes all three equally wide.
                EXPECT_TRUE(width < 0 || width == button->width()) << tile[0];
                width = button->width();
            }
            // Taken before the action, because the action closes the sheet.
            test::saveScreenshot(sheet, "composer-more-actions");
            c.act(sheet);
        });
        composer.moreButton()->click();
        EXPECT_TRUE(acted);
        EXPECT_EQ(images.count(), c.images);
        EXPECT_EQ(videos.count(), c.videos);
        EXPECT_EQ(files.count(), c.files);
        EXPECT_EQ(visibleTopLevel(QStringLiteral("chat-more-actions")), nullptr);
    }
}

TEST(DesktopComposer, MoreActionsAnswerAfterTheComposerWentIsDropped) {
    // The composer goes while its sheet is open (its conversation was closed): the choice is
    // dropped, and a window that goes takes its sheet along.
    for (const bool windowGoes : {false, true}) {
        SCOPED_TRACE(windowGoes ? "window closed" : "composer removed");
        // Held by pointer so that the timer below can destroy the whole window while the click is
        // still running.
        auto rig = std::make_unique<ComposerWindow>();
        // A second watcher is needed, because the one inside the rig is destroyed together with
        // it.
        QPointer<DesktopComposer> composer = rig->composer;
        int requests = 0;
        // The loop works only while the three signals share one signature, since the list needs a
        // single element type.
        for (auto signal : {&DesktopComposer::imagesRequested, &DesktopComposer::videosRequested,
                            &DesktopComposer::filesRequested}) {
            QObject::connect(composer, signal, [&] { ++requests; });
        }
        QTimer::singleShot(0, [&] {
            QWidget* sheet = visibleTopLevel(QStringLiteral("chat-more-actions"));
            ASSERT_NE(sheet, nullptr);
            if (windowGoes) {
                rig.reset();
                // The window has taken the sheet along, so the sheet pointer is dangling and must
                // not be touched again.
                return;
            }
            // The sheet is clicked after this delete, so it must not be a child of the composer.
            // The composer removes itself from its parent as it is destroyed, so the window will
            // not delete it a second time.
            delete composer.data();
            QTest::mouseClick(sheet->findChild<QToolButton*>(QStringLiteral("chat-more-image")),
                              Qt::LeftButton);
        });
        // The button is destroyed during its own click. Whatever runs after the sheet closes must
        // first check that the composer still exists before emitting anything.
        composer->moreButton()->click();
        EXPECT_TRUE(composer.isNull());
        EXPECT_EQ(requests, 0);
        EXPECT_EQ(visibleTopLevel(QStringLiteral("chat-more-actions")), nullptr);
    }
}
