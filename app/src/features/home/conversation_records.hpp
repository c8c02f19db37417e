#pragma once

#include "core/async.hpp"
#include "data/models.hpp"

#include <QCoroTask>
#include <QFuture>
#include <QMap>
#include <QObject>
#include <QPromise>
#include <QSet>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QThreadPool;
class QTimer;

namespace tav {

namespace history {
template <typename Entry> class ConversationsEncoder;
} // namespace history
class ChatHistoryStore;
class PendingWork;
class SecureStore;
struct HomeState;

inline constexpr int kRetentionCleanupMs = 10000;
// The keychain entry of the retention period in earlier builds, taken over once.
inline const char* const kMessageRetentionKey = "vorn_message_retention_days";

// The account's sealed records on this computer: reading and opening them on a worker, sealing
// and writing them one after another on the writer thread, the conversation records (direct,
// groups, assistant) with what arrived while they loaded, the local retention period, the
// records that did not open and the storage error. The conversations themselves are in
// HomeState; the small records (unread counts, chat state, …) belong to their parts, which
// read and write them through here.
class ConversationRecords : public QObject {
public:
    // `supportDirectory` holds the history folder and the settings; empty means the platform's.
    ConversationRecords(HomeState& state, SecureStore& secureStore, Clock& clock,
                        const QString& supportDirectory, QObject* parent);
    ~ConversationRecords() override;

    // ---- Any sealed record of the account ----

    // The name of the account's record of a kind: the kind's prefix and the lower-case address.
    static QString recordName(const char* prefix, const QString& address);

    // The record's plain text, nothing when there is no file; read and opened on a worker.
    // Legacy plain records are sealed in place. Any failure to open marks the record corrupt
    // and is rethrown.
    QCoro::Task<std::optional<QString>> readHistory(QString name);
    // The same as the plain text's UTF-8 bytes, not yet checked as UTF-8 when the record was
    // sealed (the record's JSON reader checks them): for the large records.
    QCoro::Task<std::optional<QByteArray>> readHistoryUtf8(QString name);
    // Seals now and writes after every earlier write; completes with this write's outcome.
    QCoro::Task<void> writeHistory(QString name, QString plainText);
    // Checks that `name` may be written and seals `plainText` with the current key.
    QString sealHistory(const QString& name, const QString& plainText) const;
    // Appends the write of an already sealed text to the history write chain.
    QCoro::Task<void> queuedHistoryWrite(QString name, QString sealed);
    // A small record is read once while `*key` names it: `clear` empties what it holds, `take`
    // reads the text (a text it cannot read marks the record damaged). True when a text was
    // there for this same record once the read was done.
    QCoro::Task<bool> loadRecordOnce(QString name, std::optional<QString>* key,
                                     std::function<void()> clear,
                                     std::function<void(const QString&)> take);
    // Marks a record that did not open: it is never written again until set aside, and the
    // user is told once.
    void markHistoryCorrupt(const QString& name);
    // Completes when every record write started so far is on disk (or failed).
    QCoro::Task<void> flushWrites();
    // Writes an already sealed small record after the earlier writes of friend activity and
    // the chat state.
    QCoro::Task<void> writeSealedSmallRecord(QString name, QString sealed);
    // Writes afresh a small record `name` that was set aside (its owner knows its content).
    std::function<QCoro::Task<void>(QString name)> rewriteRecord;

    // ---- The conversation records ----

    // The direct and group records, side by side; notifies once both are in.
    QCoro::Task<void> loadConversations(QString address);
    QCoro::Task<void> loadSupportMessages(QString address);
    // False when the record is not written (not loaded yet, or the write failed).
    QCoro::Task<bool> saveDirectMessages();
    QCoro::Task<bool> saveGroupMessages();
    QCoro::Task<void> saveSupportMessages();
    QCoro::Task<void> saveConversations();
    // Forgets the names of the records it keeps: the next connect reads them again.
    void clearKeys();
    ChatEntry greetingEntry() const;

    // ---- The small records of what HomeState holds ----

    // Unread counts and mention marks; friend activity (known, new and muted contacts, muted
    // groups, announced and seen requests). Without a stored friend-activity record the first
    // contact fetch becomes the baseline of known contacts.
    QCoro::Task<void> loadUnreadCounts(QString address);
    QCoro::Task<void> loadFriendActivity(QString address);
    // Encoded and sealed at the call; false when the record was not written.
    QCoro::Task<bool> saveUnreadCounts();
    QCoro::Task<void> saveFriendActivity();

    // ---- Retention ----

