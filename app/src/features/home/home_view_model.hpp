#pragma once

#include "core/async.hpp"
#include "core/change_notifier.hpp"
#include "core/recent_ids.hpp"
#include "data/models.hpp"
#include "data/wallet_identity.hpp"
#include "features/home/attachment_files.hpp"
#include "features/home/contacts_directory.hpp"
#include "features/home/conversation_marks.hpp"
#include "features/home/groups_directory.hpp"
#include "features/home/home_state.hpp"
#include "features/home/message_sender.hpp"
#include "features/home/unread_notices.hpp"
#include "features/home/web_visitors.hpp"

#include <QCoroTask>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPromise>
#include <QSet>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QTimer;
class QUrl;

namespace tav {

class ChatAttachmentDownloader;
class ConversationRecords;
class LiveCallController;
class MailboxReader;
class LiveCallSession;
struct CallRecord;
struct GroupMessageFrame;
struct GroupUpdate;
class SecureStore;
class SystemNotificationService;
class VornApiClient;

// Operator replies of the assistant conversation remembered as announced.
inline constexpr qsizetype kAnnouncedSupportReplyLimit = 4096;

// The answer to the node's registration puzzle: its token and the chosen position.
struct CaptchaAnswer {
    QString token;
    qint64 position = 0;
};

// Periods of the background work.
inline constexpr int kVisitorPollMs = 3000;
inline constexpr int kMessagePollMs = 4000;
// The mailbox alone is read this often while the user is at the window: the window is
// active and there was input in it within kUserPresenceMs.
inline constexpr int kFastMailboxPollMs = 1000;
inline constexpr qint64 kUserPresenceMs = 120000;
inline constexpr int kContactPollMs = 10000;
// Pause between two attempts of the contact and group synchronisation at connect.
inline constexpr int kSyncRetryPauseMs = 350;
inline constexpr int kSyncAttempts = 3;

// The single owner of the conversation state of the signed-in account: contacts, requests,
// groups, the four kinds of conversation, unread counts, retention, and the busy flags and
// error texts that screens show. Screens read its state and call its operations; it never
// throws to them: failures end as text in the error field of their area.
//
// The implementation is split by concern: home_view_model.cpp (construction, state),
// _session (account lifecycle and polling), _history (clear, delete and restore) and _support
// (the assistant conversation). The state more than one of them reads lives in
// HomeState (home_state.hpp). Parts with a header of their own, which the view model owns and
// forwards to: unread counts and notices (unread_notices.hpp), groups (groups_directory.hpp),
// the sealed records, their write chain and retention (conversation_records.hpp), attachment
// uploads and downloads (attachment_files.hpp), web visitor conversations (web_visitors.hpp),
// the mailbox: receive and registering again (mailbox_reader.hpp), sending, second tries and
// file series (message_sender.hpp), drafts, pins and unread marks (conversation_marks.hpp),
// contacts, friend requests and the profile (contacts_directory.hpp).
class HomeViewModel : public ChangeNotifier {
    Q_OBJECT

public:
    // `supportDirectory` is the per-application data directory; empty means the platform's.
    HomeViewModel(VornApiClient& api, SecureStore& secureStore, Clock& clock = Clock::system(),
                  const QString& supportDirectory = {}, QObject* parent = nullptr);
    ~HomeViewModel() override;

    // ---- Account lifecycle ----

    // Loads the account's local state, registers it with the node (unless this account's
    // session is still held) and starts polling. Returns the registration result, nothing when
    // no registration ran or it failed (the reason is in errorMessage()).
    QCoro::Task<std::optional<WalletRegistrationResult>>
    connectWallet(WalletIdentity identity, std::optional<CaptchaAnswer> captcha = std::nullopt);
    // The wallet was locked: drops the key and decrypted content, stops polling; the session
    // and lists stay so that the same account resumes without registering again.
    void suspendWallet();
    // The account is gone: drops everything, including the node session.
    void disconnectWallet();
    QCoro::Task<void> refreshNode();
    QCoro::Task<RegistrationCaptcha> registrationCaptcha();
    // Stops every timer and releases the listeners.
    void dispose();
    // Completes when every history, unread and friend-activity write started so far is on
    // disk (or failed).
    QCoro::Task<void> flushWrites();

