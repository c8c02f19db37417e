#pragma once

// The bubbles of the message list: what a message shows (parsed once), where its parts go at
// a given width, and how they are painted. Internal to the message list.

#include "data/models.hpp"
#include "features/home/call_invite_kinds.hpp"
#include "screens/chat/desktop_message.hpp"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QPixmap>
#include <QRect>
#include <QStringList>
#include <memory>
#include <optional>

class QPainter;

namespace tav {

class EmojiMessage;
struct TextMark;

namespace message_list {

inline constexpr int kSideMargin = 18;
inline constexpr int kListPadding = 14;
inline constexpr int kAvatarGap = 9;
inline constexpr int kBubbleMaxWidth = 560;
inline constexpr int kBubbleGapBelow = 10;
inline constexpr int kBubbleRadius = 15;
inline constexpr int kBubbleTailRadius = 4;
inline constexpr int kPadLeft = 14;
inline constexpr int kPadTop = 10;
inline constexpr int kPadRight = 10;
inline constexpr int kPadBottom = 7;
inline constexpr int kImageWidth = 280;
inline constexpr int kImageHeight = 220;
// The box of the spinner shown while a picture is on its way.
inline constexpr int kSpinnerBoxWidth = 180;
inline constexpr int kSpinnerBoxHeight = 80;
inline constexpr int kFileNameMaxWidth = 360;
inline constexpr int kLocationMaxWidth = 230;
inline constexpr int kNoticeSpace = 12;

enum class ContentKind { notice, text, location, call, image, file };

// What a message text encodes, read once.
struct Content {
    ContentKind kind = ContentKind::text;
    std::optional<ChatAttachment> attachment;
    std::optional<ChatLocation> location;
    std::optional<CallInvitation> call;
};

Content parseContent(const DesktopMessage& message);
// The kind from the text's opening alone, for estimating a height without parsing.
ContentKind quickKind(const DesktopMessage& message);

// An attachment that may be forwarded and (for an image) shown in the image viewer: one
// without a key record or with a symmetric one. Visitor key records only open here.
bool attachmentShareable(const ChatAttachment& attachment);

// Fonts and colours of the bubbles, built once per view font.
struct Style {
    explicit Style(const QFont& base);
    QFont body, name, time, notice, title, detail, label;
    QFontMetricsF nameMetrics, timeMetrics, noticeMetrics, titleMetrics, detailMetrics,
        labelMetrics;
    int timeWidth = 0;
    int timeHeight = 0;
};

// Where the parts of one row go, relative to the row's top left corner.
struct Layout {
    int height = 0;
    QRect avatar;  // empty for a notice
    QRect name;    // group messages of others
    QRect bubble;  // the bubble, or a notice's pill
    QRect content; // inside the padding (the whole bubble for an image)
    QRect time;    // the time label
    QRect icon;    // file, location and call rows; the image placeholder's picture
    QRect open;    // the file row's open icon
    QPointF body;  // top left of a text body
    QString nameText;
    QStringList titleLines;
    QStringList detailLines;
    bool expired = false;
};

// A file's size as its bubble shows it: "512 B", "12.3 KB", "4.0 MB" (1024 to the step);
// "" for a size that is not known (0 or less).
QString fileSizeText(qint64 bytes);

// The name beside a message: the sender's when given, else the local account's for own
// messages and the conversation's title for others.
QString displayName(const DesktopMessage& message, const MessageListContext& context);
// "HH:mm" of the local time; "" for an invalid time.
QString timeLabel(const QDateTime& sentAt);
// The one-line text of a message for copying several messages and for screen readers.
// An expired call invitation says so.
QString spokenText(const DesktopMessage& message, const Content& content, bool expired = false);

// Lays a row out for a viewport of `width`. `body` is the text body of text messages
// (laid out here to the bubble's width).
Layout layoutRow(const Style& style, const MessageListContext& context,
                 const DesktopMessage& message, const Content& content, EmojiMessage* body,
                 int width, bool expired);

// A cheap height for a row that has not been laid out at this width.
int estimateHeight(const Style& style, const MessageListContext& context,
                   const DesktopMessage& message, ContentKind kind, int width);

// The picture of an image bubble.
enum class PictureState { none, loading, ready, failed };

struct PaintState {
    qreal hover = 0; // 0…1, the hovered background's share
    bool current = false;
    bool focused = false;
    bool wholeSelected = false;
    int selectionFrom = -1; // document positions of a partial selection
    int selectionTo = -1;
    QPixmap avatar;
    PictureState picture = PictureState::none;
    QPixmap image;          // ready: cropped to the picture box
    QString pictureFailure; // failed
    int spinStep = 0;       // loading: the spinner's turn
    QString fileState;      // a file row's line in place of its size, when there is one
    bool fileFailed = false;
    // Mentions and search matches in a text body (document positions); null when none.
    const QList<TextMark>* marks = nullptr;
    // The chat search: its text, marked in the sender's name and a file's name, and whether it
    // is on this message now (a ring in the current match's colour).
    QString searchQuery;
    bool searchCurrent = false;
};

void paintRow(QPainter& painter, const Style& style, const DesktopMessage& message,
              const Content& content, const Layout& layout, const EmojiMessage* body,
              const QString& time, const QRect& row, const PaintState& state);

} // namespace message_list
} // namespace tav
