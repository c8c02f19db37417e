#pragma once

// The content pane of one open conversation (assistant, contact, group or web visitor): its
// header, the search bar, the encryption banner, the painted message list and the composer.
// It turns what the user does into view-model operations and reports failures in notices. The
// workspace builds a new pane for every conversation it opens.

#include "common/live_call_dialog_services.hpp"
#include "data/models.hpp"
#include "screens/chat/chat_file_actions.hpp"
#include "screens/chat/chat_pane_records.hpp"
#include "screens/chat/desktop_message.hpp"

#include <QCoroTask>
#include <QImage>
#include <QMap>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QDialog;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QTimer;
class QToolButton;

namespace tav {

class AttachmentPreviews;
class AvatarImageCache;
class Clock;
class DesktopComposer;
class GroupCompositeAvatar;
class HomeViewModel;
class MentionMenu;
class MessageListView;
class Navigator;
class ScreenshotCapture;
struct MapTileSource;

struct ChatPaneOptions {
    // The own avatar picture, may be empty.
    QByteArray ownAvatar;
    // How many messages were unread when the conversation was opened: the pane opens at the
    // first of them, under the divider "以下为新消息".
    int unreadAtOpen = 0;
    // Opens a contact's conversation in the workspace.
    std::function<void(const ContactSummary& contact)> openContact;
    // Opens the add-friend dialog with an account filled in.
    std::function<void(const QString& accountId)> openAddFriend;
    // Shows the profile, the group's detail, pages (a place on the map, the pictures) and the
    // call windows. Null: a place and the pictures open in windows of the pane's own, the
    // rest opens nothing.
    Navigator* navigator = nullptr;
    // Asks for files to send ("" filter: any file); empty when cancelled. Null: the system's
    // file dialog.
    std::function<QStringList(QWidget* parent, const QString& caption, const QString& filter)>
        pickFiles;
    // Null: the desktop's own region capture.
    ScreenshotCapture* screenshots = nullptr;
    // Confirms sending a captured or pasted picture. Null: the confirmation dialog.
    std::function<bool(QWidget* parent, const QImage& image)> confirmImage;
    // Where map tiles come from; nothing: the build settings.
    std::shared_ptr<MapTileSource> mapTiles;
    // Opens web addresses; null: the desktop's browser.
    std::function<bool(const QUrl&)> openUrl;
    // ---- The contact profile ----
    // Opens the detail screen of a group the contact shares with the user. Null: the
    // navigator's group detail.
    std::function<void(const ChatGroup& group)> openGroupDetail;
    // Opens a file of the contact's chat files list through the attachment actions (download,
    // decrypt, open). Null: the files are listed but open nothing.
    std::function<void(const ChatAttachment& attachment)> openContactFile;
    // Save dialog, default-application launcher, clipboard channel of the attachment actions.
    ChatFileServices files;
    // Conference page, tones and timers of the call windows the navigator opens.
    LiveCallDialogServices callDialog;
    // The time the header's last-seen text is told from; null: the system clock.
    const Clock* clock = nullptr;
};

class DesktopChatPane : public QWidget {
    Q_OBJECT
public:
    DesktopChatPane(const Conversation& conversation, HomeViewModel& viewModel,
                    ChatPaneOptions options, QWidget* parent = nullptr);
    ~DesktopChatPane() override;

    const QString& key() const { return _key; }
    const Conversation& conversation() const { return _conversation; }
    // Follows the view model: messages, names, busy state.
    void refresh();

    // ---- For the workspace and tests ----
    DesktopComposer* composer() const { return _composer; }
    MessageListView* messageList() const { return _list; }
    QLabel* emptyLabel() const { return _empty; }
    QLineEdit* searchField() const { return _searchField; }
    QLabel* searchCount() const { return _searchCount; }
    // Where the search is among its matches ("2/5", counted from the newest); hidden without
    // matches.
    QLabel* searchPosition() const { return _searchPosition; }
    bool isSearchOpen() const { return _searchOpen; }
    QPointer<MentionMenu> mentionMenu() const { return _mentionMenu; }
    const QMap<QString, QString>& chosenMentions() const { return _chosenMentions; }
    const QMap<QString, ChatGroupMember>& members() const { return _members; }
    bool isAttachmentBusy() const { return _attachmentBusy; }
    // The messages shown now (after the search).
    const QList<DesktopMessage>& shownMessages() const { return _shown; }

    // Sends files one after another as the file pickers and a drop do.
    QCoro::Task<void> sendFiles(QStringList paths);
    // Offers a picture (pasted or dropped) for sending.
    QCoro::Task<void> sendPicture(QImage image);
    // Opens or closes the search bar.
    void toggleSearch();
    // Opens the search bar (Ctrl+F inside the pane) or selects its text when open.
    void openSearch();
    // Moves the search to the next older match (Up, Enter) or the next newer one (Down,
    // Shift+Enter), round from the oldest to the newest and back.
    void stepSearch(bool older);
    // Opens the page of a shared place.
    void openLocation(const ChatLocation& location);
    // Group conversations: opens the page of the group (members, settings, leaving).
    void openGroupDetail();
    // The dialog of the one-to-one call started here, while it is open.
    QPointer<QDialog> liveCallDialog() const { return _liveCallDialog; }
    // Attachment actions of the bubbles (each reports its outcome in a notice).
    void openImages(const QList<ChatAttachment>& images, int index);
    void openAttachment(const ChatAttachment& attachment);
    void saveAttachment(const ChatAttachment& attachment);
    void forwardAttachment(const ChatAttachment& attachment);
    // Puts a quoted line (plain text) at the start of the composer.
    void quote(const QString& line);
    AttachmentPreviews* attachmentPreviews() const { return _previews; }