    // ---- Polled refreshes (each built with its own part of the conversation state) ----

    QCoro::Task<void> refreshDirectMessages(bool notify = true);
    // For shutdown: waits up to `limitMs` for a running mailbox read to store what it took in,
    // then for every queued history write.
    QCoro::Task<void> settle(int limitMs);
    QCoro::Task<void> refreshSupportMessages(bool notify = true);
    QCoro::Task<void> refreshGroups(bool notify = true) {
        return _groupsDirectory->refreshGroups(notify);
    }
    QCoro::Task<void> refreshContacts() { return _contacts->refreshContacts(); }
    QCoro::Task<void> refreshExternalData() { return _webVisitors->refreshExternalData(); }
    QCoro::Task<void> refreshExternalConversations(bool quiet = false) {
        return _webVisitors->refreshExternalConversations(quiet);
    }
    QCoro::Task<void> refreshActiveExternalCall() {
        return _webVisitors->refreshActiveExternalCall();
    }

    // ---- Sending (message_sender.hpp) ----
    // Each answers true when the node took the message. One send per channel at a time: a
    // call while the channel's busy flag is set answers false at once.

    QCoro::Task<bool> sendDirectMessage(QString accountId, QString text) {
        return _sender->sendDirectMessage(std::move(accountId), std::move(text));
    }
    // The trace of a call (missed, declined, failed, how long it lasted) as one line of the
    // conversation, at `at`: in the contact's conversation it is kept in the local history;
    // a visitor conversation keeps it while the program runs. Never sent to anyone. The
    // one-to-one calls of the call controller leave theirs by themselves.
    QCoro::Task<void> addCallRecord(QString accountId, CallRecord record, QDateTime at);
    void addVisitorCallRecord(const QString& conversationId, const CallRecord& record,
                              const QDateTime& at) {
        _webVisitors->addVisitorCallRecord(conversationId, record, at);
    }
    QCoro::Task<bool> sendDirectAttachment(QString accountId, QString fileName, QString path) {
        return _sender->sendDirectAttachment(std::move(accountId), std::move(fileName),
                                             std::move(path));
    }
    // `mentionAccountIds` are the members the composer recorded for its "@" choices.
    QCoro::Task<bool> sendGroupMessage(ChatGroup group, QString text,
                                       QStringList mentionAccountIds = {}) {
        return _sender->sendGroupMessage(std::move(group), std::move(text),
                                         std::move(mentionAccountIds));
    }
    QCoro::Task<bool> sendGroupAttachment(ChatGroup group, QString fileName, QString path) {
        return _sender->sendGroupAttachment(std::move(group), std::move(fileName), std::move(path));
    }
    QCoro::Task<bool> sendSupportMessage(QString text) {
        return _sender->sendSupportMessage(std::move(text));
    }
    QCoro::Task<bool> sendSupportAttachment(QString fileName, QString path) {
        return _sender->sendSupportAttachment(std::move(fileName), std::move(path));
    }
    // Files the user confirmed for one conversation, sent one after another through that
    // conversation's channel whether or not the conversation stays open (a text sent meanwhile
    // goes between two files). When some failed, the end raises the notice "已发送 N 个，M 个
    // 发送失败", or "文件发送失败，请稍后重试" when none went. Nothing while a series of the same
    // conversation runs.
    using FileSeriesResult = MessageSender::FileSeriesResult;
    QCoro::Task<FileSeriesResult> sendFileSeries(Conversation conversation, QStringList paths) {
        return _sender->sendFileSeries(std::move(conversation), std::move(paths));
    }
    // Whether a series of the conversation with this key runs.
    bool isSendingFileSeries(const QString& conversationKey) const {
        return _sender->isSendingFileSeries(conversationKey);
    }

