#pragma once

// The input area at the bottom of the chat pane: a tool row (emoji, more, screenshot) above a
// multi-line field and the send button. It holds no logic of its own: every action is a signal
// the chat pane answers.

#include <QImage>
#include <QStringList>
#include <QTextEdit>
#include <QWidget>

class QAbstractButton;

namespace tav {

class EmojiTextEditingController;

// The text field: Enter asks to send (not while an input method composes), Shift+Enter breaks
// the line; pasted files and pictures are handed to the pane instead of becoming text. It shows
// two to four lines of text, growing with its content and then scrolling.
class ComposerTextEdit : public QTextEdit {
    Q_OBJECT
public:
    explicit ComposerTextEdit(QWidget* parent = nullptr);
    // The text an input method is composing, empty when none.
    const QString& preedit() const { return _preedit; }
    // The field's height when it shows `lines` lines of text.
    int heightForLines(int lines) const;

signals:
    void sendRequested();
    void imagePasted(const QImage& image);
    void filesPasted(const QStringList& paths);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int lineHeight() const;
    void fitHeight();

    QString _preedit;
};

class DesktopComposer : public QWidget {
    Q_OBJECT
public:
    explicit DesktopComposer(QWidget* parent = nullptr);

    ComposerTextEdit* field() const { return _field; }
    // The plain text of the field.
    QString text() const;
    void setText(const QString& text);

    // While busy the "+" and screenshot buttons and the send button are disabled, the send
    // button shows a spinner, and Enter is swallowed.
    void setBusy(bool busy);
    bool isBusy() const { return _busy; }
    // Whether the send button's spinner is turning (only while busy and shown).
    bool spinnerRunning() const;

    QAbstractButton* emojiButton() const { return _emojiButton; }
    QAbstractButton* moreButton() const { return _moreButton; }
    QAbstractButton* screenshotButton() const { return _screenshotButton; }
    QAbstractButton* sendButton() const { return _sendButton; }

signals:
    // From Enter in the field or the send button, never while busy. What an input method
    // still composes is committed to the field before this is emitted.
    void sendRequested();
    void emojiRequested();
    void imagesRequested();
    void videosRequested();
    void filesRequested();
    void screenshotRequested();
    void imagePasted(const QImage& image);
    void filesPasted(const QStringList& paths);

private:
    void requestSend();

    ComposerTextEdit* _field = nullptr;
    EmojiTextEditingController* _emoji = nullptr;
    QAbstractButton* _emojiButton = nullptr;
    QAbstractButton* _moreButton = nullptr;
    QAbstractButton* _screenshotButton = nullptr;
    QAbstractButton* _sendButton = nullptr;
    bool _busy = false;
};

// The chat's more-actions sheet, opened above `anchor`: "image", "video", "file", or "" when
// closed without a choice.
QString showChatMoreActions(QWidget* anchor);

} // namespace tav
