#pragma once

// The painted list of the open conversation's messages: only the bubbles near the viewport are
// laid out and painted; heights are cached per width. It never creates a widget per message.

#include "screens/chat/desktop_message.hpp"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QList>
#include <QUrl>
#include <memory>

namespace tav {

class AttachmentPreviews;
class AvatarImageCache;
class ChatAttachment;
class ChatLocation;

// How a stretch of a bubble's text is highlighted: a mention of a member, a mention of the
// user (or of everyone, in a message of someone else), a match of the chat search, or a match
// in the message the search is on now.
enum class TextMarkKind { mention, mentionOfUser, searchMatch, currentSearchMatch };

struct TextMarkSpan {
    qsizetype start = 0; // in the text as the bubble shows it (emoji markers decoded)
    qsizetype length = 0;
    TextMarkKind kind = TextMarkKind::mention;

    bool operator==(const TextMarkSpan&) const = default;
};

class MessageListView : public QAbstractScrollArea {
    Q_OBJECT
public:
    // `avatars` fetches the pictures behind avatar addresses; it must outlive the view.
    explicit MessageListView(AvatarImageCache& avatars, QWidget* parent = nullptr);
    ~MessageListView() override;

    void setContext(MessageListContext context);
    // Where image bubbles get their pictures (borrowed); without it they show a neutral box.
    void setAttachmentPreviews(AttachmentPreviews* previews);
    // The line a file row shows in place of its size ("正在获取…" while fetched, a failure
    // such as "加密文件解密失败"); an empty text gives the size back.
    void setFileState(const ChatAttachment& attachment, const QString& text, bool failed);
    QString fileState(const ChatAttachment& attachment) const;
    const MessageListContext& context() const;

    // Replaces the messages. When the shown messages are a prefix of the new list only the new
    // ones are laid out. A view at its end stays at its end; otherwise the first visible
    // message keeps its place on screen.
    void setMessages(QList<DesktopMessage> messages);
    int count() const;
    const DesktopMessage& message(int index) const;

    // The bubble (or notice) of message `index` in viewport coordinates.
    QRect itemRect(int index) const;
    // The first character of web address `link` (in the text's order) of text message
    // `index`, in viewport coordinates; empty when there is none.
    QRect linkRect(int index, int link) const;
    // The message under the pointer, -1 when none.
    int hoveredIndex() const;
    // The keyboard's current message, -1 when none.
    int currentIndex() const;
    void setCurrentIndex(int index);

    // The divider "以下为新消息" above message `messageId` (none when empty or unknown), and
    // where it is drawn in viewport coordinates (empty when none).
    void setNewMessagesMarker(const QString& messageId);
    QRect newMessagesDividerRect() const;
    // Scrolls so that message `index` (with a divider above it) is near the top.
    void scrollToMessage(int index);
    // The round button that jumps to the newest message, shown while the view is not at its
    // end; its text counts the messages of others that arrived below meanwhile.
    QAbstractButton* jumpToLatestButton() const;
    int newMessagesBelow() const;

    // Scrolls to the last message, over 220 ms (ease-out) when animated.
    void scrollToEnd(bool animated = true);
    bool isAtEnd() const;

    // The values of the context menu of message `index`, in order ("mention", "message",
    // "profile", "copy-link" for a text with a web address, "copy", "quote", "save",
    // "forward" (files that may be shared, and texts), "delete" (contact and group chats)); a
    // divider is not listed. "copy-link" copies the address the menu was opened on, else the
    // text's first one.
    QStringList contextActions(int index) const;
    // Runs a context menu value as if chosen for message `index`; ignored when the message is
    // gone or the value is not offered for it.
    void runContextAction(int index, const QString& value);

    // The selected text as copying takes it; empty without a selection.
    QString selectedText() const;
    // What a screen reader hears for message `index` ("sender, HH:mm: text").
    QString accessibleText(int index) const;

    // Group conversations: the names whose "@" tokens are highlighted in texts, the labels of
    // the other members and the names the user goes by (the own label, the username);
    // "@所有人" is always one. Only the painting changes.
    void setMentionNames(const QStringList& memberLabels, const QStringList& ownNames);
    // The chat search's text (matched ignoring case; "" for none), highlighted in the texts,
    // and the message it is on now ("" for none), which is drawn apart, becomes the current
    // message and is scrolled into view.
    void setSearchHighlight(const QString& query, const QString& currentId);
    QString searchCurrentId() const;
    // The highlighted stretches of text message `index`, in order (mentions, then matches).
    QList<TextMarkSpan> textMarks(int index) const;
    // Where stretch `mark` of textMarks(index) begins: its box on its first line, in viewport
    // coordinates; empty when there is none.
    QRect textMarkRect(int index, int mark) const;

signals:
    // A member action from a group message's context menu: "mention", "message" or "profile".
    void memberActionRequested(const QString& action, const QString& accountId);
    void locationOpened(const ChatLocation& location);
    // A call invitation that has not expired was tapped.
    void callInvitationOpened(const QString& text);
    // A missed call's line was tapped: call back, with video when the call had it.
    void callBackRequested(bool video);
    // An image that the viewer may show was tapped: the conversation's images and this one's
    // place among them.
    void imageViewerRequested(const QList<ChatAttachment>& images, int index);
    // A file (or an image the viewer does not show) was tapped.
    void attachmentOpened(const ChatAttachment& attachment);
    void attachmentSaveRequested(const ChatAttachment& attachment);
    void attachmentForwardRequested(const ChatAttachment& attachment);
    // "引用": a quoted line of the message for the composer.
    void quoteRequested(const QString& line);
    // "转发" of a text: the raw text to forward.
    void textForwardRequested(const QString& text);
    // "删除": the message to remove from this computer's history (after asking).
    void deleteRequested(const DesktopMessage& message);
    // A web address of a text was clicked (or chosen from the keyboard).
    void linkOpened(const QUrl& url);
    // A short confirmation for the user ("文字已复制").
    void noticeRequested(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    struct Private;
    std::unique_ptr<Private> _d;
};

} // namespace tav
