/*
 * Draws text with emoji in it, for finished messages and for the composer. A message is decoded
 * into a text document in which an emoji is a single object character; the object handler paints
 * it from a pixmap that emojiImage() renders and caches. Message offsets and document offsets
 * therefore differ, and two methods translate between them. The document holds the layout, so
 * layout() has to set a width before painting or asking for boxes and links. The composer keeps
 * its real characters and gets fonts and letter spacing from a syntax highlighter.
 */
#include "features/chat/emoji_rendering.hpp"

#include "core/theme.hpp"
#include "features/chat/emoji_text.hpp"

#include <QAbstractTextDocumentLayout>
#include <QCache>
#include <QEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextObjectInterface>
#include <algorithm>
#include <cmath>

namespace tav {

namespace {

// Share of the square the emoji's advance takes.
constexpr double kEmojiScale = 0.88;
// Painted emoji kept for reuse, by bytes.
constexpr int kImageCacheBytes = 8 * 1024 * 1024;

constexpr int kEmojiObjectType = QTextFormat::UserObject + 1;
constexpr int kEmojiClusterProperty = QTextFormat::UserProperty + 1;
constexpr int kEmojiSizeProperty = QTextFormat::UserProperty + 2;

// The colour emoji font's advance per pixel of font size. Colour emoji glyphs are wider than
// their em (Noto Color Emoji: 1.06 em); a font whose glyphs would not fit their square at
// 0.88 em is made smaller until they do.
qreal emojiAdvancePerPixel() {
    // Measured once at 100 px, so the division gives a factor for other sizes. A font without a
    // width for the probe emoji counts as 1.0, which avoids a division by zero in
    // emojiPixelSize().
    static const qreal ratio = [] {
        QFont probe;
        probe.setFamilies({VornTheme::emojiFontFamily()});
        probe.setPixelSize(100);
        const qreal advance = QFontMetricsF(probe).horizontalAdvance(QStringLiteral("😀"));
        return advance > 0 ? advance / 100 : 1.0;
    }();
    return ratio;
}

// For a square of 20 and a ratio of 1.06 the smaller of 17.6 and 18.9 gives 17; with a ratio of
// 1.25 the glyph width decides and gives 16. The lower bound keeps the pixel size valid for a
// font.
int emojiPixelSize(int square) {
    const qreal em = std::min(kEmojiScale * square, square / emojiAdvancePerPixel());
    return std::max(1, int(em));
}

QCache<QString, QPixmap>& imageCache() {
    static QCache<QString, QPixmap> cache(kImageCacheBytes);
    return cache;
}

qreal screenPixelRatio() {
    return qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
}

// Draws the emoji objects of a message document: a square picture with 1 px on each side.
class EmojiObjectHandler : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    using QObject::QObject;

    QSizeF intrinsicSize(QTextDocument*, int, const QTextFormat& format) override {
        const int size = format.intProperty(kEmojiSizeProperty);
        return QSizeF(size + 2, size);
    }

    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int,
                    const QTextFormat& format) override {
        const int size = format.intProperty(kEmojiSizeProperty);
        const QString cluster = format.stringProperty(kEmojiClusterProperty);
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawPixmap(QPointF(rect.x() + 1, rect.y() + (rect.height() - size) / 2),
                            emojiImage(cluster, size, ratio));
    }
};

} // namespace

QFont emojiFont(int size) {
    QFont font;
    font.setFamilies({VornTheme::emojiFontFamily()});
    font.setPixelSize(emojiPixelSize(size));
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

QPixmap emojiImage(const QString& emoji, int size, qreal devicePixelRatio) {
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : screenPixelRatio();
    const QString key = emoji + QLatin1Char('|') + QString::number(size) + QLatin1Char('|') +
                        QString::number(ratio);
    if (const QPixmap* cached = imageCache().object(key)) {
        // A copy is returned, because a later insert may delete the cached pixmap.
        return *cached;
    }
    // Drawn in device pixels without a scaling painter: colour bitmap glyphs ignore the
    // painter's scale, so a glyph drawn through one would come out at the logical size.
    const int side = qCeil(size * ratio);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                           QPainter::SmoothPixmapTransform);
    QFont font = emojiFont(size);
    font.setPixelSize(emojiPixelSize(side));
    painter.setFont(font);
    // Line height 1: centre the glyph's ascent and descent, not the font's line spacing.
    const QFontMetricsF metrics(font);
    const qreal advance = metrics.horizontalAdvance(emoji);
    const qreal baseline = (side - (metrics.ascent() + metrics.descent())) / 2 + metrics.ascent();
    painter.drawText(QPointF((side - advance) / 2, baseline), emoji);
    // The painter must let go of the image before it is moved into the pixmap.
    painter.end();
    QPixmap pixmap = QPixmap::fromImage(std::move(image));
    pixmap.setDevicePixelRatio(ratio);
    // The cache owns the new copy and deletes it at once if it costs more than the whole limit, so
    // the local pixmap is returned. The cost is four bytes a pixel, 3600 for a side of 30.
    imageCache().insert(key, new QPixmap(pixmap), side * side * 4);
    return pixmap;
}