    // ---- Attachment files (attachment_files.hpp) ----

    QCoro::Task<QByteArray> decryptExternalAttachment(ChatAttachment attachment) {
        return _attachmentFiles->decryptExternalAttachment(std::move(attachment));
    }
    QCoro::Task<QByteArray> downloadPlainAttachment(QString url) {
        return _attachmentFiles->downloadPlainAttachment(std::move(url));
    }
    const ChatAttachmentDownloader& attachmentDownloads() const {
        return _attachmentFiles->downloads();
    }

    // ---- Web visitors (web_visitors.hpp) ----

    QCoro::Task<void> loadExternalMessages(QString conversationId) {
        return _webVisitors->loadExternalMessages(std::move(conversationId));
    }
    QCoro::Task<bool> loadOlderExternalMessages(QString conversationId) {
        return _webVisitors->loadOlderExternalMessages(std::move(conversationId));
    }
    bool hasOlderExternalMessages(const QString& conversationId) const {
        return _webVisitors->hasOlderExternalMessages(conversationId);
    }
    bool isLoadingOlderExternalMessages(const QString& conversationId) const {
        return _webVisitors->isLoadingOlderExternalMessages(conversationId);
    }
    QCoro::Task<std::optional<ExternalLinkSummary>> createExternalLink() {
        return _webVisitors->createExternalLink();
    }
    QUrl externalChatUrl(const QString& accountHandle) const;
    QCoro::Task<bool> sendExternalMessage(QString conversationId, QString text) {
        return _webVisitors->sendExternalMessage(std::move(conversationId), std::move(text));
    }
    QCoro::Task<bool> sendExternalAttachment(QString conversationId, QString fileName,
                                             QString path) {
        return _webVisitors->sendExternalAttachment(std::move(conversationId), std::move(fileName),
                                                    std::move(path));
    }
    QCoro::Task<CallRoomReservation> startExternalCall(QString conversationId) {
        return _webVisitors->startExternalCall(std::move(conversationId));
    }
    QCoro::Task<ExternalCallState> getExternalCall(QString conversationId, QString room) {
        return _webVisitors->getExternalCall(std::move(conversationId), std::move(room));
    }
    QCoro::Task<ExternalCallState> decideExternalCall(QString conversationId, QString room,
                                                      QString action) {
        return _webVisitors->decideExternalCall(std::move(conversationId), std::move(room),
                                                std::move(action));
    }

    // ---- History and retention ----

    QList<ChatEntry> visibleDirectMessages(const QString& accountId) const;
    QList<GroupChatEntry> visibleGroupMessages(const QString& groupId) const;
    QList<ChatEntry> visibleSupportMessages() const;
    // False for any period but 0, 3, 7 and 30 days.
    QCoro::Task<bool> setMessageRetention(int days);
    QString messageRetentionLabel() const;
    void startLocalRetentionScheduler();
    QCoro::Task<void> runLocalRetentionCleanup();