    // Finished once the stored retention period is read.
    QFuture<void> retentionLoaded() const { return _retentionLoaded; }
    // False for any period but 0, 3, 7 and 30 days.
    QCoro::Task<bool> setMessageRetention(int days);
    QString messageRetentionLabel() const;
    void startLocalRetentionScheduler();
    void stopLocalRetentionScheduler();
    QCoro::Task<void> runLocalRetentionCleanup();
    // The oldest time still kept; nothing while the period is 0 (keep for ever).
    std::optional<QDateTime> retentionCutoff() const;
    // Whether an assistant reply dated `sentAt` is already older than the retention period
    // (the node keeps that conversation; mailbox messages count from their arrival here).
    bool expiredOnArrival(const QDateTime& sentAt) const;
    QList<ChatEntry> visibleDirectMessages(const QString& accountId) const;
    QList<GroupChatEntry> visibleGroupMessages(const QString& groupId) const;
    QList<ChatEntry> visibleSupportMessages() const;

    // ---- What could not be stored ----

    // See HomeViewModel::storageError, damagedHistoryFiles and setAsideDamagedHistory.
    const std::optional<QString>& storageError() const { return _storageError; }
    QStringList damagedHistoryFiles() const;
    QCoro::Task<QString> setAsideDamagedHistory(QString path);
    // Raises the storage error as a notice, once until a save succeeds again.
    void raiseStorageNotice();
    // Tells the user, once until a save succeeds, that a message the node took is kept only
    // in memory.
    void noteSentCopyUnsaved();

private:
    // One of the two records of many conversations (direct, groups): what differs between them.
    template <typename Entry> struct ConversationsRecord {
        const char* prefix;
        QMap<QString, QList<Entry>>& messages;
        QMap<QString, QList<Entry>> (*decodeUtf8)(const QByteArray&);
        std::optional<QString> key;
        int loadTicket = 0;
        // The conversations' texts as last written, so that a save re-encodes only the ones
        // that changed (used on the writer thread only); dropped with the record's name.
        std::shared_ptr<history::ConversationsEncoder<Entry>> encoder;
    };
    template <typename Entry>
    QCoro::Task<void> _loadConversationsRecord(ConversationsRecord<Entry>& record, QString address);
    template <typename Entry>
    QCoro::Task<bool> _saveConversationsRecord(ConversationsRecord<Entry>& record);
    // Answers whether anything was removed.
    template <typename Entry> bool _prune(QMap<QString, QList<Entry>>& conversations) const;
    void _pruneSupportMessages();

    // Encodes, seals (with the current key) and writes on a worker, after every earlier write.
    // For the large records: `encodeUtf8` holds its own copy of what it writes and gives the
    // plain text's UTF-8 bytes.
    QCoro::Task<void> _writeEncodedHistory(QString name, std::function<QByteArray()> encodeUtf8);
    QCoro::Task<void> _encodedHistoryWriteJob(QString name, QString keySource,
                                              std::function<QByteArray()> encodeUtf8);
    QCoro::Task<void> _appendHistoryWrite(QString name, QString sealed);
    QCoro::Task<void> _historyWriteJob(QString name, QString sealed);
    QCoro::Task<void> _loadMessageRetention();
    qsizetype _storedMessageCount() const;
    QString _historyPath(const QString& name) const;
    // How a write of a conversation record ended: a failure to write (not a damaged record,
    // not a locked account) is the storage error; a success ends it.
    void _noteHistorySave(std::exception_ptr failure);

    HomeState& _state;
    SecureStore& _secureStore;
    Clock& _clock;
    std::unique_ptr<ChatHistoryStore> _historyStore;
    ConversationsRecord<ChatEntry> _direct;
    ConversationsRecord<GroupChatEntry> _group;
    std::optional<QString> _supportHistoryKey;
    std::optional<QString> _unreadHistoryKey;
    std::optional<QString> _friendActivityHistoryKey;
    // The conversation records while they load: nothing saves them until they are in memory.
    QSet<QString> _loadingHistoryKeys;
    QSet<QString> _corruptHistoryKeys;
    // In the order they were found.
    QStringList _corruptHistoryOrder;
    std::optional<QString> _storageError;
    bool _storageNoticeGiven = false;
    bool _sentCopyNoticeGiven = false;
    QPromise<void> _retentionPromise;
    QFuture<void> _retentionLoaded;
    QTimer* _retentionTimer = nullptr;
    SerialQueue _historyWrites;
    SerialQueue _unreadWrites;
    SerialQueue _smallRecordWrites;
    // The one thread that encodes, seals and writes the records. Each write makes buffers the
    // size of the whole record, and a record grows with every message: on the shared pool
    // every worker thread's allocator kept its own free space of that size, so the process
    // grew by some of those sizes with each message.
    std::unique_ptr<QThreadPool> _recordWriter;
    // Record writes still on a worker: the destruction waits for them (before the writer
    // thread goes).
    std::unique_ptr<PendingWork> _pendingWrites;
};

} // namespace tav