EmojiMessage::EmojiMessage(const QString& text, const QFont& font)
    : _plainText(decodeEmojiMarkers(text)), _document(std::make_unique<QTextDocument>()) {
    _emojiOnly = isEmojiOnlyMessage(_plainText);
    const int size = emojiSize();

    _document->setUndoRedoEnabled(false);
    _document->setDocumentMargin(0);
    _document->setDefaultFont(font);
    // The layout does not own its handlers; the document as parent deletes this one.
    _document->documentLayout()->registerHandler(kEmojiObjectType,
                                                 new EmojiObjectHandler(_document.get()));

    QTextCharFormat textFormat;
    textFormat.setForeground(VornTheme::current().messageText);
    QTextCharFormat emojiFormat = textFormat;
    emojiFormat.setObjectType(kEmojiObjectType);
    emojiFormat.setProperty(kEmojiSizeProperty, size);
    emojiFormat.setVerticalAlignment(QTextCharFormat::AlignMiddle);

    QTextCursor cursor(_document.get());
    QTextBlockFormat block;
    // Proportional line height is given in percent. Blocks that later line breaks create take over
    // this format.
    block.setLineHeight(kMessageLineHeight * 100, QTextBlockFormat::ProportionalHeight);
    cursor.setBlockFormat(block);
    // Links are ASCII: no emoji cluster is ever part of one.
    _links = findMessageLinks(_plainText);
    QString run;
    int runLink = -1;
    // Writes the collected text with one format. It reads runLink, so the loop below flushes
    // before it changes runLink.
    const auto flush = [&] {
        if (!run.isEmpty()) {
            if (runLink < 0) {
                cursor.insertText(run, textFormat);
            } else {
                QTextCharFormat link = textFormat;
                link.setForeground(VornTheme::current().accent);
                link.setFontUnderline(true);
                link.setAnchor(true);
                // The index, not the address: the address is only ever read from _links.
                link.setAnchorHref(QString::number(runLink));
                cursor.insertText(run, link);
            }
            run.clear();
        }
    };
    // Counts UTF-16 units of _plainText, to be compared with the link ranges. The walk only moves
    // forward and so relies on links sorted by start. For a link at 4 with length 10, clusters at
    // 4 to 13 belong to it; at 14 it is passed.
    qsizetype at = 0;
    int nextLink = 0;
    for (const QString& cluster : graphemeClusters(_plainText)) {
        while (nextLink < _links.size() && _links[nextLink].start + _links[nextLink].length <= at) {
            ++nextLink;
        }
        const int linkHere =
            nextLink < _links.size() && _links[nextLink].start <= at ? nextLink : -1;
        if (linkHere != runLink) {
            flush();
            runLink = linkHere;
        }
        if (isEmojiCluster(cluster)) {
            // Text before the emoji has to be written first to keep the order. One object
            // character stands for the cluster whatever its length; the cluster travels in the
            // format for the handler.
            flush();
            emojiFormat.setProperty(kEmojiClusterProperty, cluster);
            cursor.insertText(QString(QChar::ObjectReplacementCharacter), emojiFormat);
        } else {
            run.append(cluster);
        }
        at += cluster.size();
    }
    flush();
}

EmojiMessage::~EmojiMessage() = default;

// The anchor text is the index written while building: "2" leads to _links[2]. A point outside the
// links gives a text that is no number and so no link. The answer depends on the width of the last
// layout().
std::optional<MessageLink> EmojiMessage::linkAt(const QPointF& point) const {
    const QString anchor = _document->documentLayout()->anchorAt(point);
    bool ok = false;
    const int index = anchor.toInt(&ok);
    if (!ok || index < 0 || index >= _links.size()) {
        return std::nullopt;
    }
    return _links.at(index);
}

QSizeF EmojiMessage::layout(qreal width) {
    _document->setTextWidth(width);
    return _document->size();
}

qreal EmojiMessage::idealWidth() const {
    return _document->idealWidth();
}