    QCoro::Task<void> clearDirectHistory(QString accountId);
    QCoro::Task<void> clearGroupHistory(QString groupId);
    QCoro::Task<void> clearSupportHistory();
    // Removes one message from the history on this computer only (peers keep theirs): the
    // first stored entry with the same id (when it has one), sender, time and text. False when
    // there is none.
    struct StoredMessage {
        QString messageId;
        QString text;
        bool fromMe = false;
        QDateTime sentAt;
        QString senderAccountId; // group messages
    };
    QCoro::Task<bool> deleteDirectMessageLocally(QString accountId, StoredMessage message);
    QCoro::Task<bool> deleteGroupMessageLocally(QString groupId, StoredMessage message);
    QCoro::Task<bool> deleteSupportMessageLocally(StoredMessage message);
    void clearExternalHistory(const QString& conversationId) {
        _webVisitors->clearExternalHistory(conversationId);
    }
    QCoro::Task<void> deleteDirectChat(QString accountId);
    QCoro::Task<void> deleteGroupChat(QString groupId);
    QCoro::Task<void> deleteSupportChat();
    void deleteExternalChat(const QString& conversationId) {
        _webVisitors->deleteExternalChat(conversationId);
    }
    void restoreDirectChat(const QString& accountId);
    void restoreGroupChat(const QString& groupId);
    void restoreSupportChat();
    void restoreExternalChat(const QString& conversationId);
    bool isDirectChatHidden(const QString& accountId) const;
    bool isGroupChatHidden(const QString& groupId) const;
    bool isExternalChatHidden(const QString& conversationId) const;

    // ---- What could not be stored ----

    // While the conversations cannot be written to this computer (a full disk, a directory
    // that takes no new file): "本机存储空间不足，消息暂未保存". Mailbox items stay on the node
    // meanwhile, and what is in memory is written again with the next save. Nothing once a
    // save succeeded again.
    const std::optional<QString>& storageError() const;
    // The files of the records that did not open, oldest first. They are kept as they are and
    // never written (new messages stay on the node) until they are set aside.
    QStringList damagedHistoryFiles() const;
    // Renames the damaged record file `path` to "<file>.damaged-<time>" in the same folder and
    // writes the record afresh from what is in memory. Answers the new path; throws
    // FileSystemError when the file cannot be moved, StateError when `path` is no damaged
    // record.
    QCoro::Task<QString> setAsideDamagedHistory(QString path);

    // ---- Unread state (unread_notices.hpp) ----

    int unreadDirectCount(const QString& accountId) const {
        return _unread->unreadDirectCount(accountId);
    }
    int unreadGroupCount(const QString& groupId) const {
        return _unread->unreadGroupCount(groupId);
    }
    bool hasUnreadGroupMention(const QString& groupId) const {
        return _unread->hasUnreadGroupMention(groupId);
    }
    void markDirectRead(const QString& accountId) { _unread->markDirectRead(accountId); }
    void markGroupRead(const QString& groupId) { _unread->markGroupRead(groupId); }
    int unreadChatCount() const { return _unread->unreadChatCount(); }
    int unreadFriendRequestCount() const { return _unread->unreadFriendRequestCount(); }
    int unreadFriendActivityCount() const { return _unread->unreadFriendActivityCount(); }
    QString mentionUsername() const { return _unread->mentionUsername(); }

    // ---- Incoming notices (unread_notices.hpp) ----

    // The call controller announces incoming calls through the same service.
    void setNotificationService(SystemNotificationService* service);
    void setAlertSound(std::function<void()> play) { _unread->setAlertSound(std::move(play)); }

    // ---- Contacts, friend requests and profile (contacts_directory.hpp) ----

    QCoro::Task<bool> refreshFriendRequests() { return _contacts->refreshFriendRequests(); }
    // True when the request waits for the other side, false when the two accounts are
    // contacts now, nothing on failure (the reason is in errorMessage()).
    QCoro::Task<std::optional<bool>> addFriend(QString accountId, QString payload = {}) {
        return _contacts->addFriend(std::move(accountId), std::move(payload));
    }
    // `decision` is "accept" or "reject".
    QCoro::Task<bool> resolveFriendRequest(FriendRequestSummary request, QString decision) {
        return _contacts->resolveFriendRequest(std::move(request), std::move(decision));
    }
    QCoro::Task<QString> resolveUsername(QString handle) {
        return _contacts->resolveUsername(std::move(handle));
    }
    QCoro::Task<UserProfile> loadContactProfile(QString accountId) {
        return _contacts->loadContactProfile(std::move(accountId));
    }
    void markFriendRequestsSeen() { _contacts->markFriendRequestsSeen(); }
    void markNewContactsSeen() { _contacts->markNewContactsSeen(); }
    QCoro::Task<void> setContactMuted(QString accountId, bool muted) {
        return _contacts->setContactMuted(std::move(accountId), muted);
    }
    bool isContactMuted(const QString& accountId) const {
        return _contacts->isContactMuted(accountId);
    }
    QCoro::Task<bool> setProfileDisplayName(QString name) {
        return _contacts->setProfileDisplayName(std::move(name));
    }
    QCoro::Task<bool> setProfileBio(QString bio) {
        return _contacts->setProfileBio(std::move(bio));
    }
    // The name the account shows for itself in chats.
    QString currentDisplayName() const { return _contacts->currentDisplayName(); }

