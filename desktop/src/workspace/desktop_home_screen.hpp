#pragma once

// The workspace shown once an account is unlocked: the navigation rail, the section list
// (chats or contacts) and the content pane. It owns the navigation state and is the
// window's navigator: the screens it shows ask it to open a conversation, a profile, a
// group's detail, a page (shown in the content area over the conversation or section, with
// a way back) or a call window. It also turns increases of the view model's counts into an
// in-window notice, and hosts the dialogs for friend requests, adding a friend, creating a
// group and the own avatar.

#include "data/models.hpp"
#include "navigation/navigator.hpp"
#include "screens/chat/desktop_chat_pane.hpp"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QDialog;
class QTimer;

namespace tav {

class AppLockController;
class ChatList;
class Clock;
class ContactList;
class DesktopLiveCallDialog;
class BackupReminder;
class DamagedHistoryBanner;
class DesktopIncomingNotice;
class DesktopRail;
class HomeViewModel;
class ListHeader;
class PageFrame;
class WalletController;

struct DesktopHomeOptions {
    QString supportDirectory; // where the own avatar picture is kept
    Clock* clock = nullptr;   // null: the system clock
    // Asks the user for one picture file; "" when cancelled. Null: the system file dialog.
    std::function<QString(QWidget* parent)> pickImageFile;
    // Takes the pages instead of the content area (tests hold them). Null: pages show in
    // the content area.
    std::function<void(const QString& name, const QString& title, QWidget* page)> openPage;
    // Closes the page shown with openPage.
    std::function<void()> closePage;
    // The open conversation's pane: file pickers, screenshots, map tiles (the workspace fills
    // in its own callbacks).
    ChatPaneOptions chatPane;
};

class DesktopHomeScreen : public QWidget, public Navigator {
    Q_OBJECT
public:
    DesktopHomeScreen(HomeViewModel& viewModel, WalletController& wallet,
                      AppLockController& appLock, DesktopHomeOptions options,
                      QWidget* parent = nullptr);
    ~DesktopHomeScreen() override;

    // 0 chats, 1 contacts, 2 discover, 3 me.
    int section() const { return _section; }
    const std::optional<Conversation>& selectedConversation() const { return _selected; }
    const QString& searchQuery() const { return _searchQuery; }
    const QByteArray& avatarBytes() const { return _avatarBytes; }

    void selectSection(int section);
    // Opens the conversation in section 0 and marks it read.
    void selectConversation(const Conversation& conversation);
    // Moves the open conversation by `step` rows of the list.
    bool moveConversation(int step);

    // The notice as shown now; its body is empty when none is shown.
    QString noticeTitle() const;
    QString noticeBody() const;
    DesktopIncomingNotice* notice() const { return _notice; }
    DamagedHistoryBanner* damagedHistoryBanner() const { return _damagedBanner; }
    BackupReminder* backupReminder() const { return _backupReminder; }
    QTimer* noticeTimer() const { return _noticeTimer; }
    void showIncomingNotice(int newChats, int newActivity, bool newRequests,
                            const QString& title = {}, const QString& body = {});
    void openIncomingNotice();
    void closeIncomingNotice();

    // Takes the picture of `path` as the own avatar; false (and a notice) when refused.
    bool saveAvatarFrom(const QString& path);
    QPointer<QDialog> friendRequestsDialog() const { return _friendRequests; }
    void openFriendRequests();
    // The add-friend dialog, its input filled with `initialValue`.
    void openAddFriend(const QString& initialValue = {});
    // The group-creation dialog; a created group is opened.
    void openCreateGroup();
    // Shows a page in the content area (see Navigator::showPage).
    void openPage(const QString& name, const QString& title, QWidget* page);
    // The page of the local message retention period.
    void openMessageSettings();

