#pragma once

// Drawing emoji: each emoji cluster as a fixed-size square in the colour emoji font, in message
// bodies (large when the message holds emoji only) and in the composer while it is edited.

#include "features/chat/message_links.hpp"

#include <QFont>
#include <QPixmap>
#include <QString>
#include <QSyntaxHighlighter>
#include <QWidget>

#include <memory>

class QPainter;
class QTextDocument;

namespace tav {

// Side of an emoji inside running text, alone in a message, and in the composer.
inline constexpr int kInlineEmojiSize = 24;
inline constexpr int kEmojiOnlySize = 36;
inline constexpr int kComposerEmojiSize = 28;
// Line height (× font height) of message bodies; their colour is the theme's messageText.
inline constexpr double kMessageLineHeight = 1.4;

// The colour emoji font for a square of `size` pixels: 0.88 × `size` pixels (smaller if its
// glyphs would not fit the square). It does not follow the user's text size.
QFont emojiFont(int size);

// One emoji drawn centred in a transparent square of `size` logical pixels, at the given pixel
// ratio (the primary screen's when 0). Painted pictures are cached and reused.
QPixmap emojiImage(const QString& emoji, int size, qreal devicePixelRatio = 0);

// A stretch of a message body painted apart from the rest (a mention, a search match): the
// document positions [from, to), a rounded chip behind it (none when `fill` is transparent or
// invalid) and the colour of its characters (unchanged when invalid). Only the painting
// changes: the text, its layout and what copying takes stay as they are.
struct TextMark {
    int from = 0;
    int to = 0;
    QColor fill;
    QColor text;
};

// The laid-out body of a message: markers decoded, emoji clusters as squares of 24 px with 1 px
// on each side (36 px when the message holds emoji only), centred on the text line; every other
// cluster stays text. Build it when a message comes into view and drop it when it leaves.
class EmojiMessage {
public:
    EmojiMessage(const QString& text, const QFont& font);
    ~EmojiMessage();
    EmojiMessage(const EmojiMessage&) = delete;
    EmojiMessage& operator=(const EmojiMessage&) = delete;

    // The decoded text, real characters throughout (for copying and accessibility).
    const QString& plainText() const { return _plainText; }
    bool emojiOnly() const { return _emojiOnly; }
    int emojiSize() const { return _emojiOnly ? kEmojiOnlySize : kInlineEmojiSize; }

    // Lays the text out to `width` (no limit when negative) and gives its size.
    QSizeF layout(qreal width);
    // The width the text takes without wrapping.
    qreal idealWidth() const;
    // Paints the text laid out last with its top left corner at `topLeft`.
    void paint(QPainter* painter, const QPointF& topLeft) const;
    // The same with the document positions [from, to) shown selected.
    void paint(QPainter* painter, const QPointF& topLeft, int from, int to,
               const QColor& selectionBackground, const QColor& selectionText) const;
    // The same with marks under the selection (in their order: a later one paints over an
    // earlier one); no selection when `to` <= `from`.
    void paint(QPainter* painter, const QPointF& topLeft, const QList<TextMark>& marks, int from,
               int to, const QColor& selectionBackground, const QColor& selectionText) const;

    // The boxes, one per line, that the document positions [from, to) take in the text laid
    // out last, relative to its top left corner.
    QList<QRectF> rangeRects(int from, int to) const;

    // The place in `plainText()` of a position of the document (each emoji takes one position
    // in the document and a whole cluster in the text).
    int plainPosition(int documentPosition) const;
    // The document position of a place in `plainText()`; a place inside an emoji cluster
    // gives the position after the emoji.
    int documentPosition(int plainPosition) const;

    QTextDocument* document() const { return _document.get(); }

    // The web addresses of the text (underlined in the accent colour), and the one at a point
    // of the laid-out text, relative to its top left corner.
    const QList<MessageLink>& links() const { return _links; }
    std::optional<MessageLink> linkAt(const QPointF& point) const;

private:
    QString _plainText;
    QList<MessageLink> _links;
    bool _emojiOnly = false;
    std::unique_ptr<QTextDocument> _document;
};

// A message body as a widget: width for height, the text as its accessible name.
class EmojiMessageView : public QWidget {
public:
    explicit EmojiMessageView(const QString& text, QWidget* parent = nullptr);
    ~EmojiMessageView() override;

    const EmojiMessage& message() const { return *_message; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString _text;
    std::unique_ptr<EmojiMessage> _message;
};

// Shows the emoji clusters of an editable document in the colour emoji font at 28 px with
// 1 px on each side, the rest in the field's own style. Only the look changes: the document's
// text and its stored formats stay as typed, so copying, sending and input methods see the real
// characters and text typed after an emoji never inherits the emoji font.
class EmojiTextEditingController : public QSyntaxHighlighter {
public:
    explicit EmojiTextEditingController(QTextDocument* document);

protected:
    void highlightBlock(const QString& text) override;

private:
    QTextCharFormat _emojiFormat;
    qreal _emojiMargin = 0;
};

} // namespace tav