    // ---- Groups (groups_directory.hpp) ----

    QCoro::Task<std::optional<ChatGroup>> createGroup(QString name, QStringList memberAccountIds) {
        return _groupsDirectory->createGroup(std::move(name), std::move(memberAccountIds));
    }
    QCoro::Task<QList<ChatGroupMember>> loadGroupMembers(QString groupId) {
        return _groupsDirectory->loadGroupMembers(std::move(groupId));
    }
    QCoro::Task<std::optional<ChatGroup>>
    manageGroupMember(QString groupId, QString action, QString targetAccountId,
                      std::optional<qint64> muteMinutes = std::nullopt) {
        return _groupsDirectory->manageGroupMember(std::move(groupId), std::move(action),
                                                   std::move(targetAccountId), muteMinutes);
    }
    QCoro::Task<std::optional<ChatGroup>> updateGroupSettings(QString groupId, GroupUpdate update);
    QCoro::Task<void> setGroupMuted(QString groupId, bool muted) {
        return _groupsDirectory->setGroupMuted(std::move(groupId), muted);
    }
    bool isGroupMuted(const QString& groupId) const {
        return _groupsDirectory->isGroupMuted(groupId);
    }
    QCoro::Task<CallRoomReservation> createCallRoom(QString groupId, bool video) {
        return _groupsDirectory->createCallRoom(std::move(groupId), video);
    }
    QUrl callMediaPageUrl(const CallRoomReservation& reservation) const;
    QString callMediaAuthorizationHeader() const {
        return _groupsDirectory->callMediaAuthorizationHeader();
    }

    // ---- State read by the screens ----

    VornApiClient& api() const { return _api; }
    // The one-to-one call controller of the account: started with polling, stopped first when
    // the account is suspended or disconnected.
    LiveCallController& callController() const { return *_callController; }
    const std::optional<WalletIdentity>& identity() const { return _state.identity; }
    const std::optional<QString>& accountId() const { return _state.accountId; }
    const std::optional<QString>& registeredAccount() const { return _state.registeredAccount; }
    const std::optional<NodeInfo>& nodeInfo() const { return _state.nodeInfo; }
    const std::optional<UserProfile>& profile() const { return _state.profile; }
    const std::optional<QString>& reportedUsername() const { return _state.reportedUsername; }
    bool isConnecting() const { return _state.isConnecting; }
    bool isRegistered() const { return _state.isRegistered; }
    bool isSuspended() const { return _state.isSuspended; }
    bool isRefreshingNode() const { return _state.isRefreshingNode; }
    // Whether a mailbox read is under way.
    bool isRefreshingDirect() const { return _state.refreshingDirect; }

    const QList<ContactSummary>& contacts() const { return _state.contacts; }
    const QList<FriendRequestSummary>& friendRequests() const { return _state.friendRequests; }
    const QList<ChatGroup>& groups() const { return _state.groups; }
    const QMap<QString, QList<ChatEntry>>& directMessages() const { return _state.directMessages; }
    const QMap<QString, QList<GroupChatEntry>>& groupMessages() const {
        return _state.groupMessages;
    }
    const QList<ChatEntry>& supportMessages() const { return _state.supportMessages; }
    const QList<ExternalLinkSummary>& externalLinks() const { return _state.externalLinks; }
    const QList<ExternalConversation>& externalConversations() const {
        return _state.externalConversations;
    }
    const QMap<QString, QList<ExternalChatMessage>>& externalMessages() const {
        return _state.externalMessages;
    }
    const std::optional<ExternalCallState>& activeExternalCall() const {
        return _state.activeExternalCall;
    }

