/*
 * Turns a chat message into a measured row and paints it. parseContent() reads the message text
 * into a Content, layoutRow() measures that with the fonts of a Style and returns rectangles
 * relative to the row's top left corner, and paintRow() shifts them to the row's place and draws
 * them with the current PaintState. quickKind() and estimateHeight() give a cheaper kind and
 * height without parsing or laying out. Painting repeats some sums of the layout, such as text
 * heights and gaps, so the two must be changed together. The Style, Content and Layout handed to
 * paintRow() must belong to the same message.
 */
#include "screens/chat/message_list_layout.hpp"

#include "common/desktop_message_avatar.hpp"
#include "core/theme.hpp"
#include "data/call_invite_text.hpp"
#include "features/chat/emoji_rendering.hpp"
#include "features/chat/emoji_text.hpp"
#include "features/home/home_view_model.hpp"
#include "widgets/icons.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QtMath>

#include <algorithm>

namespace tav::message_list {

namespace {

// Fixed rather than taken from the theme, so the pin stays red under any theme.
const QColor kPin(0xE4, 0x5F, 0x52);

// quickKind() tests only for these openings; whether the rest is well formed is left to the
// tryParse() functions.
const QString kAttachmentPrefix = QStringLiteral("[[TAVELIN_ATTACHMENT:");
const QString kLocationPrefix = QStringLiteral("[[TAVELIN_LOCATION:");

constexpr int kTimeGap = 8;
// With the gap below it, a name pushes the bubble down by 21 px, in layoutRow() and
// estimateHeight() alike.
constexpr int kNameHeight = 18;
constexpr int kNameGap = 3;
constexpr int kFileIcon = 40;
constexpr int kOpenIcon = 20;
// What an encrypted file row says when its bytes do not open.
const QString kFileDecryptFailed = QStringLiteral("加密文件解密失败");
constexpr int kPinSize = 28;
constexpr int kCallIcon = 24;
constexpr int kRowGap = 10;
// Space kept free on the far side of a bubble, so own and other bubbles never line up.
constexpr int kFarSide = 48;

// Works on a copy, so family and other traits come from the base font; the pixel size replaces any
// point size it had.
QFont sized(const QFont& base, int pixels, bool bold = false) {
    QFont font = base;
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// `text` broken into at most `maxLines` lines of `width`, the last one elided.
QStringList wrapLines(const QString& text, const QFont& font, int width, int maxLines) {
    // Line breaks become spaces, so a name holding several of them cannot use up the allowed
    // lines.
    const QString flat = QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '));
    QStringList lines;
    // The empty list counts as zero width and height in linesWidth() and linesHeight().
    if (flat.isEmpty() || width <= 0) {
        return lines;
    }
    const QFontMetricsF metrics(font);
    QTextLayout layout(flat, font);
    QTextOption option;
    // A word wider than the line, such as a long file name without spaces, is broken inside
    // instead of running over.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        // The last allowed line takes all the text still left, not just what fits, so that the
        // ellipsis shows when something is cut. With `maxLines` 2 this happens once one line is
        // stored, with 1 at the first line.
        if (int(lines.size()) == maxLines - 1) {
            lines.append(metrics.elidedText(flat.mid(line.textStart()), Qt::ElideRight, width));
            break;
        }
        // Drops the space at the break, which would otherwise count towards the measured width.
        lines.append(flat.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

// Rounded up, so the whole-pixel box is not narrower than its widest line.
int linesWidth(const QStringList& lines, const QFontMetricsF& metrics) {
    qreal width = 0;
    for (const QString& line : lines) {
        width = std::max(width, metrics.horizontalAdvance(line));
    }
    return qCeil(width);
}

int linesHeight(const QStringList& lines, const QFontMetricsF& metrics) {
    return qCeil(int(lines.size()) * metrics.lineSpacing());
}

// The bubble's outline: 15 px corners, 4 px at the sender's side of the bottom edge.
QPainterPath bubblePath(const QRectF& r, bool fromMe) {
    const qreal big = kBubbleRadius;
    const qreal small = kBubbleTailRadius;
    // The small corner is on the side of the avatar: bottom right for own messages, bottom left
    // for others.
    const qreal bottomLeft = fromMe ? big : small;
    const qreal bottomRight = fromMe ? small : big;
    QPainterPath path;
    path.moveTo(r.left() + big, r.top());
    path.lineTo(r.right() - big, r.top());
    // The outline runs clockwise. Qt counts angles anticlockwise from three o'clock, so this
    // corner starts at 90 (its top) and sweeps -90 to end at its right side; the other corners
    // follow in the same way.
    path.arcTo(QRectF(r.right() - 2 * big, r.top(), 2 * big, 2 * big), 90, -90);
    path.lineTo(r.right(), r.bottom() - bottomRight);
    path.arcTo(QRectF(r.right() - 2 * bottomRight, r.bottom() - 2 * bottomRight, 2 * bottomRight,
                      2 * bottomRight),
               0, -90);
    path.lineTo(r.left() + bottomLeft, r.bottom());
    path.arcTo(QRectF(r.left(), r.bottom() - 2 * bottomLeft, 2 * bottomLeft, 2 * bottomLeft), 270,
               -90);
    path.lineTo(r.left(), r.top() + big);
    path.arcTo(QRectF(r.left(), r.top(), 2 * big, 2 * big), 180, -90);
    path.closeSubpath();
    return path;
}

// A share of 0 gives `from` and 1 gives `to`, with values outside that range clamped. Alpha is not
// blended: the result is opaque.
QColor mix(const QColor& from, const QColor& to, qreal share) {
    share = std::clamp(share, 0.0, 1.0);
    return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * share,
                            from.greenF() + (to.greenF() - from.greenF()) * share,
                            from.blueF() + (to.blueF() - from.blueF()) * share);
}

// Chips behind the places of `query` (any case) in `line`, drawn from `left` on a line whose
// text box is [top, top + height).
void markLine(QPainter& painter, const QFontMetricsF& metrics, const QString& line,
              const QString& query, qreal left, qreal top, qreal height, const QColor& fill) {
    // An empty query would be found at every position and move the search on by zero characters,
    // so the loop below would not end.
    if (query.isEmpty() || line.isEmpty()) {
        return;
    }
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    // The search goes on after the whole match, so overlapping places get one chip: "aa" in "aaa"
    // is marked only at 0.
    for (qsizetype at = line.indexOf(query, 0, Qt::CaseInsensitive); at >= 0;
         at = line.indexOf(query, at + query.size(), Qt::CaseInsensitive)) {
        // The chip starts after the width of the text before the match, which holds only if
        // `metrics` belongs to the font the line is drawn with.
        const qreal x = left + metrics.horizontalAdvance(line.left(at));
        const qreal width = metrics.horizontalAdvance(line.mid(at, query.size()));
        painter.drawRoundedRect(QRectF(x - 2, top, width + 4, height), 4, 4);
    }
    painter.restore();
}

QString fileIcon(const ChatAttachment& attachment) {
    if (attachment.isAudio()) {
        return QStringLiteral(":/assets/icons/music_note.svg");
    }
    if (attachment.isVideo()) {
        return QStringLiteral(":/assets/icons/movie.svg");
    }
    return QStringLiteral(":/assets/icons/description.svg");
}

// A visitor call gets the voice label without looking at `video`; only group calls tell the two
// apart.
QString callLabel(const CallInvitation& call) {
    if (call.kind == CallInvitation::Kind::visitor) {
        return QStringLiteral("语音通话");
    }
    return call.video ? QStringLiteral("群视频通话") : QStringLiteral("群语音通话");
}

// Asked by both layoutRow() and estimateHeight(), so that they reserve room for a name in the same
// cases.
bool showsName(const DesktopMessage& message, const MessageListContext& context) {
    return context.kind == MessageListContext::Kind::group && !message.fromMe;
}

// What is left after both margins, the avatar with its gap and the free far side, capped at
// kBubbleMaxWidth. The floor of 120 px wins in a very narrow list, which keeps the widths derived
// from it usable.
int bubbleMaxWidth(int width) {
    return std::max(120, std::min(kBubbleMaxWidth, width - 2 * kSideMargin - kMessageAvatarSize -
                                                       kAvatarGap - kFarSide));
}

} // namespace

// System messages are taken first, so a notice whose text looks like a marker is still a notice.
// Each branch stores the parsed value and tests it at once, so the kinds for locations, calls and
// attachments come with their field filled. When nothing parses, the kind keeps its default.
Content parseContent(const DesktopMessage& message) {
    Content content;
    if (message.isSystem) {
        content.kind = ContentKind::notice;
    } else if ((content.location = ChatLocation::tryParse(message.text))) {
        content.kind = ContentKind::location;
    } else if ((content.call = parseCallInvitation(message.text))) {
        content.kind = ContentKind::call;
    } else if ((content.attachment = ChatAttachment::tryParse(message.text))) {
        content.kind = content.attachment->isImage() ? ContentKind::image : ContentKind::file;
    }
    return content;
}

// Looks at the opening of the text only, so it can differ from parseContent(): a text that starts
// like a location but does not parse is a location here and not there. Use it where a wrong guess
// can be corrected later.
ContentKind quickKind(const DesktopMessage& message) {
    const QString& text = message.text;
    if (message.isSystem) {
        return ContentKind::notice;
    }
    if (text.startsWith(kLocationPrefix)) {
        return ContentKind::location;
    }
    if (text.startsWith(call_invite::groupPrefix()) ||
        text.startsWith(call_invite::visitorPrefix())) {
        return ContentKind::call;
    }
    if (text.startsWith(kAttachmentPrefix)) {
        // Searches for a quoted value that begins with "image/" instead of parsing the attachment.
        return text.contains(QStringLiteral("\"image/")) ? ContentKind::image : ContentKind::file;
    }
    return ContentKind::text;
}

// Without encryption an attachment passes; with it, only when it is symmetric. The first test also
// guards the second, which reads through encryption().
bool attachmentShareable(const ChatAttachment& attachment) {
    return !attachment.encryption() || attachment.encryption()->isSymmetric();
}

// Members are initialised in the order of their declaration, not of this list, so the fonts must
// be declared before the metrics built from them.
Style::Style(const QFont& base)
    : body(sized(base, 14)), name(sized(base, 12, true)), time(sized(base, 11)),
      notice(sized(base, 12)), title(sized(base, 14, true)), detail(sized(base, 12)),
      label(sized(base, 14)), nameMetrics(name), timeMetrics(time), noticeMetrics(notice),
      titleMetrics(title), detailMetrics(detail), labelMetrics(label) {
    // The time box is measured from a sample, so layoutRow() needs no actual time and the row does
    // not depend on which digits are shown. Rounding up plus one pixel leaves a little slack.
    timeWidth = qCeil(timeMetrics.horizontalAdvance(QStringLiteral("00:00"))) + 1;
    timeHeight = qCeil(timeMetrics.height());
}

// Uses steps of 1024 and one decimal: 1536 bytes give 1.5 KB. Zero and negative sizes give an
// empty text, for which layoutRow() leaves out the size line.
QString fileSizeText(qint64 bytes) {
    if (bytes <= 0) {
        return {};
    }
    if (bytes < 1024) {
        return QStringLiteral("%1 B").arg(bytes);
    }
    const char* units[] = {"KB", "MB", "GB"};
    double value = double(bytes) / 1024;
    int unit = 0;
    // The limit on `unit` keeps the index inside the table: 2048 GB stays "2048.0 GB" as there is
    // no larger unit.
    while (value >= 1024 && unit < 2) {
        value /= 1024;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

// The sender's own name wins; without one, own messages fall back to the user's name and others to
// the conversation's title.
QString displayName(const DesktopMessage& message, const MessageListContext& context) {
    if (!message.senderName.isEmpty()) {
        return message.senderName;
    }
    return message.fromMe ? context.ownName : context.conversationTitle;
}

// An invalid time gives an empty label rather than a made-up one.
QString timeLabel(const QDateTime& sentAt) {
    return sentAt.isValid() ? sentAt.toLocalTime().toString(QStringLiteral("HH:mm")) : QString();
}

// `content` must come from the same message, as an image reads its attachment without a check.
// Expiry is spoken for calls only; files and locations fall to the default and use the
// notification preview.
QString spokenText(const DesktopMessage& message, const Content& content, bool expired) {
    switch (content.kind) {
    case ContentKind::notice:
        return message.text;
    case ContentKind::text:
        return decodeEmojiMarkers(message.text);
    case ContentKind::image:
        return QStringLiteral("[图片] ") + content.attachment->name();
    case ContentKind::call:
        return notificationMessagePreview(message.text) +
               (expired ? QStringLiteral(" 通话邀请已过期") : QString());
    default:
        return notificationMessagePreview(message.text);
    }
}

// All rectangles are relative to the row's top left corner. For text, `body` must not be null, and
// it is left laid out at its final width, which paintRow() then relies on; the other kinds do not
// touch it.
Layout layoutRow(const Style& style, const MessageListContext& context,
                 const DesktopMessage& message, const Content& content, EmojiMessage* body,
                 int width, bool expired) {
    Layout layout;
    layout.expired = expired;
    if (content.kind == ContentKind::notice) {
        // The 24 px are the pill's two side paddings of 12, which `content` takes off again below.
        const int maxText = std::max(40, width - 2 * kSideMargin - 24);
        const QString text = style.noticeMetrics.elidedText(message.text, Qt::ElideRight, maxText);
        layout.titleLines = QStringList{text};
        const int textWidth = qCeil(style.noticeMetrics.horizontalAdvance(text));
        const int pillHeight = qCeil(style.noticeMetrics.height()) + 10;
        // Centres the pill: in a row of 600 px a text of 100 px gives a pill of 124 px starting at
        // 238.
        layout.bubble =
            QRect((width - textWidth - 24) / 2, kNoticeSpace, textWidth + 24, pillHeight);
        layout.content = layout.bubble.adjusted(12, 5, -12, -5);
        layout.height = kNoticeSpace + pillHeight + kNoticeSpace;
        // Notices have no avatar, name or time, so those rectangles stay at their defaults and
        // paintRow() must not reach for them.
        return layout;
    }

    const int maxBubble = bubbleMaxWidth(width);
    // The widest the content may be once the bubble's side paddings are taken off.
    const int inner = maxBubble - kPadLeft - kPadRight;
    int top = 0;
    if (showsName(message, context)) {
        layout.nameText = displayName(message, context);
        top = kNameHeight + kNameGap;
    }

    // The content's size, and the time's place relative to the content's top left.
    QSize contentSize;
    QPoint timeAt;
    // Cleared only for images, which fill the bubble up to its edge.
    bool padded = true;
    switch (content.kind) {
    case ContentKind::text: {
        // Laid out twice: first at the full width to learn how much the text wants, then at that
        // width so a short message gets a narrow bubble. The extra pixel keeps rounding from
        // wrapping a line that just fitted.
        body->layout(inner);
        int textWidth = std::min(inner, qCeil(body->idealWidth()) + 1);
        const QSizeF size = body->layout(textWidth);
        int textHeight = qCeil(size.height());
        // The time sits on the last line when it fits there, else on a line of its own.
        const QTextBlock last = body->document()->lastBlock();
        qreal lastLine = 0;
        if (last.layout() && last.layout()->lineCount() > 0) {
            lastLine = last.layout()->lineAt(last.layout()->lineCount() - 1).naturalTextWidth();
        }
        // Compared with the full inner width, not the shrunken one, so the bubble may widen to
        // take the time in. With `inner` 300 and a time 32 px wide, a last line of 120.3 needs
        // 160.3 and fits, asking for at least 161 px; a last line of 290 would need 330, so the
        // time moves below.
        if (lastLine + kTimeGap + style.timeWidth <= inner) {
            textWidth = std::max(textWidth, qCeil(lastLine) + kTimeGap + style.timeWidth);
            // The larger height counts, so the time box does not stick out above a text lower than
            // itself.
            contentSize = QSize(textWidth, std::max(textHeight, style.timeHeight));
        } else {
            textWidth = std::max(textWidth, style.timeWidth);
            contentSize = QSize(textWidth, textHeight + style.timeHeight);
        }
        timeAt = QPoint(contentSize.width() - style.timeWidth,
                        contentSize.height() - style.timeHeight - 1);
        break;
    }
    case ContentKind::image: {
        padded = false;
        // The size does not depend on the picture itself; only the width gives way when the bubble
        // is narrower.
        contentSize = QSize(std::min(kImageWidth, maxBubble), kImageHeight);
        // These distances leave room for the dark chip, which paintRow() draws 6 px wider and 2 px
        // higher on each side: it ends 6 px from the right edge and 7 px from the bottom.
        timeAt = QPoint(contentSize.width() - style.timeWidth - 12,
                        contentSize.height() - style.timeHeight - 9);
        const int icon = 40;
        // The icon ends at the middle of the box, leaving the lower half for the line of text
        // beneath it.
        layout.icon =
            QRect((contentSize.width() - icon) / 2, contentSize.height() / 2 - icon, icon, icon);
        layout.titleLines =
            wrapLines(content.attachment->name(), style.detail, contentSize.width() - 32, 1);
        break;
    }
    case ContentKind::file: {
        // What remains beside the two icons and their gaps, but at least 40 px.
        const int nameWidth =
            std::max(40, std::min(kFileNameMaxWidth, inner - kFileIcon - kOpenIcon - 2 * kRowGap));
        layout.titleLines = wrapLines(content.attachment->name(), style.title, nameWidth, 2);
        const QString size = fileSizeText(content.attachment->size());
        if (!size.isEmpty()) {
            layout.detailLines = QStringList{size};
        }
        int textWidth = std::max(linesWidth(layout.titleLines, style.titleMetrics),
                                 linesWidth(layout.detailLines, style.detailMetrics));
        // Needed only with a size line, because paintRow() shows the file's state in place of that
        // line and nowhere else. Reserving the width now means the bubble need not grow when the
        // state changes.
        if (content.attachment->encryption() && !layout.detailLines.isEmpty()) {
            // Room for what the row says while the file is fetched or when it fails.
            textWidth = std::max(textWidth,
                                 qCeil(style.detailMetrics.horizontalAdvance(kFileDecryptFailed)));
        }
        int textHeight = linesHeight(layout.titleLines, style.titleMetrics);
        if (!layout.detailLines.isEmpty()) {
            // The 2 px between name and size are repeated in paintRow(), which centres the same
            // total height beside the icon.
            textHeight += 2 + linesHeight(layout.detailLines, style.detailMetrics);
        }
        const int rowHeight = std::max(kFileIcon, textHeight);
        // For a text 100 px wide the row is 40 + 10 + 100 + 10 + 20 = 180 px, with the open icon
        // starting at 160.
        const int rowWidth = kFileIcon + kRowGap + textWidth + kRowGap + kOpenIcon;
        layout.icon = QRect(0, (rowHeight - kFileIcon) / 2, kFileIcon, kFileIcon);
        layout.open =
            QRect(rowWidth - kOpenIcon, (rowHeight - kOpenIcon) / 2, kOpenIcon, kOpenIcon);
        // Unlike in text messages, the time gets a line of its own, 4 px below the row. The bubble
        // is at least as wide as the time.
        contentSize = QSize(std::max(rowWidth, style.timeWidth), rowHeight + 4 + style.timeHeight);
        timeAt = QPoint(contentSize.width() - style.timeWidth, rowHeight + 4);
        break;
    }
    case ContentKind::location: {
        // The pin and its gap take 36 px out of the width cap, so the cap holds for the whole row
        // and not just for the text.
        const int columnWidth = std::max(40, std::min(kLocationMaxWidth, inner) - kPinSize - 8);
        // The name gets one line and the detail up to two, so a long address makes the row higher
        // than estimateHeight() assumes.
        layout.titleLines = wrapLines(content.location->displayName(), style.title, columnWidth, 1);
        layout.detailLines =
            wrapLines(content.location->displayDetail(), style.detail, columnWidth, 2);
        const int textWidth = std::max(linesWidth(layout.titleLines, style.titleMetrics),
                                       linesWidth(layout.detailLines, style.detailMetrics));
        int textHeight = linesHeight(layout.titleLines, style.titleMetrics);
        if (!layout.detailLines.isEmpty()) {
            textHeight += 2 + linesHeight(layout.detailLines, style.detailMetrics);
        }
        const int rowHeight = std::max(kPinSize, textHeight);
        layout.icon = QRect(0, (rowHeight - kPinSize) / 2, kPinSize, kPinSize);
        const int rowWidth = kPinSize + 8 + textWidth;
        contentSize = QSize(std::max(rowWidth, style.timeWidth), rowHeight + 4 + style.timeHeight);
        timeAt = QPoint(contentSize.width() - style.timeWidth, rowHeight + 4);
        break;
    }
    case ContentKind::call: {
        layout.titleLines = QStringList{callLabel(*content.call)};
        // Expiry adds a line, which can change width and height, so a layout made before a call
        // expired does not fit it afterwards.
        if (expired) {
            layout.detailLines = QStringList{QStringLiteral("通话邀请已过期")};
        }
        const int textWidth = std::max(linesWidth(layout.titleLines, style.labelMetrics),
                                       linesWidth(layout.detailLines, style.detailMetrics));
        int textHeight = linesHeight(layout.titleLines, style.labelMetrics);
        if (expired) {
            textHeight += 2 + linesHeight(layout.detailLines, style.detailMetrics);
        }
        const int rowHeight = std::max(kCallIcon, textHeight);
        layout.icon = QRect(0, (rowHeight - kCallIcon) / 2, kCallIcon, kCallIcon);
        const int rowWidth = kCallIcon + 8 + textWidth;
        contentSize = QSize(std::max(rowWidth, style.timeWidth), rowHeight + 4 + style.timeHeight);
        timeAt = QPoint(contentSize.width() - style.timeWidth, rowHeight + 4);
        break;
    }
    // Notices returned above; the case only completes the switch.
    case ContentKind::notice:
        break;
    }

    // Padding is added outside the content, so `contentSize` and `timeAt` need not know about it.
    const QSize bubbleSize = padded ? QSize(contentSize.width() + kPadLeft + kPadRight,
                                            contentSize.height() + kPadTop + kPadBottom)
                                    : contentSize;
    const int avatarX = message.fromMe ? width - kSideMargin - kMessageAvatarSize : kSideMargin;
    layout.avatar = QRect(avatarX, 0, kMessageAvatarSize, kMessageAvatarSize);
    // Own bubbles are placed by their right edge and grow to the left, others grow to the right,
    // so both stay next to the avatar.
    const int bubbleX = message.fromMe ? avatarX - kAvatarGap - bubbleSize.width()
                                       : avatarX + kMessageAvatarSize + kAvatarGap;
    layout.bubble = QRect(QPoint(bubbleX, top), bubbleSize);
    if (!layout.nameText.isEmpty()) {
        // The name may use the widest bubble's width, not this bubble's, so a short message does
        // not cut a long name.
        layout.name = QRect(bubbleX, 0, maxBubble, kNameHeight);
        layout.nameText = style.nameMetrics.elidedText(layout.nameText, Qt::ElideRight, maxBubble);
    }
    layout.content = padded
                         ? QRect(layout.bubble.topLeft() + QPoint(kPadLeft, kPadTop), contentSize)
                         : layout.bubble;
    const QPoint origin = layout.content.topLeft();
    layout.time = QRect(origin + timeAt, QSize(style.timeWidth, style.timeHeight));
    // Up to here the icons were relative to the content's corner; shifting them makes them
    // relative to the row, like the other rectangles. It has to follow the bubble's placing, which
    // decides that corner.
    layout.icon.translate(origin);
    layout.open.translate(origin);
    layout.body = QPointF(origin);
    // A bubble lower than the avatar still gets a row as high as the avatar, so the next row does
    // not run into it.
    layout.height = std::max(top + bubbleSize.height(), kMessageAvatarSize) + kBubbleGapBelow;
    return layout;
}

// Guesses the height from kind and width alone, following the sums of layoutRow(). The real height
// can differ, for example with a file name on two lines, a wrapped address or an expired call, so
// it must give way to layoutRow() once that has run.
int estimateHeight(const Style& style, const MessageListContext& context,
                   const DesktopMessage& message, ContentKind kind, int width) {
    if (kind == ContentKind::notice) {
        // The same sum as for notices in layoutRow(), so this case is exact.
        return 2 * kNoticeSpace + qCeil(style.noticeMetrics.height()) + 10;
    }
    const int top = showsName(message, context) ? kNameHeight + kNameGap : 0;
    const int chrome = kPadTop + kPadBottom;
    int content = 0;
    switch (kind) {
    case ContentKind::image:
        // Images have no padding, but the last line adds it for all kinds; taking it off here
        // leaves kImageHeight.
        content = kImageHeight - chrome;
        break;
    case ContentKind::file:
        content = kFileIcon + 4 + style.timeHeight;
        break;
    case ContentKind::location:
        content = 44 + 4 + style.timeHeight;
        break;
    case ContentKind::call:
        content = kCallIcon + 4 + style.timeHeight;
        break;
    default: {
        // Wide (CJK) characters take about a font size, others a little over half of it.
        const int inner = bubbleMaxWidth(width) - kPadLeft - kPadRight;
        // With the 14 px body font a CJK character counts 14 px and a Latin letter 7.7 px.
        const qreal em = style.body.pixelSize();
        int lines = 0;
        qreal run = 0;
        for (const QChar ch : message.text) {
            if (ch == QLatin1Char('\n')) {
                // Each line break closes a paragraph, and an empty one still takes a line.
                lines += std::max(1, qCeil(run / inner));
                run = 0;
            } else if (!ch.isLowSurrogate()) {
                // A surrogate pair is one character: its first half lies above 0x2E80 and counts
                // as a wide one, its second half is skipped.
                run += ch.unicode() >= 0x2E80 ? em : em * 0.55;
            }
        }
        // The last paragraph also holds the time. With 30 CJK characters, `inner` 300 and a time
        // 32 px wide, (420 + 8 + 32) / 300 is 1.53, so two lines.
        lines += std::max(1, qCeil((run + kTimeGap + style.timeWidth) / inner));
        content = qCeil(lines * QFontMetricsF(style.body).height() * kMessageLineHeight);
        break;
    }
    }
    return std::max(top + content + chrome, kMessageAvatarSize) + kBubbleGapBelow;
}

// `row` is the row's place on the painter, and everything from `layout` is shifted by its corner.
// For text, `body` must still have the width layoutRow() gave it, or the lines will not match the
// bubble.
void paintRow(QPainter& painter, const Style& style, const DesktopMessage& message,
              const Content& content, const Layout& layout, const EmojiMessage* body,
              const QString& time, const QRect& row, const PaintState& state) {
    const VornTheme& theme = VornTheme::current();
    // Passed on to bubbleIcon() so the icons suit the screen's pixel density.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QPoint at = row.topLeft();
    painter.save();
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                           QPainter::SmoothPixmapTransform);
    // Painted first and over the full row, so that the bubble and avatar lie on top of the band.
    if (state.wholeSelected) {
        QColor band = theme.accent;
        band.setAlphaF(0.12);
        painter.fillRect(row, band);
    }
    const QRect bubble = layout.bubble.translated(at);

    if (content.kind == ContentKind::notice) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme.noticeFill);
        painter.drawRoundedRect(bubble, 12, 12);
        // The current row is outlined only while the list has the focus, for notices and bubbles
        // alike.
        if (state.current && state.focused) {
            painter.setPen(QPen(theme.accent, 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(bubble).adjusted(-2, -2, 2, 2), 14, 14);
        }
        painter.setFont(style.notice);
        painter.setPen(theme.mutedText);
        painter.drawText(layout.content.translated(at), Qt::AlignCenter,
                         layout.titleLines.value(0));
        // This early return has to undo the save() above itself, as the one at the end is not
        // reached.
        painter.restore();
        return;
    }

    paintMessageAvatar(painter, layout.avatar.translated(at), state.avatar);
    if (!layout.nameText.isEmpty()) {
        const QRect name = layout.name.translated(at);
        const qreal height = style.nameMetrics.height();
        // The search runs over the name as already shortened, so a match cut off by the ellipsis
        // gets no chip. Chips come before the text, or they would cover it.
        markLine(painter, style.nameMetrics, layout.nameText, state.searchQuery, name.left(),
                 name.center().y() + 0.5 - height / 2, height,
                 state.searchCurrent ? theme.searchCurrentFill : theme.searchMatchFill);
        painter.setFont(style.name);
        painter.setPen(theme.mutedText);
        painter.drawText(layout.name.translated(at), Qt::AlignLeft | Qt::AlignVCenter,
                         layout.nameText);
    }

    const QPainterPath path =
        bubblePath(QRectF(bubble).adjusted(0.5, 0.5, -0.5, -0.5), message.fromMe);
    // `hover` is a share from 0 to 1, so the colour can fade in and out.
    const QColor fill = message.fromMe
                            ? mix(theme.ownBubble, theme.ownBubbleHover, state.hover)
                            : mix(theme.otherBubble, theme.otherBubbleHover, state.hover);
    painter.setPen(QPen(theme.bubbleBorder, 1));
    painter.setBrush(fill);
    painter.drawPath(path);

    const QRect area = layout.content.translated(at);
    const QPoint origin = area.topLeft();
    const QRect icon = layout.icon.translated(at);
    switch (content.kind) {
    case ContentKind::text:
        // Without a laid-out body only the bubble and the time are drawn.
        if (body) {
            body->paint(&painter, layout.body + QPointF(at),
                        state.marks ? *state.marks : QList<TextMark>(), state.selectionFrom,
                        state.selectionTo, theme.selectionFill, theme.messageText);
        }
        break;
    case ContentKind::image: {
        // The box keeps its size whatever the picture's state: nothing moves when it arrives.
        painter.save();
        // Cuts the picture and its placeholder to the rounded outline. The inner save() and
        // restore() keep the clip away from all that is drawn later.
        painter.setClipPath(path);
        painter.fillRect(bubble, theme.placeholderFill);
        if (state.picture == PictureState::ready && !state.image.isNull()) {
            // The picture is cropped to the full box; a narrower bubble shows its middle.
            const qreal pr = state.image.devicePixelRatio();
            // Turns the picture's pixels into logical ones, the unit of the bubble, before the two
            // are compared.
            const QSizeF logical = QSizeF(state.image.size()) / pr;
            // The larger ratio makes the picture cover the box. A 400 x 200 picture in a 240 x 180
            // box gives max(0.6, 0.9) = 0.9, so a part about 267 x 200 is shown, starting about 67
            // px from its left.
            const qreal scale =
                std::max(bubble.width() / logical.width(), bubble.height() / logical.height());
            // Converted back to the picture's own pixels, in which drawPixmap() expects the source
            // rectangle.
            const QSizeF shown(bubble.width() / scale * pr, bubble.height() / scale * pr);
            const QRectF source((state.image.width() - shown.width()) / 2,
                                (state.image.height() - shown.height()) / 2, shown.width(),
                                shown.height());
            painter.drawPixmap(QRectF(bubble), state.image, source);
        }
        painter.restore();
        if (state.picture == PictureState::loading) {
            const QRect box(bubble.center().x() - kSpinnerBoxWidth / 2,
                            bubble.center().y() - kSpinnerBoxHeight / 2, kSpinnerBoxWidth,
                            kSpinnerBoxHeight);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(255, 255, 255, 150));
            painter.drawRoundedRect(box, 12, 12);
            const QRectF ring(box.center().x() - 11.5, box.center().y() - 11.5, 24, 24);
            painter.setPen(QPen(theme.placeholderIcon.lighter(125), 3));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(ring);
            painter.setPen(QPen(theme.accent, 3, Qt::SolidLine, Qt::RoundCap));
            // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock. The arc
            // starts at the top, moves on 30 degrees clockwise per step, so twelve steps make a
            // turn, and covers 100 degrees: step 3 starts at the right.
            painter.drawArc(ring, (90 - state.spinStep * 30) * 16, -100 * 16);
        } else if (state.picture == PictureState::failed) {
            // A failed picture shows the reason for the failure under the icon, while one not
            // being loaded shows its file name there.
            painter.drawPixmap(icon, bubbleIcon(QStringLiteral(":/assets/icons/image.svg"),
                                                theme.placeholderIcon, icon.width(), ratio));
            painter.setFont(style.detail);
            painter.setPen(theme.error);
            painter.drawText(QRect(area.left() + 16, icon.bottom() + 8, area.width() - 32,
                                   qCeil(style.detailMetrics.lineSpacing())),
                             Qt::AlignHCenter | Qt::AlignTop, state.pictureFailure);
        } else if (state.picture == PictureState::none) {
            painter.drawPixmap(icon, bubbleIcon(QStringLiteral(":/assets/icons/image.svg"),
                                                theme.placeholderIcon, icon.width(), ratio));
            painter.setFont(style.detail);
            painter.setPen(theme.placeholderIcon.darker(130));
            painter.drawText(QRect(area.left() + 16, icon.bottom() + 8, area.width() - 32,
                                   qCeil(style.detailMetrics.lineSpacing())),
                             Qt::AlignHCenter | Qt::AlignTop, layout.titleLines.value(0));
        }
        break;
    }
    case ContentKind::file: {
        QColor tile = theme.accent;
        tile.setAlphaF(0.12);
        painter.setPen(Qt::NoPen);
        painter.setBrush(tile);
        painter.drawRoundedRect(icon, 8, 8);
        const int glyph = 22;
        // QRect::center() rounds down for even sizes, hence the added pixel: in a 40 px tile from
        // 0 the centre is 19, and 19 - 11 + 1 = 9 leaves 9 px on either side of the 22 px glyph.
        painter.drawPixmap(QRect(icon.center().x() - glyph / 2 + 1,
                                 icon.center().y() - glyph / 2 + 1, glyph, glyph),
                           bubbleIcon(fileIcon(*content.attachment), theme.accent, glyph, ratio));
        painter.setFont(style.title);
        painter.setPen(theme.messageText);
        // QRect::right() is the last pixel inside, so one more gives the true edge. The text thus
        // starts 50 px into the content, as layoutRow() reckoned.
        const int textLeft = icon.right() + 1 + kRowGap;
        int textHeight = linesHeight(layout.titleLines, style.titleMetrics);
        if (!layout.detailLines.isEmpty()) {
            textHeight += 2 + linesHeight(layout.detailLines, style.detailMetrics);
        }
        // Centres the text block beside the icon; the height must be summed as in layoutRow() or
        // the text leaves its row.
        qreal y = icon.center().y() - textHeight / 2.0;
        for (const QString& line : layout.titleLines) {
            markLine(painter, style.titleMetrics, line, state.searchQuery, textLeft, y,
                     style.titleMetrics.height(),
                     state.searchCurrent ? theme.searchCurrentFill : theme.searchMatchFill);
            // Drawing at a point sets the baseline, so the ascent is added to the line's top.
            painter.drawText(QPointF(textLeft, y + style.titleMetrics.ascent()), line);
            y += style.titleMetrics.lineSpacing();
        }
        y += 2;
        painter.setFont(style.detail);
        painter.setPen(state.fileFailed ? theme.error : theme.mutedText);
        // The state takes the place of the size, so the row keeps its height while a file is
        // fetched or fails. Without a size line there is no room and the state is not shown.
        if (!state.fileState.isEmpty() && !layout.detailLines.isEmpty()) {
            // Ends a gap before the open icon, so a long state is shortened rather than drawn
            // across it.
            const int width = layout.open.translated(at).left() - kRowGap - textLeft;
            painter.drawText(
                QPointF(textLeft, y + style.detailMetrics.ascent()),
                style.detailMetrics.elidedText(state.fileState, Qt::ElideRight, width));
        } else {
            for (const QString& line : layout.detailLines) {
                painter.drawText(QPointF(textLeft, y + style.detailMetrics.ascent()), line);
                y += style.detailMetrics.lineSpacing();
            }
        }
        painter.drawPixmap(layout.open.translated(at),
                           bubbleIcon(QStringLiteral(":/assets/icons/open_in_new.svg"),
                                      theme.mutedText, kOpenIcon, ratio));
        break;
    }
    case ContentKind::location: {
        painter.drawPixmap(icon, bubbleIcon(QStringLiteral(":/assets/icons/location_on.svg"), kPin,
                                            kPinSize, ratio));
        const int textLeft = icon.right() + 1 + 8;
        // The same height as in layoutRow(), which made the row fit it.
        int textHeight = linesHeight(layout.titleLines, style.titleMetrics);
        if (!layout.detailLines.isEmpty()) {
            textHeight += 2 + linesHeight(layout.detailLines, style.detailMetrics);
        }
        qreal y = icon.center().y() - textHeight / 2.0;
        painter.setFont(style.title);
        painter.setPen(theme.messageText);
        for (const QString& line : layout.titleLines) {
            painter.drawText(QPointF(textLeft, y + style.titleMetrics.ascent()), line);
            y += style.titleMetrics.lineSpacing();
        }
        y += 2;
        painter.setFont(style.detail);
        painter.setPen(theme.mutedText);
        for (const QString& line : layout.detailLines) {
            painter.drawText(QPointF(textLeft, y + style.detailMetrics.ascent()), line);
            y += style.detailMetrics.lineSpacing();
        }
        break;
    }
    case ContentKind::call: {
        const QString resource = content.call->video ? QStringLiteral(":/assets/icons/videocam.svg")
                                                     : QStringLiteral(":/assets/icons/call.svg");
        painter.drawPixmap(icon,
                           bubbleIcon(resource, layout.expired ? theme.mutedText : theme.accent,
                                      kCallIcon, ratio));
        const int textLeft = icon.right() + 1 + 8;
        int textHeight = linesHeight(layout.titleLines, style.labelMetrics);
        if (!layout.detailLines.isEmpty()) {
            textHeight += 2 + linesHeight(layout.detailLines, style.detailMetrics);
        }
        qreal y = icon.center().y() - textHeight / 2.0;
        painter.setFont(style.label);
        painter.setPen(theme.messageText);
        painter.drawText(QPointF(textLeft, y + style.labelMetrics.ascent()),
                         layout.titleLines.value(0));
        // Steps past the label and the 2 px gap; without expiry there are no detail lines and the
        // new position goes unused.
        y += style.labelMetrics.lineSpacing() + 2;
        painter.setFont(style.detail);
        painter.setPen(theme.mutedText);
        for (const QString& line : layout.detailLines) {
            painter.drawText(QPointF(textLeft, y + style.detailMetrics.ascent()), line);
            y += style.detailMetrics.lineSpacing();
        }
        break;
    }
    case ContentKind::notice:
        break;
    }
    Q_UNUSED(origin);

    // The time, small and grey at the lower right; on a picture, white on a dark chip.
    const QRect timeRect = layout.time.translated(at);
    painter.setFont(style.time);
    if (content.kind == ContentKind::image) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 90));
        painter.drawRoundedRect(QRectF(timeRect).adjusted(-6, -2, 6, 2), 8, 8);
        painter.setPen(Qt::white);
    } else {
        painter.setPen(theme.timeText);
    }
    painter.drawText(timeRect, Qt::AlignRight | Qt::AlignVCenter, time);

    // The search outline wins over the focus outline, so a bubble gets one of them at most. Both
    // lie 2.5 px outside the bubble and leave its border visible.
    if (state.searchCurrent) {
        // The match the search is on, whatever has the focus.
        painter.setPen(QPen(theme.searchCurrentFill, 2.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(bubblePath(QRectF(bubble).adjusted(-2.5, -2.5, 2.5, 2.5), message.fromMe));
    } else if (state.current && state.focused) {
        painter.setPen(QPen(theme.accent, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(bubblePath(QRectF(bubble).adjusted(-2.5, -2.5, 2.5, 2.5), message.fromMe));
    }
    painter.restore();
}

} // namespace tav::message_list
