#pragma once

#include "data/external_web_crypto.hpp"
#include "data/models.hpp"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <optional>

class QDateTime;
class QUrl;

namespace tav {

class AttachmentFiles;
class ConversationRecords;
struct CallRecord;
struct HomeState;
class UnreadNotices;
class VornApiClient;

// The conversations with web visitors ("external" in the node's words): the share links, the
// conversation list and the messages (which live on the node only), the visitor's key kept
// per conversation (in the sealed record `visitor_keys_`), sealed sends both ways, visitor
// calls and the call lines shown among the messages.
//
// The lists, messages, busy flags and externalError live in HomeState, which screens read.
class WebVisitors : public QObject {
public:
    WebVisitors(HomeState& state, VornApiClient& api, ConversationRecords& records,
                AttachmentFiles& files, UnreadNotices& notices, QObject* parent = nullptr);

    // ---- Lists and messages ----

    // The links and the conversation list, asked for at once.
    QCoro::Task<void> refreshExternalData();
    // The conversation list with the last texts opened; a conversation with more unread
    // messages raises a notice unless `quiet`.
    QCoro::Task<void> refreshExternalConversations(bool quiet = false);
    // Loads a visitor conversation from the node (visitor messages live there only), learns
    // the visitor's key from the visitor's messages and opens the sealed texts. A load that
    // a newer load, a send, a clear or a delete overtook gives up.
    QCoro::Task<void> loadExternalMessages(QString conversationId);
    // The page before the oldest message held, put in front of what is held; a load keeps
    // the older pages already held. An empty or short page means there is nothing older;
    // a failure leaves what is held, records the reason in externalError and answers false.
    // At most kMaxHeldVisitorMessages are held per conversation (as many as the node keeps).
    QCoro::Task<bool> loadOlderExternalMessages(QString conversationId);
    // Whether older messages may be asked for, and whether they are asked for now.
    bool hasOlderExternalMessages(const QString& conversationId) const;
    bool isLoadingOlderExternalMessages(const QString& conversationId) const;
    static constexpr int kMaxHeldVisitorMessages = 1000;
    // A new share link in front of externalLinks; nothing when not registered, while a
    // creation runs, or on failure (the reason is in externalError).
    QCoro::Task<std::optional<ExternalLinkSummary>> createExternalLink();
    QUrl externalChatUrl(const QString& accountHandle) const;
    // Visitor messages come back with the next load; a deleted conversation is hidden too.
    void clearExternalHistory(const QString& conversationId);
    void deleteExternalChat(const QString& conversationId);

    // ---- Sends ----

    // Replies to a visitor, sealed for the visitor's key. False with the reason in
    // externalError: "请先解锁账号", "尚未取得访客加密公钥" or the node's error.
    QCoro::Task<bool> sendExternalMessage(QString conversationId, QString text);
    QCoro::Task<bool> sendExternalAttachment(QString conversationId, QString fileName,
                                             QString path);

    // ---- Calls ----

    // Failures reach the caller. Starting a call that this account already runs in the
    // conversation answers that call's room.
    QCoro::Task<CallRoomReservation> startExternalCall(QString conversationId);
    QCoro::Task<ExternalCallState> getExternalCall(QString conversationId, QString room);
    QCoro::Task<ExternalCallState> decideExternalCall(QString conversationId, QString room,
                                                      QString action);
    QCoro::Task<void> refreshActiveExternalCall();
    // The trace of a call as one line of the conversation, kept while the program runs.
    void addVisitorCallRecord(const QString& conversationId, const CallRecord& record,
                              const QDateTime& at);

    // ---- The kept keys and the account ----

    // The visitor keys kept per conversation: a key, once kept, is the conversation's for good.
    QCoro::Task<void> loadVisitorKeys(QString address);
    // The account's records are read again at the next connect.
    void clearRecordName() { _recordName.reset(); }
    // The account was locked: the keys and the call lines go (the keys come back with the
    // records).
    void forgetKeys();
    // The account is gone: everything of its visitor conversations goes.
    void forgetConversations();

private:
    // Keeps the key of the first visitor message that carries one, in a sealed text or in a
    // file's key record, unless the conversation has a key already; a kept key never
    // changes. Answers whether a key was kept now.
    bool _learnVisitorKey(const QString& conversationId,
                          const QList<ExternalChatMessage>& messages);
    // Whether `message` is of the conversation's kept key: a sealed text sealed with or for
    // it, a visitor file record under it; plain texts without a visitor file record are.
    bool _isOfKeptVisitorKey(const QString& conversationId,
                             const ExternalChatMessage& message) const;
    // Opens the sealed texts of messages the node listed, under the kept-key rule; keeps a
    // key first when none is kept and saves it. False when the account went meanwhile.
    QCoro::Task<bool> _openListed(QString conversationId, QList<ExternalChatMessage>& messages);
    // Forgets the older pages' state of a conversation (its messages are gone).
    void _forgetPaging(const QString& conversationId);
    QCoro::Task<void> _saveVisitorKeys();
    // Seals and sends; clears the busy flag and records a failure in externalError.
    QCoro::Task<bool> _finishExternalSend(QString conversationId, QString text);
    QCoro::Task<bool> _sendExternalEncryptedMessage(QString conversationId, QString text);

    HomeState& _state;
    VornApiClient& _api;
    ConversationRecords& _records;
    AttachmentFiles& _files;
    UnreadNotices& _notices;

    QMap<QString, VisitorPublicKey> _visitorKeys;
    // The name of the record the keys are kept in while the account's records are loaded.
    std::optional<QString> _recordName;
    // Call lines of visitor conversations, merged into what the node lists.
    QMap<QString, QList<ExternalChatMessage>> _visitorCallRecords;
    QHash<QString, int> _externalLoadGeneration;
    // Older pages: per conversation, the size of the newest listing (a shorter older page is
    // the last), the conversations with nothing older, those being paged back now, and a
    // count of clears and deletes that makes an older page on its way stale.
    QHash<QString, int> _newestPageSize;
    QSet<QString> _noOlderMessages;
    QSet<QString> _loadingOlder;
    QHash<QString, int> _pagingResets;
    // Counts local changes to the visitor conversation list (a call started here): a list
    // read asked before the latest change is stale and is read again.
    int _externalListChanges = 0;
};

} // namespace tav