    const QMap<QString, int>& unreadCounts() const { return _state.unreadCounts; }
    const QSet<QString>& unreadGroupMentions() const { return _state.unreadGroupMentions; }
    const QSet<QString>& newContacts() const { return _state.newContacts; }
    const QSet<QString>& mutedContacts() const { return _state.mutedContacts; }
    const QSet<QString>& mutedGroups() const { return _state.mutedGroups; }
    int messageRetentionDays() const { return _state.messageRetentionDays; }
    const QSet<QString>& hiddenDirectChats() const { return _state.hiddenDirectChats; }
    const QSet<QString>& hiddenGroupChats() const { return _state.hiddenGroupChats; }
    const QSet<QString>& hiddenExternalChats() const { return _state.hiddenExternalChats; }
    bool supportChatHidden() const { return _state.supportChatHidden; }

    bool isSendingDirect() const { return _state.isSendingDirect; }
    bool isSendingGroup() const { return _state.isSendingGroup; }
    bool isSendingSupport() const { return _state.isSendingSupport; }
    bool isSendingExternal() const { return _state.isSendingExternal; }
    bool isCreatingLink() const { return _state.isCreatingLink; }
    bool externalLoaded() const { return _state.externalLoaded; }

    const std::optional<QString>& errorMessage() const { return _state.errorMessage; }
    const std::optional<QString>& directError() const { return _state.directError; }
    const std::optional<QString>& groupSendError() const { return _state.groupSendError; }
    const std::optional<QString>& groupError() const { return _state.groupError; }
    const std::optional<QString>& profileError() const { return _state.profileError; }
    const std::optional<QString>& externalError() const { return _state.externalError; }

    const std::optional<QString>& lastNotificationTitle() const {
        return _unread->lastNotificationTitle();
    }
    const std::optional<QString>& lastNotificationBody() const {
        return _unread->lastNotificationBody();
    }
    int notificationCount() const { return _unread->notificationCount(); }

    // Whether the background polling timers run.
    bool isPolling() const;

    // ---- Drafts, pins and unread marks (conversation_marks.hpp) ----
    // What the user leaves in conversations on this computer (never sent), keyed by the
    // conversation's key. A draft's change is stored shortly after the typing stops; pins and
    // marks notify and are stored at once.

    std::optional<ConversationDraft> draft(const QString& conversationKey) const {
        return _marks->draft(conversationKey);
    }
    void setDraft(const QString& conversationKey, ConversationDraft draft) {
        _marks->setDraft(conversationKey, std::move(draft));
    }
    bool isConversationPinned(const QString& conversationKey) const {
        return _marks->isConversationPinned(conversationKey);
    }
    void setConversationPinned(const QString& conversationKey, bool pinned) {
        _marks->setConversationPinned(conversationKey, pinned);
    }
    bool isMarkedUnread(const QString& conversationKey) const {
        return _marks->isMarkedUnread(conversationKey);
    }
    void setMarkedUnread(const QString& conversationKey, bool marked) {
        _marks->setMarkedUnread(conversationKey, marked);
    }
    static constexpr int kDraftSaveDelayMs = ConversationMarks::kDraftSaveDelayMs;