void EmojiMessage::paint(QPainter* painter, const QPointF& topLeft) const {
    paint(painter, topLeft, {}, 0, 0, {}, {});
}

void EmojiMessage::paint(QPainter* painter, const QPointF& topLeft, int from, int to,
                         const QColor& selectionBackground, const QColor& selectionText) const {
    paint(painter, topLeft, {}, from, to, selectionBackground, selectionText);
}

// Ranges are half open and count document positions, so offsets in the plain text go through
// documentPosition() first. Mark fills are painted before the text and lie beneath it; recolouring
// and the selection are handed to the document layout. An empty or reversed range draws nothing.
void EmojiMessage::paint(QPainter* painter, const QPointF& topLeft, const QList<TextMark>& marks,
                         int from, int to, const QColor& selectionBackground,
                         const QColor& selectionText) const {
    painter->save();
    painter->translate(topLeft);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, VornTheme::current().messageText);
    for (const TextMark& mark : marks) {
        if (mark.to <= mark.from) {
            continue;
        }
        if (mark.fill.isValid() && mark.fill.alpha() > 0) {
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            painter->setBrush(mark.fill);
            for (const QRectF& box : rangeRects(mark.from, mark.to)) {
                painter->drawRoundedRect(box.adjusted(-2, 0, 2, 0), 4, 4);
            }
            painter->restore();
        }
        if (mark.text.isValid()) {
            // A selection without a background only recolours the characters.
            QAbstractTextDocumentLayout::Selection recolour;
            recolour.cursor = QTextCursor(_document.get());
            recolour.cursor.setPosition(mark.from);
            recolour.cursor.setPosition(mark.to, QTextCursor::KeepAnchor);
            recolour.format.setForeground(mark.text);
            context.selections.append(recolour);
        }
    }
    // Added after the marks so that the selection's colours cover theirs where both overlap.
    if (to > from) {
        QAbstractTextDocumentLayout::Selection selection;
        selection.cursor = QTextCursor(_document.get());
        selection.cursor.setPosition(from);
        selection.cursor.setPosition(to, QTextCursor::KeepAnchor);
        selection.format.setBackground(selectionBackground);
        selection.format.setForeground(selectionText);
        context.selections.append(selection);
    }
    _document->documentLayout()->draw(painter, context);
    painter->restore();
}

// Gives one box for each line on which the range has characters, in document coordinates. Offsets
// are made relative to the block, since text lines count from its start, and the block's length
// includes its separator, hence the - 1. For a block at 10 with length 6, the range 12 to 30
// becomes 2 to 5.
QList<QRectF> EmojiMessage::rangeRects(int from, int to) const {
    QList<QRectF> boxes;
    for (QTextBlock block = _document->findBlock(from); block.isValid() && block.position() < to;
         block = block.next()) {
        const QTextLayout* layout = block.layout();
        if (!layout) {
            continue;
        }
        const QRectF area = _document->documentLayout()->blockBoundingRect(block);
        const int start = std::max(from, block.position()) - block.position();
        const int end = std::min(to, block.position() + block.length() - 1) - block.position();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const int lineStart = std::max(start, line.textStart());
            const int lineEnd = std::min(end, line.textStart() + line.textLength());
            if (lineEnd <= lineStart) {
                continue;
            }
            const qreal left = line.cursorToX(lineStart);
            const qreal right = line.cursorToX(lineEnd);
            // In right-to-left text the end of a range can lie left of its start, so the box takes
            // the smaller x and the absolute width.
            boxes.append(QRectF(area.left() + std::min(left, right), area.top() + line.y(),
                                std::abs(right - left), line.height()));
        }
    }
    return boxes;
}

// Walks the clusters and counts both sides. In "a😀b" the emoji is two units of text but one
// document position, so document position 2 gives plain position 3. Other clusters are counted
// unit by unit, so a position may fall inside one; an emoji is passed whole.
int EmojiMessage::plainPosition(int documentPosition) const {
    int document = 0;
    int plain = 0;
    for (const QString& cluster : graphemeClusters(_plainText)) {
        if (document >= documentPosition) {
            break;
        }
        if (isEmojiCluster(cluster)) {
            ++document;
            plain += int(cluster.size());
            continue;
        }
        for (qsizetype i = 0; i < cluster.size() && document < documentPosition; ++i) {
            // The document keeps a carriage return and line feed as one block break.
            if (cluster.at(i) == u'\r' && i + 1 < cluster.size() && cluster.at(i + 1) == u'\n') {
                ++i;
                ++plain;
            }
            ++document;
            ++plain;
        }
    }
    return std::min(plain, int(_plainText.size()));
}