    // ---- Group calls ----
    // Group conversations: reserves a room, posts its invitation into the group and opens the
    // call window; failures end in notices.
    QCoro::Task<void> startGroupCall(bool video);
    // The group call window opened here, while it is open.
    QPointer<QDialog> groupCallDialog() const { return _groupCallDialog; }

    // ---- Visitor calls ----
    // Visitor conversations: calls the visitor and opens the call window; failures end in a
    // notice.
    QCoro::Task<void> startVisitorCall();
    // Opens the window of the visitor call in `room` as the node reports it now; failures are
    // ignored.
    QCoro::Task<void> joinVisitorCall(QString room);
    // The visitor call window opened here, while it is open.
    QPointer<QDialog> externalCallDialog() const { return _externalCallDialog; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* _buildHeader();
    QWidget* _buildSearchBar();
    QWidget* _buildBanner();

    QCoro::Task<void> _refresh();
    QCoro::Task<void> _loadMembers();
    // The page of visitor messages before the oldest shown, when there may be one.
    QCoro::Task<void> _loadOlderVisitorMessages();
    void _rebuildMessages();
    void _applySearch();
    // Shows where the search is and highlights it in the bubbles; the screen reader hears it.
    void _showSearchCurrent();
    // The names mentions are highlighted by, from the members loaded last.
    void _updateMentionNames();
    void _updateHeader();
    QDateTime _now() const;
    void _updateBusy();
    bool _busy() const;
    void _scrollToEndSoon();
    void _notice(const QString& text);

    QCoro::Task<void> _send();
    QCoro::Task<void> _sendAttachment(bool imageOnly, bool videoOnly);
    QCoro::Task<bool> _sendFile(QString path, QString name);
    QCoro::Task<void> _takeScreenshot();
    QCoro::Task<void> _pickEmoji();

    void _onMessageChanged();
    void _onGroupMessageChanged();
    QCoro::Task<void> _chooseMention(int position);
    void _mentionMember(const ChatGroupMember& member);
    void _onMemberAction(const QString& action, const QString& accountId);
    void _openMemberDirectChat(const ChatGroupMember& member);
    void _openMemberProfile(const ChatGroupMember& member);
    QCoro::Task<void> _clearHistory();
    // Asks, then removes the message from this computer's history only.
    QCoro::Task<void> _deleteMessage(DesktopMessage message);
    // The contact's profile in a dialog (contact conversations only).
    void _openContactProfile();
    // The header's voice and video call buttons, by conversation type.
    void _openCall(bool video);
    // A one-to-one call to the contact of this conversation and its dialog.
    void _openContactCall(bool video);

    // A call invitation bubble was tapped: joins the group or visitor call it names.
    void _joinCallInvitation(const QString& text);

    // The group as the view model lists it now, else the conversation's record.
    ChatGroup _group() const;
    // The contact as the view model lists it now, else the conversation's record.
    ContactSummary _contact() const;

    Conversation _conversation;
    QString _key;
    HomeViewModel& _viewModel;
    ChatPaneOptions _options;
    std::unique_ptr<ScreenshotCapture> _ownScreenshots;
    AvatarImageCache* _avatars;
    AttachmentPreviews* _previews = nullptr;

    QMap<QString, ChatGroupMember> _members; // lower-case account id → member
    QMap<QString, QString> _chosenMentions;  // account id → label
    QString _previousText;
    bool _mentionMenuOpen = false;
    bool _closing = false;
    bool _attachmentBusy = false;
    bool _searchOpen = false;
    bool _placedAtEnd = false;
    // The first message that was unread when the pane opened ("" when none).
    QString _newMarkerId;
    // What `_all` was made from.
    std::optional<DesktopMessageSource> _source;
    QList<DesktopMessage> _all;
    QList<DesktopMessage> _shown;

    QWidget* _headerAvatar = nullptr;
    GroupCompositeAvatar* _groupAvatar = nullptr;
    QLabel* _title = nullptr;
    QLabel* _subtitle = nullptr;
    QWidget* _searchBar = nullptr;
    QLineEdit* _searchField = nullptr;
    QToolButton* _searchClear = nullptr;
    QLabel* _searchCount = nullptr;
    QLabel* _searchPosition = nullptr;
    // The message the search is on.
    QString _searchCurrentId;
    QStackedWidget* _messageArea = nullptr;
    MessageListView* _list = nullptr;
    QLabel* _empty = nullptr;
    DesktopComposer* _composer = nullptr;
    QLabel* _dropOverlay = nullptr;
    QPointer<MentionMenu> _mentionMenu;
    QPointer<QDialog> _liveCallDialog;
    QPointer<QDialog> _groupCallDialog;
    QPointer<QDialog> _externalCallDialog;
    QTimer* _visitorTimer = nullptr;
    // Moves the contact's last-seen text on ("刚刚", "5 分钟前") while the pane is shown.
    QTimer* _lastSeenTimer = nullptr;
};

} // namespace tav