    // What the window tells about its user: whether it is the active window, and input in
    // it. While the window is active and there was input within kUserPresenceMs, the mailbox
    // is read every kFastMailboxPollMs; friend requests, contacts, groups and the assistant
    // keep their periods. Cheap enough to call for every input event.
    void setWindowActive(bool active);
    void registerUserActivity();
    // The period of the message timer now: kFastMailboxPollMs or kMessagePollMs.
    int messagePollPeriodMs() const;

signals:
    // A notice for the user that no screen asked for: a record that cannot be written or
    // opened, a message kept only in memory, a message that cannot be read. Each is raised
    // once, when it happens.
    void noticeRaised(const QString& text);

private:
    // ---- Session (home_view_model_session.cpp) ----
    QCoro::Task<void> _syncContactsAndGroups();
    QCoro::Task<WalletRegistrationResult> _registerJob(WalletRegistrationProof proof,
                                                       QString captchaToken, qint64 position);
    void _startBackgroundPolling();
    void _stopBackgroundPolling();
    QCoro::Task<void> _pollMessages();
    void _pollVisitors();
    void _pollMessageTick();
    void _pollContacts();
    bool _userPresent() const;
    void _applyMessagePollPace();

    // ---- Records (home_view_model_history.cpp) ----
    // Forgets the names of every record: the next connect reads them again.
    void _clearHistoryKeys();

    // ---- Connection and account ----
    // The state the parts of the view model share.
    HomeState _state;
    VornApiClient& _api;
    SecureStore& _secureStore;
    Clock& _clock;
    std::unique_ptr<AttachmentFiles> _attachmentFiles;
    std::unique_ptr<LiveCallController> _callController;
    // The controller's current call, followed until it finished and left its line.
    void _followCurrentCall();
    void _followedCallChanged();
    std::weak_ptr<LiveCallSession> _followedCall;
    QDateTime _followedSince;
    bool _followedConnecting = false;
    bool _followedRecorded = true;
    // The lower-case address of the account whose state is held; it outlives a suspend so
    // that a different account coming next still disconnects the first.
    std::optional<QString> _heldAddress;
    // Identifies the registration run that owns isConnecting; a disconnect or a newer run
    // makes an older one give up at its next wait.
    int _connectAttempt = 0;
    // Registrations reach the node one after another, so that the session the shared client
    // keeps is always that of the registration started last.
    SerialQueue _registrations;

    // ---- Conversation content ----
    // Operator replies already known or announced; apart from the stored conversation, which
    // retention prunes and the user may clear.
    RecentIds _announcedSupportReplies{kAnnouncedSupportReplyLimit};

    // ---- Per-account persistent state ----
    // While a call of connectWallet loads the records of `_recordsLoadingFor`.
    QFuture<void> _recordsLoading;
    std::optional<QString> _recordsLoadingFor;
    int _recordsLoadTicket = 0;

    // ---- Timers ----
    QTimer* _visitorPollTimer = nullptr;
    QTimer* _messagePollTimer = nullptr;
    QTimer* _contactPollTimer = nullptr;
    // The message timer ticks every kFastMailboxPollMs while the user is present; the full
    // set of its refreshes runs only when this time has come, the ticks between read the
    // mailbox alone.
    std::optional<QDateTime> _nextFullMessagePollAt;
    bool _windowActive = false;
    std::optional<QDateTime> _lastUserActivity;

    // The account's sealed records, their writes and retention.
    std::unique_ptr<ConversationRecords> _records;
    // The parts that store through the records (declared after them, so they go first).
    std::unique_ptr<UnreadNotices> _unread;
    // Contacts, friend requests and the account's profile.
    std::unique_ptr<ContactsDirectory> _contacts;
    std::unique_ptr<GroupsDirectory> _groupsDirectory;
    std::unique_ptr<WebVisitors> _webVisitors;
    // Drafts, pins and unread marks, and their chat-state record.
    std::unique_ptr<ConversationMarks> _marks;
    // The mailbox: receive, the member rule, save then acknowledge, registering again.
    std::unique_ptr<MailboxReader> _mailbox;
    // Direct, group and assistant sends, their second tries, file series through any channel.
    std::unique_ptr<MessageSender> _sender;
};

} // namespace tav