// The reverse walk of plainPosition(); both must keep the same line break rule. A position inside
// an emoji moves behind it: in "a😀b" plain position 2 gives document position 2, as plain position
// 3 does.
int EmojiMessage::documentPosition(int plainPosition) const {
    int document = 0;
    int plain = 0;
    for (const QString& cluster : graphemeClusters(_plainText)) {
        if (plain >= plainPosition) {
            break;
        }
        if (isEmojiCluster(cluster)) {
            ++document;
            plain += int(cluster.size());
            continue;
        }
        for (qsizetype i = 0; i < cluster.size() && plain < plainPosition; ++i) {
            // A carriage return and line feed are one block break of the document.
            if (cluster.at(i) == u'\r' && i + 1 < cluster.size() && cluster.at(i + 1) == u'\n') {
                ++i;
                ++plain;
            }
            ++document;
            ++plain;
        }
    }
    return document;
}

EmojiMessageView::EmojiMessageView(const QString& text, QWidget* parent)
    : QWidget(parent), _text(text), _message(std::make_unique<EmojiMessage>(text, font())) {
    setAccessibleName(_message->plainText());
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

EmojiMessageView::~EmojiMessageView() = default;

// Lays the message's document out at the asked width, even though the method is const;
// paintEvent() sets the real width again.
int EmojiMessageView::heightForWidth(int width) const {
    return qCeil(_message->layout(width).height());
}

// Laid out without wrapping first to learn the width of the longest line, then at that width for
// the height.
QSize EmojiMessageView::sizeHint() const {
    _message->layout(-1);
    const qreal ideal = _message->idealWidth();
    return QSize(qCeil(ideal), qCeil(_message->layout(ideal).height()));
}

void EmojiMessageView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    _message->layout(width());
    _message->paint(&painter, QPointF(0, 0));
}

void EmojiMessageView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        // The font is fixed in the document when it is built, so the message is made anew from the
        // kept text and its size asked for again.
        _message = std::make_unique<EmojiMessage>(_text, font());
        updateGeometry();
        update();
    }
    QWidget::changeEvent(event);
}

EmojiTextEditingController::EmojiTextEditingController(QTextDocument* document)
    : QSyntaxHighlighter(document) {
    const QFont font = emojiFont(kComposerEmojiSize);
    _emojiFormat.setFontFamilies(font.families());
    _emojiFormat.setProperty(QTextFormat::FontPixelSize, font.pixelSize());
    _emojiFormat.setFontLetterSpacingType(QFont::AbsoluteSpacing);
    // The square plus 1 px on each side, minus what the glyph itself takes, split in two.
    const qreal advance = QFontMetricsF(font).horizontalAdvance(QStringLiteral("😀"));
    // For a square of 20 and an advance of 18 each side gets (22 - 18) / 2 = 2 px.
    _emojiMargin = (kComposerEmojiSize + 2 - advance) / 2;
}

// Adds up the spacing first and formats afterwards, because setFormat() replaces what it set
// before on the same characters. With a margin of 2, "a😀😀" gets 2 after the letter, 4 after the
// first emoji and 2 after the second. An emoji at the start of a block gets no space before it.
void EmojiTextEditingController::highlightBlock(const QString& text) {
    const QStringList clusters = graphemeClusters(text);
    // The space before an emoji goes after the cluster in front of it: letter spacing only
    // ever follows a glyph.
    QList<qreal> spacing(clusters.size(), 0);
    QList<bool> emoji(clusters.size(), false);
    for (qsizetype i = 0; i < clusters.size(); ++i) {
        if (isEmojiCluster(clusters[i])) {
            emoji[i] = true;
            spacing[i] += _emojiMargin;
            if (i > 0) {
                spacing[i - 1] += _emojiMargin;
            }
        }
    }
    int position = 0;
    for (qsizetype i = 0; i < clusters.size(); ++i) {
        const int length = int(clusters[i].size());
        if (emoji[i]) {
            QTextCharFormat format = _emojiFormat;
            format.setFontLetterSpacing(spacing[i]);
            setFormat(position, length, format);
        } else if (spacing[i] > 0) {
            QTextCharFormat format;
            format.setFontLetterSpacingType(QFont::AbsoluteSpacing);
            format.setFontLetterSpacing(spacing[i]);
            setFormat(position, length, format);
        }
        position += length;
    }
}

} // namespace tav

#include "emoji_rendering.moc"