    // The dialog of an incoming one-to-one call while it is open.
    QPointer<DesktopLiveCallDialog> callDialog() const { return _callDialog; }
    // The window of an incoming visitor call while it is open.
    QPointer<QDialog> externalCallDialog() const { return _externalCallDialog; }

    // ---- Navigator ----
    void showConversation(const Conversation& conversation) override;
    void showContactProfile(const ContactSummary& contact) override;
    void showGroupDetail(const ChatGroup& group) override;
    void showPage(const QString& name, const QString& title, QWidget* page) override;
    void back() override;
    void backToFirst() override;
    QPointer<QDialog> showCall(QWidget* context, LiveCallController::Session session,
                               const QString& avatarUrl) override;
    QPointer<QDialog> showGroupCall(QWidget* context, const CallRoomReservation& reservation,
                                    const QString& name, const QString& groupId) override;
    QPointer<QDialog> showVisitorCall(QWidget* context, const ExternalCallState& call) override;
    // The name of the page shown in the content area ("group-detail", "about"), empty when
    // none; the page itself (without its header), null when none.
    QString currentPage() const;
    QWidget* currentPageWidget() const;

    ChatList* chatList() const { return _chatList; }
    ContactList* contactList() const { return _contactList; }
    ListHeader* listHeader() const { return _listHeader; }
    DesktopRail* rail() const { return _rail; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _onViewModelChanged();
    void _handleViewModelChange();
    void _clearSelectedUnread();
    void _markConversationRead(const Conversation& conversation);
    void _rebuild();
    void _rebuildContent();
    void _retirePage(PageFrame* frame);
    void _closePages();
    void _placeNotice();
    void _loadAvatar();
    void _editAvatar();
    void _takeBaseline();
    // Opens the call dialog for a call that rings this account.
    void _handleCalls();
    QString _callPeerAvatarUrl(const QString& accountId) const;
    // Opens the window of a visitor call that rings this account.
    void _handleExternalCalls();

    HomeViewModel& _viewModel;
    WalletController& _wallet;
    AppLockController& _appLock;
    DesktopHomeOptions _options;
    Clock& _clock;

    int _section = 0;
    std::optional<Conversation> _selected;
    QString _searchQuery;
    QByteArray _avatarBytes;
    QPixmap _avatarPicture;

    // The notice.
    QString _noticeTitle = QStringLiteral("消息提醒");
    QString _noticeBody;
    bool _noticeAboutMessages = true;
    bool _noticeHasNewRequests = false;
    QTimer* _noticeTimer;

    // Baseline for detecting increases.
    std::optional<QString> _lastAccountId;
    int _lastChatCount = 0;
    int _lastActivityCount = 0;
    int _lastRequestCount = 0;
    int _lastNotificationCount = 0;

    DesktopRail* _rail;
    QWidget* _listColumn;
    ListHeader* _listHeader;
    // Unread messages of the conversation being opened, for its pane.
    int _unreadAtOpen = 0;
    ChatList* _chatList;
    ContactList* _contactList;
    QWidget* _contentHolder;
    QWidget* _content = nullptr;
    QString _contentKey;
    // The pages over the content, the last one shown.
    QList<QPointer<PageFrame>> _pages;
    // Pages closed but not yet deleted (deleted at the next turn of the event loop, or with
    // this screen).
    QList<QPointer<PageFrame>> _retiredPages;
    DesktopIncomingNotice* _notice;
    DamagedHistoryBanner* _damagedBanner;
    BackupReminder* _backupReminder;
    QPointer<QDialog> _friendRequests;

    // The incoming call whose dialog is shown.
    QString _shownCallSession;
    QPointer<DesktopLiveCallDialog> _callDialog;
    // The ringing visitor call whose window is shown.
    QString _shownExternalRoom;
    QPointer<QDialog> _externalCallDialog;
    // Visitor conversations whose last call was declined or missed here, and until when a new
    // call from them rings only in the conversation.
    QHash<QString, QDateTime> _quietVisitors;
};

} // namespace tav
